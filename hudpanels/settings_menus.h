#pragma once
// The settings menu and its five icon menus: ports, devices, controllers, tools and display.
#include "hudpanels/main_screen_services.h"
#include "hudpanels/menu_model.h"

#include <QPointer>
#include <QStringList>

class CommConnection;

// The name of a new arm: "Manipulator 0" when free, else the first free of "Manipulator 1" to
// "Manipulator 7", else the first free "Manipulator <n>" above 7, so a new name is always distinct.
QString new_manipulator_name(const QStringList &taken);

// Tools list item images and order, and the like, are fixed here; the platform decides "Camera".
namespace menu_images {
inline constexpr char ADD_NEW[] = "Graphics/Add new-68x68px.png";
inline constexpr char DEVICE_A[] = "Graphics/DeviceA-68x68px.png";
inline constexpr char DEVICE_B[] = "Graphics/DeviceB-68x68px.png";
inline constexpr char CAMERA[] = "Graphics/Camera-68x68px.png";
inline constexpr char LIGHT[] = "Graphics/Light on inactive-84x84px.png";
inline constexpr char GAMEPAD[] = "Graphics/Gamepad-68x68px.png";
inline constexpr char SPACEMOUSE[] = "Graphics/Spacemouse-68x68px.png";
inline constexpr char KEYBOARD[] = "Graphics/Keyboard-68x68px.png";
inline constexpr char MASTER_ARM[] = "Graphics/Marster arm-68x68px.png";
inline constexpr char GENERAL[] = "Graphics/General-68x68px.png";
inline constexpr char VIEW_3D[] = "Graphics/3D view-68x68px.png";
inline constexpr char DATALOGGER[] = "Graphics/Datalogger-68x68px.png";
inline constexpr char FORCE[] = "Graphics/Force-68x68px.png";
inline constexpr char HEALTH[] = "Graphics/Health-68x68px.png";
inline constexpr char ABOUT[] = "Graphics/About-68x68px.png";
inline constexpr char UPDATE[] = "Graphics/Update-68x68px.png";
inline constexpr char PORTS[] = "Graphics/Ports-68x68px.png";
inline constexpr char TOOLS[] = "Graphics/Tools-68x68px.png";
inline constexpr char DISPLAY[] = "Graphics/Display-68x68px.png";
} // namespace menu_images

// Ports: one tab per connection (not the fallback, not simulated ones), each opening its
// connection set-up panel.
class ConnectionsTabPanel : public MenuList {
    Q_OBJECT
public:
    explicit ConnectionsTabPanel(QObject *parent = nullptr);

    // A new connection and its tab.
    Q_INVOKABLE void add_new_connection();
    // The connection's set-up panel; nothing when the connection already has a tab (the
    // fallback connection is never checked).
    QObject *create_connection_tab(CommConnection *connection);
    void update_icons_and_names();
    void remove_connection_icon(CommConnection *connection);
    // connection_icons: the tabs in order.
    QList<MenuItem *> connection_icons() const { return items(); }
    CommConnection *connection_of(MenuItem *item) const;

protected:
    void add_new() override { add_new_connection(); }

private:
    MenuItem *tab_of(CommConnection *connection) const;
    QList<QPair<QPointer<MenuItem>, CommConnection *>> tabs_;
};

// Devices: one tab per arm (HS1_ACTUATOR, HS2_ACTUATOR, ALTERNATIVE), each opening its product
// set-up panel.
class DevicesTabPanel : public MenuList {
    Q_OBJECT
public:
    explicit DevicesTabPanel(SharedServices services, QObject *parent = nullptr);

    // A ProductVelto5 under the first free default name, and its tab.
    Q_INVOKABLE void add_new_product();
    // The product's set-up panel (the existing one when it has a tab already).
    QObject *create_product_tab(const ProductEntry &product);
    void update_icons_and_names();
    void remove_product_icon(QObject *product);
    // The tab of `old` now belongs to `now` (a type change made a new product object): it follows
    // the new product's destruction and no longer the old one's.
    void replace_product(QObject *old, QObject *now);
    QList<MenuItem *> product_icons() const { return items(); }

protected:
    void add_new() override { add_new_product(); }

private:
    MenuItem *tab_of(QObject *product) const;
    SharedServices services_;
    QList<QPair<QPointer<MenuItem>, ProductEntry>> tabs_;
};

// Controllers: the gamepad, on Windows the 3D mouse and the keyboard, then every master arm.
class ControllerTabPanel : public MenuList {
    Q_OBJECT
public:
    explicit ControllerTabPanel(SharedServices services, QObject *parent = nullptr);

    Q_INVOKABLE void add_new_controller();
    // Nothing when that controller already has a tab.
    QObject *create_controller_tab(const QString &type, QObject *controller = nullptr, const QString &name = {});
    void update_icons_and_names();
    void remove_controller_icon(const QString &type, QObject *controller);
    QList<MenuItem *> controller_icons() const { return items(); }
    // A card changed its controller's type: its tab now follows the new controller (and goes
    // with it), not the old one.
    void rekey_controller_tab(QObject *old_controller, const QString &type, QObject *controller);
    // Windows-only controller kinds are offered.
    bool windows() const { return services_->windows; }

protected:
    void add_new() override { add_new_controller(); }

private:
    struct Tab {
        QPointer<MenuItem> item;
        QString type;
        QPointer<QObject> controller;
        QString name;
        // The controller's identity, still comparable while it is being destroyed (when the
        // guarded pointer already reads null).
        const QObject *key = nullptr;
    };
    MenuItem *add_tab(const QString &panel_class, const QString &type, QObject *controller, const QString &name);
    SharedServices services_;
    QList<Tab> tabs_;
};

class DisplayTabPanel : public MenuList {
    Q_OBJECT
public:
    explicit DisplayTabPanel(QObject *parent = nullptr);
};

class ToolsTabPanel : public MenuList {
    Q_OBJECT
public:
    ToolsTabPanel(SharedServices services, QObject *parent = nullptr);
    MenuItem *software_update_item() const { return item(QStringLiteral("software_update")); }
};

// The settings menu: ports, devices, controllers, tools, display, each opening its own list in
// the panel area.
class HUDSettingsTabPanel : public MenuList {
    Q_OBJECT
    Q_PROPERTY(QObject *connections_tabbed_panel READ connections CONSTANT)
    Q_PROPERTY(QObject *devices_tabbed_panel READ devices CONSTANT)
    Q_PROPERTY(QObject *controller_tabbed_panel READ controllers CONSTANT)
    Q_PROPERTY(QObject *tools_tabbed_panel READ tools CONSTANT)
    Q_PROPERTY(QObject *display_tabbed_panel READ display CONSTANT)
public:
    HUDSettingsTabPanel(SharedServices services, QObject *parent = nullptr);

    ConnectionsTabPanel *connections() const { return connections_; }
    DevicesTabPanel *devices() const { return devices_; }
    ControllerTabPanel *controllers() const { return controllers_; }
    ToolsTabPanel *tools() const { return tools_; }
    DisplayTabPanel *display() const { return display_; }

private:
    ConnectionsTabPanel *connections_;
    DevicesTabPanel *devices_;
    ControllerTabPanel *controllers_;
    ToolsTabPanel *tools_;
    DisplayTabPanel *display_;
};
