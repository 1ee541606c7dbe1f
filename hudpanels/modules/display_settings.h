#pragma once
// The Display menu's "General" page: the 3D view switched on or off for good, the help switch
// coupled to the main screen's help button, hardware-error pop-ups, the feedback monitor panel
// that follows the selected arm, and the selected arm's model placed in the scene. In factory
// mode the page also carries the collision-model view (FactoryDisplaySettings), which draws a
// first-line kinematics arm's Denavit-Hartenberg chain as the arm reports it.
#include "HC_Core/async_tools.h"
#include "hudpanels/modules/dh_parameter_manager.h"
#include "hudpanels/modules/monitor_panel.h"
#include "hudpanels/modules/panel_base/strict_singleton.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <array>
#include <chrono>
#include <memory>

class HSProduct;
class ProductArm;

// The collision-model view of the page's factory area: its switch shows the DH chain of the arm
// selected in the main 3D view while it is a first-line kinematics arm with every board connected.
class FactoryDisplaySettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool collision_enabled READ collision_enabled WRITE toggle_collision_visualisation NOTIFY
                   collision_enabled_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/FactoryDisplaySettings.qml";

    explicit FactoryDisplaySettings(QObject *parent = nullptr);
    ~FactoryDisplaySettings() override;

    bool collision_enabled() const { return collision_enabled_; }
    // On: the main view's selected arm must be a first-line kinematics arm whose boards are all
    // connected; its DH parameters are then read, and a read that fails every attempt switches the
    // view off again. Any other arm, or none, leaves the switch off and sends nothing. Off: the
    // chain goes, with every request still running.
    void toggle_collision_visualisation(bool active);
    DHParameterManager *manager() const { return manager_.get(); }

signals:
    void collision_enabled_changed();

private:
    void set_collision_enabled(bool on);
    void drop_manager();
    // The main view selected another arm (or none): a chain of the one before goes.
    void on_main_view_selection();

    bool collision_enabled_ = false;
    std::unique_ptr<DHParameterManager> manager_;
    QMetaObject::Connection selection_link_, product_link_;
};

class DisplaySettings : public QObject, public StrictSingleton<DisplaySettings> {
    Q_OBJECT
    Q_PROPERTY(bool visualisation_3d READ visualisation_3d WRITE toggle_3d_visualisation NOTIFY visualisation_3d_changed)
    Q_PROPERTY(double x_position READ x_position NOTIFY placement_changed)
    Q_PROPERTY(double y_position READ y_position NOTIFY placement_changed)
    Q_PROPERTY(double z_position READ z_position NOTIFY placement_changed)
    Q_PROPERTY(double r_orientation READ r_orientation NOTIFY placement_changed)
    Q_PROPERTY(double p_orientation READ p_orientation NOTIFY placement_changed)
    Q_PROPERTY(double y_orientation READ y_orientation NOTIFY placement_changed)
    Q_PROPERTY(bool display_enabled READ display_enabled WRITE set_display_enabled NOTIFY display_enabled_changed)
    Q_PROPERTY(bool translate_arrows_enabled READ translate_arrows_enabled WRITE set_translate_arrows_enabled NOTIFY
                   translate_arrows_enabled_changed)
    Q_PROPERTY(bool feedback_enabled READ feedback_enabled WRITE set_feedback_enabled NOTIFY feedback_enabled_changed)
    Q_PROPERTY(bool help_enabled READ help_enabled WRITE set_help_enabled NOTIFY help_enabled_changed)
    Q_PROPERTY(bool error_popup_enabled READ error_popup_enabled WRITE set_error_popup_enabled NOTIFY
                   error_popup_enabled_changed)
    // Why the last change of a saved switch could not be written; empty after a good save.
    Q_PROPERTY(QString save_error READ save_error NOTIFY save_error_changed)
    Q_PROPERTY(QObject *monitor_panel READ monitor_panel_object NOTIFY monitor_panel_changed)
    Q_PROPERTY(QObject *factory_display_settings READ factory_display_settings_object NOTIFY
                   factory_display_settings_changed)
public:
    static constexpr char SINGLETON_ERROR[] = "display_settings DisplaySettings(): This Class has already been initialised!";
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/DisplaySettings.qml");
    static constexpr char VIS_WIDGET_FILE[] = "vis_widget_enabled.json";
    // How long after construction the 3D-view switch takes the global setting.
    static inline std::chrono::milliseconds switch_delay{100};
    // The page's height with its factory area, in panel heights.
    static constexpr int FACTORY_PANEL_HEIGHTS = 8;
    // Where the layout files are: the program's folder when empty (tests give the build's).
    static inline QString layout_folder;

    // One for the station: a second construction throws std::logic_error ending "This Class has
    // already been initialised!".
    explicit DisplaySettings(QObject *parent = nullptr);
    ~DisplaySettings() override;
    // The one that exists, made when missing.
    static DisplaySettings *get_instance();
    static bool is_initialised() { return instance() != nullptr; }

    bool visualisation_3d() const { return visualisation_3d_; }
    // Writes the switch to "vis_widget_enabled.json" (start-up reads it) and shows the
    // application's 3D view behind the main frame, or takes it away. A file that cannot be
    // written leaves the view switched for this run and says so in save_error.
    void toggle_3d_visualisation(bool state);
    QString save_error() const { return save_error_; }

    double x_position() const { return placement_[0]; }
    double y_position() const { return placement_[1]; }
    double z_position() const { return placement_[2]; }
    double r_orientation() const { return placement_[3]; }
    double p_orientation() const { return placement_[4]; }
    double y_orientation() const { return placement_[5]; }
    // A typed placement value ("x_position" .. "y_orientation"; millimetres and degrees): a finite
    // number moves the current arm's model at once; anything else is refused (false) and the
    // value stays.
    Q_INVOKABLE bool set_placement(const QString &name, const QString &text);
    // The current arm's model to the placement: (x, y, z) / 1000 metres, turned to roll, pitch
    // and yaw in degrees. An arm with a mounting board gets it as its mounting pose (saved with the
    // user's devices and written to the board); another arm's model only is moved.
    void update_position();
    // The fields show the current arm's mounting pose (when it has one): shown on the page and at
    // every change of the selected arm.
    void show_arm_placement();

    bool display_enabled() const { return display_enabled_; }
    void set_display_enabled(bool on);
    bool translate_arrows_enabled() const { return translate_arrows_enabled_; }
    void set_translate_arrows_enabled(bool on);
    bool help_enabled() const { return help_enabled_; }
    // Sets the main screen's help button down or normal with it.
    void set_help_enabled(bool on);
    bool error_popup_enabled() const { return error_popup_enabled_; }
    // Whether hardware errors pop the help panel's Status tab up.
    void set_error_popup_enabled(bool on);

    bool feedback_enabled() const { return feedback_enabled_; }
    void set_feedback_enabled(bool on);
    MonitorPanel *monitor_panel() const { return monitor_panel_.get(); }
    QObject *monitor_panel_object() const { return monitor_panel_.get(); }
    FactoryDisplaySettings *factory_display_settings() const { return factory_display_settings_.get(); }
    QObject *factory_display_settings_object() const { return factory_display_settings_.get(); }
    bool factory_display_settings_enabled() const { return factory_display_settings_ != nullptr; }
    // The arm the page acts on: the selected one, or the last arm selected.
    HSProduct *current_arm() const { return current_arm_.data(); }

    // The page came on screen (its layout calls it) and went again.
    Q_INVOKABLE void on_shown();
    Q_INVOKABLE void on_hidden();

    // The selection changed: an arm becomes the current one and the monitor panel, while
    // feedback is on, follows it; nothing selected leaves the panel without callbacks; another
    // kind of product (a light, a master arm) changes nothing.
    void on_selected_device(HSProduct *product);

signals:
    void visualisation_3d_changed();
    void save_error_changed();
    void placement_changed();
    void display_enabled_changed();
    void translate_arrows_enabled_changed();
    void feedback_enabled_changed();
    void help_enabled_changed();
    void error_popup_enabled_changed();
    void monitor_panel_changed();
    void factory_display_settings_changed();

private:
    void show_monitor_panel();
    void remove_monitor_panel();
    void follow_help_button();
    void on_help_button_state();

    bool visualisation_3d_ = true;
    QString save_error_;
    // x, y, z in millimetres; roll, pitch, yaw in degrees.
    std::array<double, 6> placement_{};
    bool display_enabled_ = true;
    bool translate_arrows_enabled_ = false;
    bool feedback_enabled_ = false;
    bool help_enabled_ = false;
    bool error_popup_enabled_ = true;
    QPointer<HSProduct> current_arm_;
    std::unique_ptr<MonitorPanel> monitor_panel_;
    std::unique_ptr<FactoryDisplaySettings> factory_display_settings_;
    // The panel drawn over the main frame, when there is one on screen.
    QPointer<QQuickItem> monitor_item_;
    hc::CallbackToken selection_token_ = 0;
    QMetaObject::Connection help_button_link_;
};

namespace hudpanels_modules {
// The Display menu's "General" item makes the page through get_instance.
void register_display_settings();
} // namespace hudpanels_modules
