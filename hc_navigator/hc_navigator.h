#pragma once
// Opens the main screen's menus and panels from code, the way an operator's presses would: the
// tutorials, prompts, the error summary, the update dialog and the configuration editor use it.
// It drives the menu models, so it works without anything on screen.
#include <QObject>
#include <QPointer>
#include <QString>

#include "hudpanels/menu_model.h"

class HCMainBackgroundWidget;
class HUDButtonListSettings;
class HUDButtonListFactory;

class HCNavigator : public QObject {
    Q_OBJECT
public:
    // The one navigator; a second construction throws std::runtime_error
    // "HC_Navigator instance already exists".
    explicit HCNavigator(HCMainBackgroundWidget *main_screen, QObject *parent = nullptr);
    ~HCNavigator() override;
    static HCNavigator *instance();

    // Both menus closed (the settings and factory HUD buttons normal).
    Q_INVOKABLE void reset_to_default();
    Q_INVOKABLE void open_settings();
    Q_INVOKABLE void open_ports();
    Q_INVOKABLE void open_tools();
    Q_INVOKABLE void open_controller();
    Q_INVOKABLE void open_devices();
    // The lists' "New" actions; the list must have been opened (std::runtime_error otherwise).
    Q_INVOKABLE void add_port();
    Q_INVOKABLE void add_controller();
    Q_INVOKABLE void add_device();
    QList<MenuItem *> get_port_list() const;
    QList<MenuItem *> get_controller_list() const;
    QList<MenuItem *> get_device_list() const;
    // The tools menu and its "Health" item; without the tools item a warning and nothing else.
    Q_INVOKABLE void open_health_panel();
    // The software-update item's state handler with "normal" or "down"; nothing while the tools
    // menu was never opened.
    Q_INVOKABLE void change_update_button_state(const QString &state);
    // The factory HUD button down: the factory menu with factory mode on, else one press of the
    // hidden button.
    Q_INVOKABLE void open_factory();
    Q_INVOKABLE void open_status_tab();

    MenuItem *hud_tools() const { return hud_tools_; }
    MenuItem *hud_controller() const { return hud_controller_; }
    MenuItem *hud_ports() const { return hud_ports_; }
    MenuItem *hud_device() const { return hud_device_; }

private:
    void open_item(MenuItem *item, const char *what);
    MenuList *list_of(MenuItem *item, const char *what) const;

    QPointer<HCMainBackgroundWidget> main_screen_;
    HUDButtonListSettings *hud_settings_;
    HUDButtonListFactory *hud_factory_;
    QPointer<MenuItem> hud_tools_;
    QPointer<MenuItem> hud_controller_;
    QPointer<MenuItem> hud_ports_;
    QPointer<MenuItem> hud_device_;
};
