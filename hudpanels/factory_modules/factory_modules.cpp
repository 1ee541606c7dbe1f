/*
 * Connects panel names to their QML layouts and to small functions that build the panels. Most
 * entries are made at once by register_panels; two calibration panels wait for a hook that the
 * factory tab runs when it is built. Registering builds no panel: each function makes a new,
 * parentless object when called and leaves it to the caller. The hook and the functions outlive
 * the call that installs them, so what they need, the program folder or the calibration bridge, is
 * captured by value. The bridge is the one piece of state kept between runs of the hook.
 */
#include "hudpanels/factory_modules/factory_modules.h"

#include "hc_logging.h"
#include "hudpanels/factory_modules/bootloader_factory.h"
#include "hudpanels/factory_modules/climate_panel.h"
#include "hudpanels/factory_modules/comm_diagnostics.h"
#include "hudpanels/factory_modules/config_generator_panel.h"
#include "hudpanels/factory_modules/factoryconfig.h"
#include "hudpanels/factory_modules/ft_sensor_panel.h"
#include "hudpanels/factory_modules/hc_debug.h"
#include "hudpanels/factory_modules/hc_diagnostics.h"
#include "hudpanels/factory_modules/icmu_calibration.h"
#include "hudpanels/factory_modules/masterarm_graph.h"
#include "hudpanels/factory_modules/otp_setup.h"
#include "hudpanels/factory_modules/pressure_test_panel.h"
#include "hudpanels/factory_modules/icpz_calibration.h"
#include "hudpanels/factory_modules/parameter_id.h"
#include "hudpanels/factory_modules/encoder_calibration.h"
#include "hudpanels/factory_modules/joint_control.h"
#include "hudpanels/factory_modules/serial_num_ascii.h"
#include "hudpanels/factory_modules/timertest.h"
#include "hudpanels/factory_modules/sequencer.h"
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/panel_registry.h"

#include <memory>

namespace hudpanels_factory_modules {

namespace {

const auto &log()
{
    // Fetched on the first call and kept, so nothing depends on the logging being ready during
    // static initialisation.
    static const auto logger = getLogger("hudpanels.factory_modules");
    return logger;
}

// The calibration tools, loaded with the factory tab: the bridge is loaded once and kept.
void register_tab_modules(const QString &program_folder)
{
    // Comes before the bridge is tried, because a failed load returns early and this panel does
    // not need the bridge.
    panel_registry::register_panel(QStringLiteral("ICPZEncoderCalibrationPanel"),
                                   QString::fromLatin1(ICPZEncoderCalibrationPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new ICPZEncoderCalibrationPanel(); });
    // Lives as long as the program and is shared with the registered function and the panels it
    // makes, so building the tab a second time does not load the library again.
    static std::shared_ptr<icmu::Phasefit> bridge;
    if (!bridge || !bridge->isLoaded()) {
        // The load is tried on a local object, which replaces the bridge only on success. After a
        // failure the static keeps its previous value, so the next build of the tab tries again.
        auto loading = std::make_shared<icmu::Phasefit>();
        if (!loading->load(icmu::Phasefit::defaultLibraryPath(program_folder))) {
            log()->warn("No iC-MU calibration: {}", loading->errorString().toStdString());
            // An entry left from an earlier build would offer a panel without a working bridge. It
            // is removed, the reason goes to the log, and the other factory panels stay
            // registered.
            panel_registry::unregister_panel(QStringLiteral("ICMUEncoderCalibrationPanel"));
            return;
        }
        bridge = std::move(loading);
    }
    panel_registry::register_panel(QStringLiteral("ICMUEncoderCalibrationPanel"),
                                   QString::fromLatin1(ICMUEncoderCalibrationPanel::LAYOUT),
                                   [b = bridge](const QVariantList &) -> QObject * {
                                       // The function holds its own reference to the bridge, and
                                       // each panel it makes receives the same one, so the library
                                       // stays available while any of them exists.
                                       return new ICMUEncoderCalibrationPanel(b);
                                   });
}

} // namespace

// Call this before the factory tab is built, otherwise the hook is not yet there to run. The names
// are the keys by which panels are later made, so a changed name has to change wherever it is
// looked up.
void register_panels(const QString &program_folder)
{
    // The sequencer is the only panel registered directly here that needs the program folder. Its
    // function copies the string, since the reference may be gone by the time the panel is made.
    panel_registry::register_panel(QStringLiteral("SequencerPanel"), QString::fromLatin1(SequencerPanel::LAYOUT),
                                   [program_folder](const QVariantList &) -> QObject * {
                                       return new SequencerPanel(program_folder);
                                   });
    panel_registry::register_panel(QStringLiteral("HCDebug"), QString::fromLatin1(HCDebug::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new HCDebug; });
    // Making this panel does not open it: the holds on the master arms come with set_shown(true)
    // and go with set_shown(false) or with the panel's destruction.
    panel_registry::register_panel(QStringLiteral("FactoryConfigPanel"), QString::fromLatin1(FactoryConfigPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new FactoryConfigPanel(); });
    panel_registry::register_panel(QStringLiteral("ConfigGeneratorPanel"),
                                   QString::fromLatin1(ConfigGeneratorPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new ConfigGeneratorPanel(); });
    panel_registry::register_panel(QStringLiteral("ClimatePanel"), QString::fromLatin1(ClimatePanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new ClimatePanel(); });
    panel_registry::register_panel(QStringLiteral("PressureTestPanel"), QString::fromLatin1(PressureTestPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new PressureTestPanel(); });
    panel_registry::register_panel(QStringLiteral("FTSensorPanel"), QString::fromLatin1(FTSensorPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new FTSensorPanel(); });
    panel_registry::register_panel(QStringLiteral("MotorParamIdPanel"), QString::fromLatin1(MotorParamIdPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new MotorParamIdPanel(); });
    panel_registry::register_panel(QStringLiteral("JointControlPanel"), QString::fromLatin1(JointControlPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new JointControlPanel(); });
    // Registered at once despite its name: unlike the two calibration panels left to the hook, it
    // is not part of the tab's build and takes nothing from the calibration bridge.
    panel_registry::register_panel(QStringLiteral("EncoderCalibrationPanel"),
                                   QString::fromLatin1(EncoderCalibrationPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new EncoderCalibrationPanel(); });
    panel_registry::register_panel(QStringLiteral("SerialNumAsciiPanel"), QString::fromLatin1(SerialNumAsciiPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new SerialNumAsciiPanel(); });
    panel_registry::register_panel(QStringLiteral("TimerTestPanel"), QString::fromLatin1(TimerTestPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new TimerTestPanel(); });
    panel_registry::register_panel(QStringLiteral("CommDiagnosticsPanel"), QString::fromLatin1(CommDiagnosticsPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new CommDiagnosticsPanel; });
    panel_registry::register_panel(QStringLiteral("HUDMasterArmGraphPanel"),
                                   QString::fromLatin1(HUDMasterArmGraphPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new HUDMasterArmGraphPanel; });
    panel_registry::register_panel(QStringLiteral("HCDiagnosticsTool"), QString::fromLatin1(HCDiagnosticsTool::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new HCDiagnosticsTool; });
    panel_registry::register_panel(QStringLiteral("HUDBootloaderFactoryGUIPanel"),
                                   QString::fromLatin1(HUDBootloaderFactoryGUIPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new HUDBootloaderFactoryGUIPanel; });
    panel_registry::register_panel(QStringLiteral("OtpSetupPanel"), QString::fromLatin1(OtpSetupPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new OtpSetupPanel; });
    // Only stores the work. No library is loaded here, and until the hook has run the registry has
    // no ICPZ or iC-MU entry from this code. The folder is copied because the hook runs long after
    // this call has returned.
    HUDFactoryTabPanel::set_build_hook([program_folder] { register_tab_modules(program_folder); });
}

} // namespace hudpanels_factory_modules
