#pragma once
// The arm control panel: the operator drives the selected arm from the screen. A control mode and
// a gain, then the clickable arrows and frame gizmos on the arm's 3D model, four position-preset
// buttons, and the torque and grip limits. Every arrow press becomes a demand on the product (its
// control task sends it); the kinematic and work-frame side panels are placed beside it for the
// modes that need them.
//
// Stop paths come first: the arrows of every arm are taken away before the mode changes (a held
// arrow is released in the mode it was pressed in), a release always ends what its press started,
// a product left behind (another arm pressed, another selection) gets velocity 0 on every joint,
// and a preset held while the panel goes or the selection changes is let go as a release would.
// A master arm is held stopped through its own stop holds while a preset runs, so nothing the
// panel does can undo the emergency stop's hold.
//
// The panel is made once by the application, lives in the main screen's control section while the
// arm control HUD button is down, and is the class's `instance` while it exists.
#include "hudpanels/modules/arm_control_link.h"
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "hudpanels/modules/panel_base/product_bound_controller.h"

#include "HC_Core/async_tools.h"
#include "HC_Core/hold_switch.h"
#include "global_settings.h"
#include "hudpanels/panel_section.h"
#include "products/hs_product.h"
#include "products/selected_device_manager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class Device;
class ProductArm;
class WorkFramePanel;

// --- The side panels (kinematic target, work frame), as the control panel places and drives them ---

class ControlPanelSide {
public:
    virtual ~ControlPanelSide() = default;
    // The side panel's controller: placing it in the control section shows it, taking it out hides it.
    virtual OperatorPanel *side_controller() = 0;
    // Its layout file, relative to the program folder.
    virtual QString side_layout() const = 0;
};

class WorkFrameSide : public ControlPanelSide {
public:
    virtual bool axis_set() const = 0;
    // Told on every change of the control mode: shows the set frame as a ghost or the movable gizmo.
    virtual void show_axis(const QString &mode) = 0;
    // The ghost and the movable gizmo go, the work-frame controller's gizmo is switched off.
    virtual void remove_all_arrows() = 0;
    // What the hand controllers' work-frame inputs reach.
    virtual WorkFramePanel *controller_panel() = 0;
};

// --- The slider boxes swapped into the panel's slider area ---

class VelocitySliderBox : public QObject {
    Q_OBJECT
    Q_PROPERTY(double velocity_value READ velocity_value WRITE set_velocity_value NOTIFY velocity_value_changed)
public:
    using QObject::QObject;
    double velocity_value() const { return velocity_value_; }
    void set_velocity_value(double value);
signals:
    void velocity_value_changed();

private:
    double velocity_value_ = 50;
};

class CurrentSliderBox : public QObject {
    Q_OBJECT
    Q_PROPERTY(double current_value READ current_value WRITE set_current_value NOTIFY current_value_changed)
public:
    using QObject::QObject;
    double current_value() const { return current_value_; }
    void set_current_value(double value);
signals:
    void current_value_changed();

private:
    double current_value_ = 200;
};

class PositionSliderBox : public QObject {
    Q_OBJECT
    Q_PROPERTY(double position_increment READ position_increment WRITE set_position_increment NOTIFY position_increment_changed)
    Q_PROPERTY(double position_increment_max READ position_increment_max CONSTANT)
public:
    using QObject::QObject;
    double position_increment() const { return position_increment_; }
    void set_position_increment(double value);
    double position_increment_max() const { return 15; }
signals:
    void position_increment_changed();

private:
    double position_increment_ = 5;
};

// The factory-only modes: open loop and current, each with its own gain.
class FactoryControlModes : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString control_mode READ control_mode WRITE set_control_mode NOTIFY control_mode_changed)
    Q_PROPERTY(double velocity_value READ velocity_value WRITE set_velocity_value NOTIFY velocity_value_changed)
    Q_PROPERTY(double current_value READ current_value WRITE set_current_value NOTIFY current_value_changed)
    Q_PROPERTY(bool openloop_checked READ openloop_checked NOTIFY control_mode_changed)
    Q_PROPERTY(bool current_checked READ current_checked NOTIFY control_mode_changed)
public:
    using QObject::QObject;
    QString control_mode() const { return control_mode_; }
    void set_control_mode(const QString &mode);
    double velocity_value() const { return velocity_value_; }
    void set_velocity_value(double value);
    double current_value() const { return current_value_; }
    void set_current_value(double value);
    bool openloop_checked() const { return control_mode_ == QLatin1String("openloop"); }
    bool current_checked() const { return control_mode_ == QLatin1String("current"); }
    // The operator's check boxes: down chooses the mode, up gives it back ("None").
    Q_INVOKABLE void choose_openloop(bool down) { set_control_mode(down ? QStringLiteral("openloop") : QStringLiteral("None")); }
    Q_INVOKABLE void choose_current(bool down) { set_control_mode(down ? QStringLiteral("current") : QStringLiteral("None")); }
signals:
    void control_mode_changed();
    void velocity_value_changed();
    void current_value_changed();

private:
    QString control_mode_ = QStringLiteral("None");
    double velocity_value_ = 20;
    double current_value_ = 200;
};

// --- The panel ---

class HUD3DArmControlPanel : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(QObject *product READ product_object NOTIFY product_changed)
    Q_PROPERTY(QString product_name READ product_name NOTIFY product_changed)
    Q_PROPERTY(QStringList pos_preset_names READ pos_preset_names NOTIFY pos_preset_names_changed)
    Q_PROPERTY(QString control_mode READ control_mode WRITE set_control_mode NOTIFY control_mode_changed)
    Q_PROPERTY(bool initialised READ initialised NOTIFY initialised_changed)
    Q_PROPERTY(double velocity_value READ velocity_value WRITE set_velocity_value NOTIFY velocity_value_changed)
    Q_PROPERTY(double current_value READ current_value WRITE set_current_value NOTIFY current_value_changed)
    Q_PROPERTY(int torque_value READ torque_value NOTIFY torque_value_changed)
    Q_PROPERTY(int grip_value READ grip_value NOTIFY grip_value_changed)
    Q_PROPERTY(bool show_torque READ show_torque NOTIFY show_torque_changed)
    Q_PROPERTY(double position_increment READ position_increment WRITE set_position_increment NOTIFY position_increment_changed)
    Q_PROPERTY(double position_increment_max READ position_increment_max CONSTANT)
    Q_PROPERTY(bool factory_mode READ factory_mode NOTIFY factory_mode_changed)
    Q_PROPERTY(bool simulator_enabled READ simulator_enabled NOTIFY simulator_enabled_changed)
    // Which slider box the slider area shows: "velocity", "current" or "position".
    Q_PROPERTY(QString slider_box READ slider_box NOTIFY slider_box_changed)
    Q_PROPERTY(QObject *velocity_slider READ velocity_slider CONSTANT)
    Q_PROPERTY(QObject *current_slider READ current_slider CONSTANT)
    Q_PROPERTY(QObject *position_slider READ position_slider CONSTANT)
    Q_PROPERTY(QObject *factory_box READ factory_box CONSTANT)
    // The factory box is in the factory area.
    Q_PROPERTY(bool factory_box_shown READ factory_box_shown NOTIFY factory_box_shown_changed)
    // The three mode check boxes of the layout: "normal" or "down".
    Q_PROPERTY(QString velocity_check READ velocity_check NOTIFY checks_changed)
    Q_PROPERTY(QString position_check READ position_check NOTIFY checks_changed)
    Q_PROPERTY(QString kinematics_check READ kinematics_check NOTIFY checks_changed)
    Q_PROPERTY(QStringList kinematics_entries READ kinematics_entries CONSTANT)
    Q_PROPERTY(QString kinematics_text READ kinematics_text NOTIFY kinematics_text_changed)
    // What the panel tells the operator about its last write or refusal ("" when nothing).
    Q_PROPERTY(QString note READ note NOTIFY note_changed)

public:
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/HUD3DArmControlPanel.qml");
    // Where the panel goes in the main screen's control section; its side panels go after it.
    static constexpr int SECTION_INDEX = 0;
    static constexpr int SIDE_PANEL_INDEX = 1;
    static constexpr double KINEMATICS_SCALAR = 300.0;
    static constexpr double KINEMATICS_ROT_SCALAR = 0.5;
    // Velocity scale of a grabber's jaw: first line, second line.
    static constexpr double HS1_JAW_SCALE = 6.0;
    static constexpr double HS2_JAW_SCALE = 25.0;
    // Time-outs and periods, shortened by tests.
    static inline std::chrono::milliseconds reference_poll_period{500};
    static inline std::chrono::milliseconds factory_refresh_period{3000};

    // Made once by the application, which then fills the side-panel makers. Null: nothing made yet.
    static HUD3DArmControlPanel *instance;
    // The side panels' makers; an empty maker leaves that mode without its side panel.
    static inline std::function<std::unique_ptr<ControlPanelSide>()> make_kinematic_panel;
    static inline std::function<std::unique_ptr<WorkFrameSide>()> make_work_frame_panel;

    // `section`: where the panel and its side panels are placed (null: the panel is never placed).
    // `settings`: the global settings whose factory and simulator switches it follows (may be null).
    explicit HUD3DArmControlPanel(PanelSection *section, GlobalSettings *settings, QObject *parent = nullptr);
    ~HUD3DArmControlPanel() override;

    HSProduct *product() const { return product_; }
    QObject *product_object() const;
    QString product_name() const;
    QStringList pos_preset_names() const { return {names_[0], names_[1], names_[2], names_[3]}; }
    QString control_mode() const { return control_mode_; }
    void set_control_mode(const QString &mode);
    bool initialised() const { return initialised_; }
    double velocity_value() const { return velocity_value_; }
    void set_velocity_value(double value);
    double current_value() const { return current_value_; }
    void set_current_value(double value);
    int torque_value() const { return torque_value_; }
    int grip_value() const { return grip_value_; }
    int initial_torque_reference() const { return initial_torque_reference_; }
    int initial_grip_reference() const { return initial_grip_reference_; }
    bool show_torque() const { return show_torque_; }
    double position_increment() const { return position_increment_; }
    void set_position_increment(double value);
    double position_increment_max() const { return 15; }
    bool factory_mode() const { return factory_mode_; }
    bool simulator_enabled() const { return simulator_enabled_; }
    QString slider_box() const { return slider_box_; }
    VelocitySliderBox *velocity_slider() const { return velocity_slider_; }
    CurrentSliderBox *current_slider() const { return current_slider_; }
    PositionSliderBox *position_slider() const { return position_slider_; }
    FactoryControlModes *factory_box() const { return factory_box_; }
    bool factory_box_shown() const { return factory_box_shown_; }
    QString velocity_check() const { return checks_[VELOCITY_CHECK]; }
    QString position_check() const { return checks_[POSITION_CHECK]; }
    QString kinematics_check() const { return checks_[KINEMATICS_CHECK]; }
    QStringList kinematics_entries() const;
    QString kinematics_text() const { return kinematics_text_; }
    QString note() const { return note_; }
    QString last_active_control_mode() const { return last_active_control_mode_; }
    double last_direction() const { return last_direction_; }
    ControlPanelSide *kinematic_control_panel() const { return kinematic_panel_.get(); }
    WorkFrameSide *work_frame_control_panel() const { return work_frame_panel_.get(); }
    // Where the panel is placed (null when it has no section).
    PanelSection *section() const { return section_; }

    // --- The operator's controls (the layout file) ---
    Q_INVOKABLE void choose_velocity(bool down);
    Q_INVOKABLE void choose_position(bool down);
    Q_INVOKABLE void choose_kinematics(bool down);
    Q_INVOKABLE void update_from_kinematics_spinner(const QString &text);
    // Preset button `index` (0..3) pressed, released, or its press taken away.
    Q_INVOKABLE void pos_preset_go(int index);
    Q_INVOKABLE void send_velocity_zero_to_all_joint();
    // The torque slider and the grip control let go at `value` percent.
    Q_INVOKABLE void torque_release(double value);
    Q_INVOKABLE void grip_release(double value);

    // --- For the rest of the station ---
    // The 3D view settings switch the mode from outside (check boxes follow).
    void externally_set_control_mode(const QString &mode);
    // The joint-arrow callback and the three frame callbacks on the model of every arm.
    void create_arm_callbacks();
    // The work-frame panel let go of its ghost: drive in the work frame.
    void transition_to_work_controls();
    // The work-frame panel leaves the screen (with its gizmos) unless its frame is set.
    void remove_work_controls();
    // The arm control HUD button: placed in the control section, or taken out of it.
    void open_panel();
    void close_panel();

    // The arm model's callbacks (public for the models' slots and for tests).
    void control_command_callback(ProductArm &product, int device_id, double direction);
    void ik_control_command_callback(ProductArm &product, const std::array<double, 6> &input);

    // The limits, written with read-back; true when every joint took them. The shown value then
    // follows what the boards hold.
    QCoro::Task<bool> set_torque(double value);
    QCoro::Task<bool> set_grip(double value);
    // The global factory switch changed.
    void set_factory_mode(bool on);

    // One pass of the reference poll (what the timer runs).
    void request_init_torque_limits();
    bool reference_poll_running() const { return reference_timer_.isActive(); }

signals:
    void product_changed();
    void pos_preset_names_changed();
    void control_mode_changed();
    void initialised_changed();
    void velocity_value_changed();
    void current_value_changed();
    void torque_value_changed();
    void grip_value_changed();
    void show_torque_changed();
    void position_increment_changed();
    void factory_mode_changed();
    void simulator_enabled_changed();
    void slider_box_changed();
    void factory_box_shown_changed();
    void checks_changed();
    void kinematics_text_changed();
    void note_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    enum Check { VELOCITY_CHECK, POSITION_CHECK, KINEMATICS_CHECK, FACTORY_CURRENT_CHECK, FACTORY_OPENLOOP_CHECK, CHECK_COUNT };
    class Link;
    // A preset button held down: on which arm, and the master arm's stop hold it took.
    struct HeldPreset {
        QPointer<HSProduct> product;
        HoldSwitch::Hold master_arm_hold;
    };
    // What a held joint arrow started, so its release ends exactly that.
    struct HeldArrow {
        QString mode;
        double origin = 0;
    };

    void apply_mode_change();
    void set_slider_box(const QString &box);
    void set_checks(std::optional<Check> down);
    void show_arm_controls();
    void hide_all_arrows();
    void place_side(ControlPanelSide &side);
    void remove_side(ControlPanelSide *side);
    ControlPanelSide &kinematic_side();
    WorkFrameSide &work_frame_side();
    void set_product(HSProduct *product);
    void on_selected_device(HSProduct *product);
    void bind_product(HSProduct *product);
    void stop_product(HSProduct *product);
    void release_preset();
    void refresh_names();
    void refresh_torque();
    void refresh_grip();
    void set_torque_value(int value);
    void set_grip_value(int value);
    void set_note(const QString &note);
    void on_factory_box_mode();
    void refresh_factory_mode();
    void grip_reference_pass();
    void torque_reference_pass();

    QPointer<PanelSection> section_;
    QPointer<GlobalSettings> settings_;
    std::unique_ptr<Link> link_;
    QPointer<HSProduct> product_;
    ProductBoundController bound_;
    std::array<QString, 4> names_;
    QString control_mode_ = QStringLiteral("none");
    QString last_active_control_mode_ = QStringLiteral("velocity");
    bool initialised_ = false;
    double velocity_value_ = 50;
    double current_value_ = 200;
    int torque_value_ = 100;
    int grip_value_ = 100;
    int initial_torque_reference_ = -1;
    int initial_grip_reference_ = -1;
    bool show_torque_ = true;
    double position_increment_ = 5;
    bool factory_mode_ = false;
    bool simulator_enabled_ = false;
    double last_direction_ = 0;
    QString slider_box_ = QStringLiteral("velocity");
    bool factory_box_shown_ = false;
    std::array<QString, CHECK_COUNT> checks_;
    QString kinematics_text_ = QStringLiteral("Global");
    QString note_;
    VelocitySliderBox *velocity_slider_;
    CurrentSliderBox *current_slider_;
    PositionSliderBox *position_slider_;
    FactoryControlModes *factory_box_;
    std::unique_ptr<ControlPanelSide> kinematic_panel_;
    std::unique_ptr<WorkFrameSide> work_frame_panel_;
    std::optional<HeldPreset> held_preset_;
    std::map<std::pair<const HSProduct *, int>, HeldArrow> held_arrows_;
    // The panel sent a demand to its product since the last stop.
    bool driving_ = false;
    bool changing_mode_ = false;
    QTimer reference_timer_;
    QTimer factory_refresh_timer_;
    QPointer<SelectedDeviceManager> selection_;
    hc::CallbackToken selection_token_ = 0;
    // Dropped when a newer limit write starts, so an older one's outcome shows nothing.
    std::shared_ptr<int> torque_generation_ = std::make_shared<int>(0);
    std::shared_ptr<int> grip_generation_ = std::make_shared<int>(0);
    // The reference poll's limit reads still running (by board and kind).
    std::shared_ptr<std::set<std::pair<const Device *, bool>>> reads_in_flight_ =
        std::make_shared<std::set<std::pair<const Device *, bool>>>();
};
