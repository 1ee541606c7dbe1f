#pragma once
// The HUD button column's lists: each holds one toggle button; down shows its menu or panel,
// normal takes it away. Also the factory menu, locked behind ten presses of its hidden button.
#include "hudpanels/main_screen_services.h"
#include "hudpanels/menu_model.h"
#include "hudpanels/settings_menus.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

class GlobalSettings;


class HUDButtonList : public QObject {
    Q_OBJECT
    // The button: "normal" or "down". A change shows or hides what the list opens.
    Q_PROPERTY(QString button_state READ button_state WRITE set_button_state NOTIFY button_state_changed)
    Q_PROPERTY(bool initialised READ initialised NOTIFY initialised_changed)
    // What the list opens is on screen.
    Q_PROPERTY(bool shown READ shown NOTIFY shown_changed)
public:
    using QObject::QObject;
    QString button_state() const { return down_ ? QStringLiteral("down") : QStringLiteral("normal"); }
    void set_button_state(const QString &state);
    bool button_down() const { return down_; }
    void set_button_down(bool down);
    bool initialised() const { return initialised_; }
    bool shown() const { return shown_; }

signals:
    void button_state_changed();
    void initialised_changed();
    void shown_changed();

protected:
    virtual void on_down() = 0;
    virtual void on_normal() = 0;
    void set_initialised();
    void reset_initialised();
    // Marks the list initialised on the next frame.
    void initialise_later();
    void set_shown(bool shown);

private:
    bool down_ = false;
    bool initialised_ = false;
    bool shown_ = false;
};

class HUDButtonListSettings : public HUDButtonList {
    Q_OBJECT
    Q_PROPERTY(QObject *settings_panel READ settings_panel NOTIFY settings_panel_changed)
public:
    HUDButtonListSettings(SharedServices services, QObject *parent = nullptr);

    // Makes the settings menu once.
    void load_widget();
    void show_settings_options();
    void hide_settings_options();
    HUDSettingsTabPanel *settings_panel() const { return panel_; }

signals:
    void settings_panel_changed();

protected:
    void on_down() override { show_settings_options(); }
    void on_normal() override { hide_settings_options(); }

private:
    SharedServices services_;
    HUDSettingsTabPanel *panel_ = nullptr;
};

class HUDButtonListHelp : public HUDButtonList {
    Q_OBJECT
    Q_PROPERTY(bool help_menu_enabled READ help_menu_enabled NOTIFY help_menu_enabled_changed)
public:
    static constexpr char HELP_SETTINGS_FILENAME[] = "help_panel_settings.json";
    static inline std::chrono::milliseconds restore_delay{100};

    HUDButtonListHelp(SharedServices services, QObject *parent = nullptr);

    // Called once by start-up: after a moment the saved state comes back (shown unless saved off).
    void load_widget();
    void show_help_options();
    void hide_help_options();
    bool help_menu_enabled() const { return help_menu_enabled_; }

signals:
    void help_menu_enabled_changed();

protected:
    void on_down() override { show_help_options(); }
    void on_normal() override { hide_help_options(); }

private:
    void save(bool on);
    SharedServices services_;
    bool help_menu_enabled_ = false;
};

// The arm control button: down puts the arm control panel on screen, normal takes it away.
class HUDButtonListControl : public HUDButtonList {
    Q_OBJECT
public:
    HUDButtonListControl(SharedServices services, QObject *parent = nullptr);

protected:
    void on_down() override;
    void on_normal() override;

private:
    SharedServices services_;
};

// The factory tools menu: eighteen tools, each opening its factory panel, docked or modal
// (factory_panel_kinds.h). A modal tool the operator dismissed sets this item, and only this one,
// back to normal.
class FactoryIconTabItem : public MenuItem {
    Q_OBJECT
public:
    using MenuItem::MenuItem;

protected:
    void show_panel() override;
};

class HUDFactoryTabPanel : public MenuList {
    Q_OBJECT
public:
    struct Entry {
        const char *id;
        const char *text;
        const char *panel_class;
    };
    static const std::vector<Entry> &entries();

    // Runs before every build of the tab, before its items look up their panels: the factory
    // modules install it to register the tools that are loaded only with the tab (the
    // calibration tools, whose native bridges this target cannot link).
    static void set_build_hook(std::function<void()> hook);

    HUDFactoryTabPanel(SharedServices services, QObject *parent = nullptr);
    ~HUDFactoryTabPanel() override;
    static HUDFactoryTabPanel *instance();
};

class HUDButtonListFactory : public HUDButtonList {
    Q_OBJECT
    Q_PROPERTY(int clicks READ clicks NOTIFY clicks_changed)
    Q_PROPERTY(QObject *factory_panel READ factory_panel NOTIFY factory_panel_changed)
public:
    static constexpr int UNLOCK_PRESSES = 10;

    // Reads the factory switch again; with factory mode on the menu is loaded at once. Factory
    // mode switched off closes every factory panel, unloads the menu, hides the button and counts
    // its presses afresh.
    HUDButtonListFactory(SharedServices services, GlobalSettings *settings, QObject *parent = nullptr);

    // The hidden button (factory_button) is this list's button.
    void load_widget();
    void unload_widget();
    void show_factory_options();
    void hide_factory_options();
    int clicks() const { return clicks_; }
    HUDFactoryTabPanel *factory_panel() const { return panel_; }

signals:
    void clicks_changed();
    void factory_panel_changed();

protected:
    void on_down() override { show_factory_options(); }
    void on_normal() override { hide_factory_options(); }

private:
    SharedServices services_;
    QPointer<GlobalSettings> settings_;
    HUDFactoryTabPanel *panel_ = nullptr;
    int clicks_ = 0;
};
