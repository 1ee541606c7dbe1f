#include "hudpanels/settings_menus.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connection_manager.h"
#include "hudpanels/panel_registry.h"

#include <QSet>

#include <algorithm>

namespace {

const QString ARM_NAME_PREFIX = QStringLiteral("Manipulator ");

bool is_arm_type(const QString &type)
{
    return type == QLatin1String("HS1_ACTUATOR") || type == QLatin1String("HS2_ACTUATOR");
}

bool is_listed_device_type(const QString &type)
{
    return is_arm_type(type) || type == QLatin1String("ALTERNATIVE");
}

QVariant object_arg(QObject *object)
{
    return QVariant::fromValue(object);
}

// A fixed item of the tools and display lists.
struct ToolEntry {
    const char *id;
    const char *text;
    const char *image;
    const char *panel_class;
    const char *help_name;
    const char *help_text;
    const char *tutorial = nullptr;
    bool windows_only = false;
};

MenuItem *tool_item(const ToolEntry &e)
{
    QStringList tutorial;
    if (e.tutorial)
        tutorial << QString::fromLatin1(e.tutorial);
    return new MenuItem({QString::fromLatin1(e.id), QString::fromLatin1(e.text), QString::fromLatin1(e.image),
                         QString::fromLatin1(e.panel_class), QString::fromLatin1(e.help_name),
                         QString::fromLatin1(e.help_text), tutorial});
}

// Gives a new tab the panel made for it; the panel's object, or nothing when none could be made.
QObject *attach_panel(MenuItem *item, const QString &panel_class, const QVariantList &args)
{
    const MenuPanel panel = panel_registry::make_panel(panel_class, args);
    if (panel.object)
        item->set_target_widget(panel);
    return panel.object;
}

// Takes the first tab that `matches` out of `tabs`, and its item (when still there) out of the menu.
template <typename Tabs, typename Matches, typename ItemOf>
void remove_tab(MenuList &menu, Tabs &tabs, Matches matches, ItemOf item_of)
{
    const auto it = std::find_if(tabs.begin(), tabs.end(), matches);
    if (it == tabs.end())
        return;
    MenuItem *item = item_of(*it);
    tabs.erase(it);
    if (item)
        menu.remove_item(item);
}

} // namespace

QString new_manipulator_name(const QStringList &taken)
{
    const QSet<QString> names(taken.begin(), taken.end());
    for (int n = 0;; ++n) {
        const QString name = ARM_NAME_PREFIX + QString::number(n);
        if (!names.contains(name))
            return name;
    }
}

// ---- ports ----

ConnectionsTabPanel::ConnectionsTabPanel(QObject *parent) : MenuList(QStringLiteral("connection_icons"), parent)
{
    set_new_button({QString::fromLatin1(menu_images::ADD_NEW), QStringLiteral("Add New Connection"),
                    QStringLiteral("[b]Add a new connection[/b]. \n\n Press this to setup a new connection"),
                    {QStringLiteral("PortsMenuMASetupTutorial"), QStringLiteral("PortsMenuDeviceSetupTutorial")}});
    const auto &all = CommConnection::connections();
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i]->type() != CommType::SIMULATOR)
            create_connection_tab(all[i]);
    }
    update_icons_and_names();
}

MenuItem *ConnectionsTabPanel::tab_of(CommConnection *connection) const
{
    for (const auto &[item, c] : tabs_)
        if (item && c == connection)
            return item;
    return nullptr;
}

CommConnection *ConnectionsTabPanel::connection_of(MenuItem *item) const
{
    for (const auto &[i, c] : tabs_)
        if (i == item)
            return c;
    return nullptr;
}

void ConnectionsTabPanel::add_new_connection()
{
    // The connection outlives the menu: the manager holds it when there is one.
    QObject *owner = ConnectionManager::instance() ? static_cast<QObject *>(ConnectionManager::instance()) : this;
    create_connection_tab(new CommConnection(owner));
}

QObject *ConnectionsTabPanel::create_connection_tab(CommConnection *connection)
{
    if (!connection)
        return nullptr;
    const auto &all = CommConnection::connections();
    const bool fallback = !all.empty() && all.front() == connection;
    if (!fallback && tab_of(connection))
        return nullptr;
    auto *item = add_item(new MenuItem({QStringLiteral("connection_%1").arg(connection->uid), connection->name,
                                        QString::fromLatin1(menu_images::PORTS), QStringLiteral("ConnectionSetup")}));
    tabs_.append({item, connection});
    QObject *panel = attach_panel(item, QStringLiteral("ConnectionSetup"), {object_arg(connection), object_arg(this)});
    connect(connection, &QObject::destroyed, this, [this, connection] { remove_connection_icon(connection); });
    update_icons_and_names();
    return panel;
}

void ConnectionsTabPanel::update_icons_and_names()
{
    for (const auto &[item, connection] : tabs_)
        if (item)
            item->set_text(connection->name);
}

void ConnectionsTabPanel::remove_connection_icon(CommConnection *connection)
{
    remove_tab(*this, tabs_, [connection](const auto &tab) { return tab.second == connection; },
               [](const auto &tab) { return tab.first.data(); });
}

// ---- devices ----

DevicesTabPanel::DevicesTabPanel(SharedServices services, QObject *parent)
    : MenuList(QStringLiteral("product_icons"), parent), services_(std::move(services))
{
    set_new_button({QString::fromLatin1(menu_images::ADD_NEW), QStringLiteral("Add New Device"),
                    QStringLiteral("[b]Add a new device.[/b]\n\n Press this to add an arm."),
                    {QStringLiteral("DeviceMenuDeviceSetupTutorial")}});
    if (services_->products)
        for (const ProductEntry &product : services_->products())
            if (is_listed_device_type(product.product_type))
                create_product_tab(product);
}

MenuItem *DevicesTabPanel::tab_of(QObject *product) const
{
    for (const auto &[item, entry] : tabs_)
        if (item && entry.product == product)
            return item;
    return nullptr;
}

void DevicesTabPanel::add_new_product()
{
    QStringList taken;
    if (services_->products)
        for (const ProductEntry &product : services_->products())
            if (is_arm_type(product.product_type))
                taken << product.name;
    const QString name = new_manipulator_name(taken);
    if (!services_->make_default_arm)
        return;
    QObject *made = services_->make_default_arm(name);
    if (!made)
        return;
    ProductEntry entry{made, name, QStringLiteral("HS1_ACTUATOR"), QStringLiteral("ProductVelto5")};
    if (services_->products)
        for (const ProductEntry &product : services_->products())
            if (product.product == made)
                entry = product;
    create_product_tab(entry);
}

QObject *DevicesTabPanel::create_product_tab(const ProductEntry &product)
{
    if (MenuItem *existing = tab_of(product.product))
        return existing->target_widget();
    auto *item = add_item(new MenuItem({QStringLiteral("product_%1").arg(tabs_.size()), product.name,
                                        QString::fromLatin1(menu_images::DEVICE_A), QStringLiteral("ProductSetup")}));
    tabs_.append({item, product});
    QObject *panel = attach_panel(item, QStringLiteral("ProductSetup"), {object_arg(product.product), object_arg(this)});
    if (product.product)
        connect(product.product, &QObject::destroyed, this, [this, p = product.product] { remove_product_icon(p); });
    update_icons_and_names();
    return panel;
}

void DevicesTabPanel::update_icons_and_names()
{
    std::vector<ProductEntry> current;
    if (services_->products)
        current = services_->products();
    for (auto &[item, entry] : tabs_) {
        if (!item)
            continue;
        for (const ProductEntry &now : current)
            if (now.product == entry.product)
                entry = now;
        item->set_text(entry.name);
        if (entry.product_type == QLatin1String("HS1_ACTUATOR"))
            item->set_image(QString::fromLatin1(menu_images::DEVICE_A));
        else if (entry.product_type == QLatin1String("HS2_ACTUATOR"))
            item->set_image(QString::fromLatin1(menu_images::DEVICE_B));
        else if (entry.class_name == QLatin1String("ProductHN2"))
            item->set_image(QString::fromLatin1(menu_images::CAMERA));
        else if (entry.class_name == QLatin1String("ProductHL") || entry.class_name == QLatin1String("ProductMorvicHub"))
            item->set_image(QString::fromLatin1(menu_images::LIGHT));
    }
}

void DevicesTabPanel::replace_product(QObject *old, QObject *now)
{
    if (!old || !now || old == now)
        return;
    for (auto &[item, entry] : tabs_) {
        if (entry.product != old)
            continue;
        disconnect(old, &QObject::destroyed, this, nullptr);
        entry.product = now;
        connect(now, &QObject::destroyed, this, [this, now] { remove_product_icon(now); });
    }
    update_icons_and_names();
}

void DevicesTabPanel::remove_product_icon(QObject *product)
{
    remove_tab(*this, tabs_, [product](const auto &tab) { return tab.second.product == product; },
               [](const auto &tab) { return tab.first.data(); });
}

// ---- controllers ----

namespace {
const QString GAME_CONTROLLER = QStringLiteral("Game Controller");
const QString SPACEMOUSE = QStringLiteral("Spacemouse");
const QString KEYBOARD = QStringLiteral("Keyboard");
const QString MASTER_ARM = QStringLiteral("Master Arm");
} // namespace

ControllerTabPanel::ControllerTabPanel(SharedServices services, QObject *parent)
    : MenuList(QStringLiteral("controller_icons"), parent), services_(std::move(services))
{
    set_new_button({QString::fromLatin1(menu_images::ADD_NEW), QStringLiteral("Add New Controller"),
                    QStringLiteral("[b]Add a new controller.[/b]\n\n Press this if you want to add a new controller to configure."),
                    {QStringLiteral("ControlMenuMASetupTutorial")}});
    add_tab(QStringLiteral("GamepadSetup"), GAME_CONTROLLER, nullptr, QStringLiteral("Gamepad"));
    if (services_->windows) {
        add_tab(QStringLiteral("SpacemouseSetup"), SPACEMOUSE, nullptr, SPACEMOUSE);
        add_tab(QStringLiteral("KeyboardSetup"), KEYBOARD, nullptr, KEYBOARD);
    }
    if (services_->controllers)
        for (const ControllerEntry &c : services_->controllers())
            create_controller_tab(c.type, c.controller, c.name);
    update_icons_and_names();
}

MenuItem *ControllerTabPanel::add_tab(const QString &panel_class, const QString &type, QObject *controller,
                                      const QString &name)
{
    auto *item = add_item(new MenuItem({QStringLiteral("controller_%1").arg(tabs_.size()), name,
                                        QString::fromLatin1(menu_images::MASTER_ARM), panel_class}));
    tabs_.append({item, type, controller, name, controller});
    const QVariantList args = panel_class == QLatin1String("ControllerSetup")
                                  ? QVariantList{object_arg(this), type, object_arg(controller)}
                                  : QVariantList{object_arg(this)};
    attach_panel(item, panel_class, args);
    if (controller)
        connect(controller, &QObject::destroyed, this, [this, type, controller] { remove_controller_icon(type, controller); });
    return item;
}

QObject *ControllerTabPanel::create_controller_tab(const QString &type, QObject *controller, const QString &name)
{
    for (const Tab &tab : tabs_)
        if (tab.item && tab.type == type && tab.controller == controller)
            return nullptr;
    MenuItem *item = add_tab(QStringLiteral("ControllerSetup"), type, controller, name.isEmpty() ? type : name);
    update_icons_and_names();
    return item->target_widget();
}

void ControllerTabPanel::add_new_controller()
{
    if (!services_->make_master_arm)
        return;
    const ControllerEntry made = services_->make_master_arm();
    if (made.controller)
        create_controller_tab(MASTER_ARM, made.controller, made.name);
}

void ControllerTabPanel::update_icons_and_names()
{
    std::vector<ControllerEntry> current;
    if (services_->controllers)
        current = services_->controllers();
    for (Tab &tab : tabs_) {
        if (!tab.item)
            continue;
        if (tab.type == GAME_CONTROLLER) {
            tab.item->set_text(QStringLiteral("Gamepad"));
            tab.item->set_image(QString::fromLatin1(menu_images::GAMEPAD));
        } else if (tab.type == SPACEMOUSE) {
            tab.item->set_text(SPACEMOUSE);
            tab.item->set_image(QString::fromLatin1(menu_images::SPACEMOUSE));
        } else if (tab.type == KEYBOARD) {
            tab.item->set_text(KEYBOARD);
            tab.item->set_image(QString::fromLatin1(menu_images::KEYBOARD));
        } else {
            for (const ControllerEntry &now : current)
                if (now.controller == tab.controller)
                    tab.name = now.name;
            tab.item->set_text(tab.name);
            tab.item->set_image(QString::fromLatin1(menu_images::MASTER_ARM));
        }
    }
}

void ControllerTabPanel::remove_controller_icon(const QString &type, QObject *controller)
{
    remove_tab(*this, tabs_, [&](const Tab &tab) { return tab.type == type && tab.key == controller; },
               [](const Tab &tab) { return tab.item.data(); });
}

void ControllerTabPanel::rekey_controller_tab(QObject *old_controller, const QString &type, QObject *controller)
{
    for (Tab &tab : tabs_) {
        if (!tab.item || tab.controller != old_controller || !old_controller)
            continue;
        tab.type = type;
        tab.controller = controller;
        tab.key = controller;
        if (controller)
            connect(controller, &QObject::destroyed, this, [this, type, controller] { remove_controller_icon(type, controller); });
        break;
    }
    update_icons_and_names();
}

// ---- display ----

DisplayTabPanel::DisplayTabPanel(QObject *parent) : MenuList(QStringLiteral("display_icons"), parent)
{
    static const ToolEntry entries[] = {
        {"general", "General", menu_images::GENERAL, "DisplaySettings", "General Display Settings",
         "[b]Show/Hide the general display settings[/b]"},
        {"view_3d", "3D Views", menu_images::VIEW_3D, "View3DSettings", "3D View Settings",
         "[b]Show/Hide the 3D view settings[/b]"},
    };
    for (const ToolEntry &e : entries) {
        MenuItem *item = tool_item(e);
        item->set_target_widget_create(panel_registry::creator(item->target_widget_class()));
        add_item(item);
    }
}

// ---- tools ----

ToolsTabPanel::ToolsTabPanel(SharedServices services, QObject *parent)
    : MenuList(QStringLiteral("tools_icons"), parent)
{
    static const ToolEntry entries[] = {
        {"datalogger", "Datalogger", menu_images::DATALOGGER, "DataloggerSetup", "Datalogger Configuration Tool",
         "[b]Show/Hide the datalogging options[/b]", "DataloggerOnboardingTutorial"},
        // The camera stream is a Windows tool.
        {"camera", "Camera", menu_images::CAMERA, "CameraStreamPanel", "Camera Streaming",
         "[b]Show/Hide the camera streaming tool[/b]", "CameraStreamOnboardingTutorial", true},
        {"ft_sensor", "FT Sensor", menu_images::FORCE, "FTSensorPanel", "Force Torque Sensor",
         "[b]Show/Hide the force torque sensor tool[/b]", "ForceTorqueOnboardingTutorial"},
        {"health", "Health", menu_images::HEALTH, "HealthPanel", "Health Panel", "[b]Show/Hide the health panel[/b]",
         "HealthPanelOnboardingTutorial"},
        {"software_update", "Update", menu_images::UPDATE, "SoftwareUpdateButton", "Halcyra Control Online Update Tool",
         "[b]Show/Hide the Halcyra Control update tool[/b]", "UpdateOnboardingTutorial"},
        {"about", "About", menu_images::ABOUT, "AboutPanel", "About Panel", "[b]Show/Hide the about panel[/b]"},
    };
    for (const ToolEntry &e : entries) {
        if (e.windows_only && !services->windows)
            continue;
        MenuItem *item = add_item(tool_item(e));
        if (item->id() != QLatin1String("datalogger")) {
            item->set_target_widget_create(panel_registry::creator(item->target_widget_class()));
            continue;
        }
        // Its panel belongs to the first data logger; without one the item has no panel.
        item->set_target_widget_create([services]() -> MenuPanel {
            DataLogging *logger = services->first_datalogger ? services->first_datalogger() : nullptr;
            if (!logger)
                return {};
            // The logger is no QObject: it travels as a plain pointer.
            return panel_registry::make_panel(QStringLiteral("DataloggerSetup"),
                                              {QVariant::fromValue(static_cast<void *>(logger))});
        });
    }
}

// ---- settings menu ----

HUDSettingsTabPanel::HUDSettingsTabPanel(SharedServices services, QObject *parent)
    : MenuList(QStringLiteral("settings_icons"), parent), connections_(new ConnectionsTabPanel(this)),
      devices_(new DevicesTabPanel(services, this)), controllers_(new ControllerTabPanel(services, this)),
      tools_(new ToolsTabPanel(services, this)), display_(new DisplayTabPanel(this))
{
    const struct {
        const char *id;
        const char *text;
        const char *image;
        MenuList *list;
        const char *layout;
        QStringList tutorial_steps;
    } entries[] = {
        {"port", "Ports", menu_images::PORTS, connections_, "hudpanels/ConnectionsLayout.qml",
         {"PortsButtonDeviceSetupTutorial", "PortsButtonMASetupTutorial", "PortsButtonOnboardingTutorial"}},
        {"device", "Devices", menu_images::DEVICE_A, devices_, "hudpanels/DevicesLayout.qml",
         {"DeviceButtonDeviceSetupTutorial", "DeviceButtonOnboardingTutorial"}},
        {"controller", "Controllers", menu_images::GAMEPAD, controllers_, "hudpanels/ControllerLayout.qml",
         {"ControlButtonMASetupTutorial", "ControlButtonOnboardingTutorial"}},
        {"tools", "Tools", menu_images::TOOLS, tools_, "hudpanels/ToolsLayout.qml", {"ToolsButtonOnboardingTutorial"}},
        {"display", "Display", menu_images::DISPLAY, display_, "hudpanels/DisplayLayout.qml",
         {"DisplayButtonOnboardingTutorial"}},
    };
    for (const auto &e : entries) {
        auto *item = add_item(new MenuItem({QString::fromLatin1(e.id), QString::fromLatin1(e.text),
                                            QString::fromLatin1(e.image), {}, {}, {}, e.tutorial_steps}));
        item->set_target_widget(sub_menu_panel(e.list, QString::fromLatin1(e.layout)));
    }
}
