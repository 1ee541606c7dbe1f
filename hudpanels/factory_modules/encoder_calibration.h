#pragma once
// The factory's encoder console: the joint console (joint_control.h) as a modal, used to turn a
// joint in open loop during encoder work. It polls MODE and OPENLOOP every 0.5 s (time-out 0.5 s,
// silence 0.4 s) and sends the mode and the open loop. The wrapper opens the modal when it is
// shown and dismisses it when hidden.
#include "hudpanels/factory_modules/joint_control.h"

class EncoderCalibration : public JointConsole {
    Q_OBJECT
public:
    explicit EncoderCalibration(QObject *parent = nullptr);
};

class EncoderCalibrationPanel : public FactoryModalTool {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/EncoderCalibrationPanel.qml";

    explicit EncoderCalibrationPanel(QObject *parent = nullptr);
    EncoderCalibration *console_modal() const;

protected:
    void before_open() override;
    void after_close() override;
};
