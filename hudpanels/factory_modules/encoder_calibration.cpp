/*
 * Sets up a JointConsole with fixed settings for encoder calibration and ties its opening and
 * closing to the factory panel being shown and hidden.
 */
#include "hudpanels/factory_modules/encoder_calibration.h"

#include "HC_Core/enums/packets.h"

// The 0.5 period can't be changed by the operator, and only the MODE and OPENLOOP packets are
// polled.
EncoderCalibration::EncoderCalibration(QObject *parent)
    : JointConsole({.period_settable = false,
                    .period = 0.5,
                    .polled = {int(PacketID::MODE), int(PacketID::OPENLOOP)},
                    .request_timeout = 0.5,
                    .silence = 0.4},
                   parent)
{
}

EncoderCalibrationPanel::EncoderCalibrationPanel(QObject *parent)
    : FactoryModalTool([](QObject *owner) -> QObject * { return new EncoderCalibration(owner); }, Rebuild::Never,
                       parent)
{
}

// Null without a modal of this class; opening and closing then do nothing.
EncoderCalibration *EncoderCalibrationPanel::console_modal() const
{
    return qobject_cast<EncoderCalibration *>(modal());
}

void EncoderCalibrationPanel::before_open()
{
    if (EncoderCalibration *console = console_modal())
        console->open();
}

void EncoderCalibrationPanel::after_close()
{
    if (EncoderCalibration *console = console_modal())
        console->close();
}
