/*
 * Opens menus and panels of the main screen by setting the state of its HUD buttons and menu
 * items. Opening a page goes through open_settings(), which closes both menus, presses the
 * settings button and remembers the four items it finds. The add and get methods open nothing
 * themselves: they work on the lists behind those items and throw until the matching page has been
 * opened. One navigator is registered at a time, from the end of its constructor to its
 * destructor.
 */
#include "hc_navigator/hc_navigator.h"

#include "hc_logging.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/settings_menus.h"

#include <stdexcept>

namespace {

HCNavigator *g_instance = nullptr;

const auto &log()
{
    static const auto logger = getLogger("hc_navigator");
    return logger;
}

} // namespace

HCNavigator::HCNavigator(HCMainBackgroundWidget *main_screen, QObject *parent)
    : QObject(parent), main_screen_(main_screen)
{
    // Both checks come before g_instance is set, so a constructor that throws leaves the
    // registration as it was.
    if (g_instance)
        throw std::runtime_error("HC_Navigator instance already exists");
    if (!main_screen)
        throw std::invalid_argument("HC_Navigator needs the main screen");
    hud_settings_ = main_screen->hud_settings();
    hud_factory_ = main_screen->hud_factory();
    g_instance = this;
}

HCNavigator::~HCNavigator()
{
    if (g_instance == this)
        g_instance = nullptr;
}

HCNavigator *HCNavigator::instance()
{
    return g_instance;
}

void HCNavigator::reset_to_default()
{
    hud_settings_->set_button_down(false);
    hud_factory_->set_button_down(false);
}

void HCNavigator::open_settings()
{
    reset_to_default();
    hud_settings_->set_button_down(true);
    // The tools item stands for all four: they are looked up together on the first opening, and
    // again if that item has been destroyed, since a QPointer then turns null. An item the panel
    // lacks is reported later by open_item().
    if (!hud_tools_) {
        HUDSettingsTabPanel *panel = hud_settings_->settings_panel();
        if (!panel)
            throw std::runtime_error("The settings menu does not exist");
        hud_tools_ = panel->item(QStringLiteral("tools"));
        hud_controller_ = panel->item(QStringLiteral("controller"));
        hud_ports_ = panel->item(QStringLiteral("port"));
        hud_device_ = panel->item(QStringLiteral("device"));
    }
}

void HCNavigator::open_item(MenuItem *item, const char *what)
{
    if (!item)
        throw std::runtime_error(std::string("The settings menu has no ") + what + " item");
    item->on_state(true);
}

MenuList *HCNavigator::list_of(MenuItem *item, const char *what) const
{
    // Fails alike for an item never looked up and for a target that is missing or not a MenuList.
    // For ports the message reads "The ports list has not been opened".
    auto *list = item ? qobject_cast<MenuList *>(item->target_widget()) : nullptr;
    if (!list)
        throw std::runtime_error(std::string("The ") + what + " list has not been opened");
    return list;
}

void HCNavigator::open_ports()
{
    // Has to come first, because it fills hud_ports_, which is read on the next line.
    open_settings();
    open_item(hud_ports_, "ports");
}

void HCNavigator::open_tools()
{
    open_settings();
    open_item(hud_tools_, "tools");
}

void HCNavigator::open_controller()
{
    open_settings();
    open_item(hud_controller_, "controllers");
}

void HCNavigator::open_devices()
{
    open_settings();
    open_item(hud_device_, "devices");
}

void HCNavigator::add_port()
{
    list_of(hud_ports_, "ports")->press_new();
}

void HCNavigator::add_controller()
{
    list_of(hud_controller_, "controllers")->press_new();
}

void HCNavigator::add_device()
{
    list_of(hud_device_, "devices")->press_new();
}

QList<MenuItem *> HCNavigator::get_port_list() const
{
    return list_of(hud_ports_, "ports")->items();
}

QList<MenuItem *> HCNavigator::get_controller_list() const
{
    return list_of(hud_controller_, "controllers")->items();
}

QList<MenuItem *> HCNavigator::get_device_list() const
{
    return list_of(hud_device_, "devices")->items();
}

void HCNavigator::open_health_panel()
{
    open_tools();
    if (!hud_tools_) {
        log()->warn("HUD Tools is None");
        return;
    }
    MenuItem *health = list_of(hud_tools_, "tools")->item(QStringLiteral("health"));
    if (!health)
        throw std::runtime_error("The tools list has no Health item");
    health->on_state(true);
}

void HCNavigator::change_update_button_state(const QString &state)
{
    // Before the tools menu was opened there is nothing to change.
    try {
        if (!hud_tools_)
            return;
        // A target of another type, or a panel without an update item, leaves everything unchanged
        // without an error.
        auto *tools = qobject_cast<ToolsTabPanel *>(hud_tools_->target_widget());
        if (MenuItem *update = tools ? tools->software_update_item() : nullptr)
            update->on_state(state);
    } catch (const std::exception &e) {
        log()->debug("change_update_button_state(): {}", e.what());
    }
}

void HCNavigator::open_factory()
{
    reset_to_default();
    hud_factory_->set_button_down(true);
}

void HCNavigator::open_status_tab()
{
    // The QPointer turns null once the screen is destroyed, and the service may be unset; in
    // either case the call does nothing.
    if (main_screen_ && main_screen_->services().open_status_tab)
        main_screen_->services().open_status_tab();
}
