/*
 * Runs the HUD's buttons and the menus behind them. set_button_down() is the shared path: it
 * stores a new state, emits the signal and then calls on_down() or on_normal(), with which the arm
 * control list switches its panel. The settings and factory lists make their panel on demand and
 * count as initialised one turn of the event loop later. The factory panel fills its menu from a
 * fixed table through the panel registry, and is taken down again when factory mode goes off.
 */
#include "hudpanels/hud_button_lists.h"
#include "HC_Core/save_failures.h"

#include "HC_Core/loadsave.h"
#include "global_settings.h"
#include "hc_logging.h"
#include "hudpanels/factory_panel_kinds.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/settings_menus.h"

#include <QPointer>
#include <QTimer>
#include <iostream>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels");
    return logger;
}

// The first panel made while this is empty takes it; the panel's destructor or unload_widget()
// clears it.
HUDFactoryTabPanel *g_factory_panel = nullptr;

std::function<void()> &factory_build_hook()
{
    // Made at the first call, so a hook can be set during static initialisation, whatever the
    // order of the source files.
    static std::function<void()> hook;
    return hook;
}

} // namespace

// ---- HUDButtonList ----

void HUDButtonList::set_button_state(const QString &state)
{
    // Text other than "down" counts as normal.
    set_button_down(state == QLatin1String("down"));
}

void HUDButtonList::set_button_down(bool down)
{
    // A repeated state ends here, so the handlers run once per change. The state is stored before
    // they run, so a handler that sets the same state again ends here too.
    if (down_ == down)
        return;
    down_ = down;
    emit button_state_changed();
    if (down)
        on_down();
    else
        on_normal();
}

void HUDButtonList::set_initialised()
{
    if (initialised_)
        return;
    initialised_ = true;
    emit initialised_changed();
}

void HUDButtonList::reset_initialised()
{
    if (!initialised_)
        return;
    initialised_ = false;
    emit initialised_changed();
}

void HUDButtonList::initialise_later()
{
    // Runs after control is back in the event loop, so whoever called load_widget() still sees the
    // list uninitialised. With `this` as context the call is dropped if the list is deleted first.
    QTimer::singleShot(0, this, [this] { set_initialised(); });
}

void HUDButtonList::set_shown(bool shown)
{
    if (shown_ == shown)
        return;
    shown_ = shown;
    emit shown_changed();
}

// ---- settings ----

HUDButtonListSettings::HUDButtonListSettings(SharedServices services, QObject *parent)
    : HUDButtonList(parent), services_(std::move(services))
{
}

void HUDButtonListSettings::load_widget()
{
    if (panel_)
        return;
    panel_ = new HUDSettingsTabPanel(services_, this);
    emit settings_panel_changed();
    initialise_later();
}

void HUDButtonListSettings::show_settings_options()
{
    // Makes the panel if start-up has not done so; with a panel present it returns at once.
    load_widget();
    if (shown())
        return;
    panel_->set_on_screen(true);
    set_shown(true);
}

void HUDButtonListSettings::hide_settings_options()
{
    // Hiding is allowed before a panel was ever made.
    if (panel_)
        panel_->set_on_screen(false);
    set_shown(false);
}

// ---- arm control ----

HUDButtonListControl::HUDButtonListControl(SharedServices services, QObject *parent)
    : HUDButtonList(parent), services_(std::move(services))
{
    // There is no panel to load here, so the button is ready from the start.
    set_initialised();
}

void HUDButtonListControl::on_down()
{
    // The hook is optional; without it the list still keeps its shown state.
    if (services_->toggle_control_panel)
        services_->toggle_control_panel(true);
    set_shown(true);
}

void HUDButtonListControl::on_normal()
{
    if (services_->toggle_control_panel)
        services_->toggle_control_panel(false);
    set_shown(false);
}

// ---- help ----

HUDButtonListHelp::HUDButtonListHelp(SharedServices services, QObject *parent)
    : HUDButtonList(parent), services_(std::move(services))
{
}

void HUDButtonListHelp::load_widget()
{
    // The saved state is read when the delay is over, not when this is called.
    QTimer::singleShot(restore_delay, this, [this] {
        set_initialised();
        const auto saved = loadsave::get_settings_object(HELP_SETTINGS_FILENAME);
        // Shown unless a boolean false was saved: no file, or a value of another type, counts as
        // on.
        const bool show = !saved || !saved->is_boolean() || saved->get<bool>();
        if (show) {
            // set_button_down(true) does nothing on a button that is already down, so in that case
            // the options are shown directly.
            if (button_down())
                show_help_options();
            else
                set_button_down(true);
        } else {
            // Called directly because the button may be up already, and then
            // set_button_down(false) would return without hiding anything.
            hide_help_options();
            set_button_down(false);
        }
    });
}

void HUDButtonListHelp::show_help_options()
{
    if (services_->toggle_help_panel)
        services_->toggle_help_panel(true);
    set_shown(true);
    if (!help_menu_enabled_) {
        help_menu_enabled_ = true;
        emit help_menu_enabled_changed();
    }
    // Written at each call, even when the menu was enabled before.
    save(true);
}

void HUDButtonListHelp::hide_help_options()
{
    if (services_->toggle_help_panel)
        services_->toggle_help_panel(false);
    set_shown(false);
    if (help_menu_enabled_) {
        help_menu_enabled_ = false;
        emit help_menu_enabled_changed();
    }
    save(false);
}

void HUDButtonListHelp::save(bool on)
{
    loadsave::save_settings_or_report(loadsave::Json(on), HELP_SETTINGS_FILENAME, QStringLiteral("The help panel's state"));
}

// ---- factory ----

const std::vector<HUDFactoryTabPanel::Entry> &HUDFactoryTabPanel::entries()
{
    // The rows stand in menu order. The third text is the key for the registry, so it must match
    // the name under which the panel class is registered.
    static const std::vector<Entry> table{
        {"factory_config", "Config", "FactoryConfigPanel"},
        {"factory_bootloader", "Bootloader", "HUDBootloaderFactoryGUIPanel"},
        {"masterarm_graph", "MA Graph", "HUDMasterArmGraphPanel"},
        {"timer_test", "Timer Test", "TimerTestPanel"},
        {"sequencer", "Sequencer", "SequencerPanel"},
        {"firmware_setup", "OTP Setup", "OtpSetupPanel"},
        {"encoder_calibration", "Encoder Cal", "EncoderCalibrationPanel"},
        {"pressure_test_panel", "Pressure", "PressureTestPanel"},
        {"serial_num_ascii", "Serial No.", "SerialNumAsciiPanel"},
        {"icmu_encoder_calibration", "iC-MU Cal", "ICMUEncoderCalibrationPanel"},
        {"icpz_encoder_calibration", "iC-PZ Cal", "ICPZEncoderCalibrationPanel"},
        {"motor_param_id", "Motor ID", "MotorParamIdPanel"},
        {"config_generator", "Config Gen", "ConfigGeneratorPanel"},
        {"joint_control", "Joints", "JointControlPanel"},
        {"climate_panel", "Climate", "ClimatePanel"},
        {"diagnostics_panel", "Diagnostics", "HCDiagnosticsTool"},
        {"comm_diagnostics", "Comms", "CommDiagnosticsPanel"},
        {"hc_debug", "Debug", "HCDebug"},
    };
    return table;
}

void FactoryIconTabItem::show_panel()
{
    MenuItem::show_panel();
    // A docked panel fails the cast and gets no connection. The same tool can be shown many times;
    // the unique connection keeps one dismissal from removing the widget once per showing.
    if (auto *tool = qobject_cast<FactoryModalTool *>(target_widget()))
        connect(tool, &FactoryModalTool::dismissed, this, &MenuItem::remove_active_widget, Qt::UniqueConnection);
}

void HUDFactoryTabPanel::set_build_hook(std::function<void()> hook)
{
    // Read when a panel is constructed, so a hook set later takes effect with the next panel.
    factory_build_hook() = std::move(hook);
}

HUDFactoryTabPanel::HUDFactoryTabPanel(SharedServices, QObject *parent)
    : MenuList(QStringLiteral("factory_icons"), parent)
{
    if (!g_factory_panel)
        g_factory_panel = this;
    // Runs before the table is read, because the creators below are looked up by class name and
    // the hook is where tools get loaded. An exception ends the hook but not the constructor: the
    // menu still gets all its entries.
    if (const auto &hook = factory_build_hook()) {
        try {
            hook();
        } catch (const std::exception &e) {
            log()->error("The factory tab's tools could not all be loaded: {}", e.what());
        }
    }
    for (const Entry &e : entries()) {
        auto *item = new FactoryIconTabItem({QString::fromLatin1(e.id), QString::fromLatin1(e.text),
                                             QStringLiteral("Graphics/Factory tool-68x68px.png"),
                                             QString::fromLatin1(e.panel_class)});
        // The iC-MU panel needs the calibration bridge; when that does not load, its class is never
        // registered and the item has no panel.
        item->set_target_widget_create(panel_registry::creator(item->target_widget_class()));
        add_item(item);
    }
}

HUDFactoryTabPanel::~HUDFactoryTabPanel()
{
    if (g_factory_panel == this)
        g_factory_panel = nullptr;
}

HUDFactoryTabPanel *HUDFactoryTabPanel::instance()
{
    return g_factory_panel;
}

HUDButtonListFactory::HUDButtonListFactory(SharedServices services, GlobalSettings *settings,
                                           QObject *parent)
    : HUDButtonList(parent), services_(std::move(services)), settings_(settings)
{
    if (settings_) {
        // Loaded before the connection below is made, so a change signal from loading does not
        // reach unload_widget().
        settings_->load_factory_mode();
        if (settings_->factory_mode())
            load_widget();
        // Acts on switching off alone; the panel is made at start-up or by the presses in
        // show_factory_options().
        connect(settings_, &GlobalSettings::factory_modeChanged, this, [this](bool on) {
            if (!on)
                unload_widget();
        });
    }
}

void HUDButtonListFactory::unload_widget()
{
    // Every tool's hide steps run first (runs end, links are given back), then the menu goes.
    if (panel_) {
        panel_->close_all();
        panel_->set_on_screen(false);
    }
    set_button_down(false);
    set_shown(false);
    if (panel_) {
        // The member is cleared before the signal, so listeners read null, while the old panel
        // lives on until the event loop deletes it.
        HUDFactoryTabPanel *old = panel_;
        panel_ = nullptr;
        // The destructor would clear this too late: until then instance() would return the leaving
        // panel, and a new one made meanwhile would find the place taken.
        if (g_factory_panel == old)
            g_factory_panel = nullptr;
        emit factory_panel_changed();
        old->deleteLater();
    }
    // Without the mark the button counts presses again, and the count starts from zero, so
    // unlocking takes the full number once more.
    reset_initialised();
    if (clicks_ != 0) {
        clicks_ = 0;
        emit clicks_changed();
    }
}

void HUDButtonListFactory::load_widget()
{
    if (panel_)
        return;
    panel_ = new HUDFactoryTabPanel(services_, this);
    emit factory_panel_changed();
    initialise_later();
}

void HUDButtonListFactory::show_factory_options()
{
    ++clicks_;
    emit clicks_changed();
    std::cout << "Factory button presses: " << clicks_ << std::endl;
    if (!initialised()) {
        // The press that reaches UNLOCK_PRESSES makes the panel, but the initialised mark follows
        // a turn later. That press therefore opens nothing, and the next one shows the menu.
        if (clicks_ >= UNLOCK_PRESSES) {
            if (settings_)
                settings_->set_factory_mode(true);
            load_widget();
        }
        // Nothing opens on this press: a button left down would show an open menu that is not there.
        set_button_down(false);
        return;
    }
    // Presses with the menu already open are counted and change nothing else.
    if (!shown()) {
        panel_->set_on_screen(true);
        set_shown(true);
    }
}

void HUDButtonListFactory::hide_factory_options()
{
    if (panel_)
        panel_->set_on_screen(false);
    set_shown(false);
}
