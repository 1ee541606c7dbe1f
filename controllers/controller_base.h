#pragma once
// The input model the hand controllers share, and the mapping layer that turns input changes into
// demands on arms.
//
// A controller's device side (Controller) owns named inputs: buttons, triggers and stick axes. A
// front end (HCController) holds named ControllerMappings of twelve InputMappings each; an input
// mapping binds one or two inputs to one demand on one arm and hands values to the arm's latched
// control calls, whose control task sends them. Nothing here sends a packet itself.
//
// Stop rule: whatever takes an input away from a mapping that may be driving (a release, a
// disabled mapping, a rebound input, a changed target, a removed arm) first sends the stop for
// that mapping's demand, so no demand stays latched behind an input that is gone. Nothing here
// switches an arm's controls or sending on: a hold that the emergency stop took stays taken.
//
// Everything runs on the GUI thread; inputs change only there.
#include "HC_Core/async_tools.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Device;
class HSProduct;
class ProductArm;

namespace controller_base {

using Json = nlohmann::ordered_json;

// [deadband, exponent, not used, scale]. The third element is kept and shown but computes nothing.
using Gains = std::array<double, 4>;
inline constexpr Gains DEFAULT_GAINS{0.1, 1.0, 0.0, 1.0};

// The ranges the setup panel allows: deadband 0..1, exponent 0.5..5, scale 0..1. Gains from any
// source pass through here, so an edited file can never ask for more than a joint's limit.
Gains clamp_gains(const Gains &gains);
// Gains from a settings or defaults file: a list of four numbers, clamped; anything else gives
// `fallback` (and `ok` false).
Gains gains_from_json(const Json &value, const Gains &fallback, bool *ok = nullptr);

// Demand constants.
inline constexpr double RELATIVE_POSITION_STEP = 0.5235666666666666;
inline constexpr double OPENLOOP_LIMIT = 1.0;
inline constexpr double ROTATION_LIMIT = 0.7;

inline const QStringList DEMAND_TYPES{QStringLiteral("velocity"), QStringLiteral("position"),
                                      QStringLiteral("current"),  QStringLiteral("openloop"),
                                      QStringLiteral("pos preset"), QStringLiteral("global"),
                                      QStringLiteral("local"),    QStringLiteral("work")};
// Six-value layout of the Cartesian demands.
inline const QStringList CARTESIAN_AXES{QStringLiteral("x"),   QStringLiteral("y"),     QStringLiteral("z"),
                                        QStringLiteral("yaw"), QStringLiteral("pitch"), QStringLiteral("roll")};
// The choices offered for the Cartesian types (the work frame adds "set").
inline const QStringList CARTESIAN_AXIS_CHOICES{QStringLiteral("x"),    QStringLiteral("y"),
                                                QStringLiteral("z"),    QStringLiteral("roll"),
                                                QStringLiteral("pitch"), QStringLiteral("yaw")};
inline const QString WORK_FRAME_SET = QStringLiteral("set");

} // namespace controller_base

// --- Inputs -------------------------------------------------------------------------------------

class Input : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
public:
    explicit Input(QString name = QStringLiteral("Unnamed Input"), QObject *parent = nullptr);
    QString name() const { return name_; }
    // Pressed or deflected past its deadband.
    virtual bool active() const { return false; }
    // Sign 0 (a direction modifier) survives only for a pair of 3D-mouse buttons.
    virtual bool is_spacemouse_button() const { return false; }

private:
    QString name_;
};

class Button : public Input {
    Q_OBJECT
    Q_PROPERTY(bool state READ state WRITE set_state NOTIFY state_changed)
public:
    using Input::Input;
    bool state() const { return state_; }
    void set_state(bool state);
    bool active() const override { return state_; }

signals:
    void state_changed(bool state);

private:
    bool state_ = false;
};

// A button with an analogue value: pressed while |value| >= deadband. A value change is told
// before the state it causes, so a handler of the state sees the new value.
class PotentiometerInput : public Button {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE set_value NOTIFY value_changed)
    Q_PROPERTY(double deadband READ deadband WRITE set_deadband NOTIFY deadband_changed)
public:
    using Button::Button;
    double value() const { return value_; }
    // A value that is not a number counts as 0.
    void set_value(double value);
    double deadband() const { return deadband_; }
    void set_deadband(double deadband);
    bool active() const override { return state() || value_ != 0.0; }

signals:
    void value_changed(double value);
    void deadband_changed(double deadband);

private:
    void update_state();
    double value_ = 0.0;
    double deadband_ = 0.2;
};

// A stick or 3D-mouse axis, about -1..1.
class Joystick : public PotentiometerInput {
    Q_OBJECT
public:
    using PotentiometerInput::PotentiometerInput;
};

// An analogue trigger, 0..1.
class Trigger : public PotentiometerInput {
    Q_OBJECT
public:
    using PotentiometerInput::PotentiometerInput;
};

// --- Device side --------------------------------------------------------------------------------

class Controller : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connected_changed)
public:
    explicit Controller(QObject *parent = nullptr);
    ~Controller() override;

    static const std::vector<Controller *> &instances();

    // Input name to input; the inputs are the controller's children.
    std::map<QString, Input *> input_dict;
    // The inputs in the order the controller lists them.
    const std::vector<Input *> &inputs() const { return inputs_; }
    Input *input(const QString &name) const;

    bool connected() const { return connected_; }
    // Losing the device releases every input and zeroes every value first, so whatever a mapping
    // was driving is stopped by its own handlers.
    void set_connected(bool connected);
    // Every input released, every value 0.
    void release_all_inputs();

    // (input, new state) for every state change of any input.
    hc::CallbackRegistry<Input *, bool> on_input_state;

protected:
    // Takes the input (as a child) and follows its state.
    template <typename T>
    T *add_input(const QString &name)
    {
        auto *input = new T(name, this);
        register_input(input);
        return input;
    }

signals:
    void connected_changed(bool connected);

private:
    void register_input(Button *input);
    std::vector<Input *> inputs_;
    bool connected_ = false;
};

// One wait for the next state change of any input of a controller: records the first (input,
// state) and wakes the waiter. Bound to the controller only while waiting.
class ButtonWaiter {
public:
    using Event = std::pair<QPointer<Input>, bool>;
    explicit ButtonWaiter(Controller &controller);
    ~ButtonWaiter();
    ButtonWaiter(const ButtonWaiter &) = delete;
    ButtonWaiter &operator=(const ButtonWaiter &) = delete;

    // The first event, or nothing when cancelled (or the controller went away).
    QCoro::Task<std::optional<Event>> wait(hc::CancellationToken token = {});

private:
    void unbind();
    QPointer<Controller> controller_;
    hc::CallbackToken token_ = 0;
    hc::OneShotWaiter<Event> waiter_;
    QMetaObject::Connection destroyed_;
};

// --- The arm control panel's work frame, as the mappings see it ---------------------------------

class WorkFramePanel {
public:
    virtual ~WorkFramePanel() = default;
    virtual bool axis_set() const = 0;
    virtual void set_axis() = 0;
    virtual void reset_axis() = 0;
    // x, y, z, yaw, pitch, roll in -1..1; nothing keeps that component.
    virtual void move_axis_at_velocity(const std::vector<std::optional<double>> &values) = 0;
};

namespace work_frame_access {
// The control panel's work-frame panel, or null. Until a control panel installs a source there is
// none, and work-frame demands go straight to the arm.
WorkFramePanel *work_frame_control_panel();
void install(std::function<WorkFramePanel *()> source);
void uninstall();
} // namespace work_frame_access

// --- Mappings -----------------------------------------------------------------------------------

class ControllerMapping;
class HCController;

class InputMapping : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE set_enabled NOTIFY enabled_changed)
    Q_PROPERTY(QString demand_type_str READ demand_type_str WRITE set_demand_type_str NOTIFY changed)
    Q_PROPERTY(QString device_str READ device_str NOTIFY changed)
    Q_PROPERTY(QString axis_str READ axis_str WRITE set_axis_str NOTIFY changed)
    Q_PROPERTY(QStringList axis_values READ axis_values NOTIFY changed)
    Q_PROPERTY(double sign_1 READ sign_1 WRITE set_sign_1 NOTIFY changed)
    Q_PROPERTY(double sign_2 READ sign_2 WRITE set_sign_2 NOTIFY changed)
public:
    using Gains = controller_base::Gains;
    using Json = controller_base::Json;

    InputMapping(ControllerMapping *mapping, HCController *controller, QObject *parent = nullptr);
    ~InputMapping() override;

    // The response curve: 0 within the deadband, else sign × ((|v| − deadband)/(1 − deadband))^exponent
    // × scale. The input counts as −1..1 and the gains are clamped, so the result never exceeds
    // the scale and is never infinite or NaN.
    static double calculate_output_val(double value, const Gains &gains);

    bool enabled() const { return enabled_; }
    // Switching off sends the stop for the mapping's demand.
    void set_enabled(bool enabled);

    QString demand_type_str() const { return demand_type_str_; }
    void set_demand_type_str(const QString &type);
    QString device_str() const { return device_str_; }
    QString axis_str() const { return axis_str_; }
    void set_axis_str(const QString &axis);
    QStringList axis_values() const { return axis_values_; }
    void update_axis_values();

    double sign_1() const { return signs_[0]; }
    double sign_2() const { return signs_[1]; }
    void set_sign_1(double sign) { set_sign(0, sign); }
    void set_sign_2(double sign) { set_sign(1, sign); }

    Input *input_1() const { return inputs_[0].input; }
    Input *input_2() const { return inputs_[1].input; }
    void set_input_1(Input *input) { bind_input(0, input); }
    void set_input_2(Input *input) { bind_input(1, input); }

    std::optional<int> axis_index() const { return axis_index_; }
    std::optional<int> preset_index() const { return preset_index_; }
    void set_axis_index(std::optional<int> index);
    void set_preset_index(std::optional<int> index) { preset_index_ = index; }

    Gains vel_gains = controller_base::DEFAULT_GAINS;
    Gains km_trans_gains = controller_base::DEFAULT_GAINS;
    Gains km_rot_gains = controller_base::DEFAULT_GAINS;

    ProductArm *product() const;
    // Unbinds the old arm's name, binds the new one and recomputes the axis choices.
    void set_product(ProductArm *product);
    // The board the demand goes to, or null.
    Device *device() const;
    // For the axis "set": sets the work-frame panel's axis, or resets it when set.
    void toggle_workframe();

    ControllerMapping *mapping() const { return mapping_; }
    HCController *controller() const { return controller_; }

    Json save() const;
    void load(const Json &object);

    // The velocity uid of an input slot (0 or 1) of this mapping.
    int velocity_uid(int slot) const { return uid_base_ + slot; }

signals:
    void enabled_changed(bool enabled);
    void changed();

private:
    struct Bound {
        QPointer<Input> input;
        QMetaObject::Connection state;
        QMetaObject::Connection value;
    };

    void set_sign(int slot, double sign);
    void bind_input(int slot, Input *input);
    void on_state(int slot, bool state);
    void on_value(int slot, double value);
    // Sends the stop for the current demand type to the current target (nothing without one).
    void send_stop();
    // Before anything that changes where the demand goes: an enabled mapping stops its target.
    void stop_before_change();
    void forget_product();

    double direction_sign(int slot) const;
    void send_velocity(int slot, double value, double sign);
    void send_scaled(int packet_id, double limit, double value, double sign);
    void send_step(double value, double sign);
    void send_cartesian(double value, double sign);
    void go_to_preset();
    void stop_every_joint();
    ProductArm *live_product() const;
    double velocity_limit(Device &joint) const;
    double current_limit(Device &joint) const;
    double translation_limit() const;

    ControllerMapping *mapping_;
    HCController *controller_;
    bool enabled_ = false;
    QString demand_type_str_;
    QString device_str_;
    QString axis_str_;
    QStringList axis_values_;
    std::array<double, 2> signs_{1.0, -1.0};
    std::array<Bound, 2> inputs_;
    std::optional<int> axis_index_;
    std::optional<int> preset_index_;
    QPointer<ProductArm> product_;
    hc::CallbackToken name_token_ = 0;
    hc::CallbackToken removal_token_ = 0;
    int uid_base_;
};

class ControllerMapping : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE set_name NOTIFY name_changed)
    Q_PROPERTY(bool saved READ saved WRITE set_saved NOTIFY saved_changed)
    Q_PROPERTY(bool enabled READ enabled WRITE set_enabled NOTIFY enabled_changed)
public:
    using Json = controller_base::Json;
    static constexpr int INPUT_MAPPING_COUNT = 12;

    explicit ControllerMapping(HCController *controller, QString name = {}, QObject *parent = nullptr);

    QString name() const { return name_; }
    void set_name(const QString &name);
    bool saved() const { return saved_; }
    void set_saved(bool saved);
    bool enabled() const { return enabled_; }
    // Sets every input mapping (switching off sends their stops).
    void set_enabled(bool enabled);

    const std::array<InputMapping *, INPUT_MAPPING_COUNT> &input_mappings() const { return input_mappings_; }
    InputMapping *input_mapping(int index) const { return input_mappings_.at(size_t(index)); }

    Json save() const;
    void save_to_cache();
    // Name and input mappings (pairwise: a shorter list leaves the other slots as they were);
    // the object becomes the cache. False when the object lacked its name or input mappings.
    bool load(const Json &object);
    const std::optional<Json> &cache() const { return cache_; }

    // The three gain lists to every input mapping.
    void set_gains(const controller_base::Gains &vel, const controller_base::Gains &trans,
                   const controller_base::Gains &rot);

signals:
    void name_changed();
    void saved_changed();
    void enabled_changed();

private:
    QString name_;
    bool saved_ = false;
    bool enabled_ = false;
    std::array<InputMapping *, INPUT_MAPPING_COUNT> input_mappings_{};
    std::optional<Json> cache_;
};

class HCController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE set_enabled NOTIFY enabled_changed)
public:
    using Gains = controller_base::Gains;
    using Json = controller_base::Json;

    explicit HCController(QString name = QStringLiteral("Controller"), QObject *parent = nullptr);
    ~HCController() override;

    static const std::vector<HCController *> &instances();
    // Every input mapping of every controller that drives `old` drives `replacement` instead (no
    // arm when it is null): a product whose type changed is a new object. Call it before the old
    // product removes itself.
    static void replace_product(const HSProduct *old, ProductArm *replacement);

    QString name;
    Controller *controller() const { return controller_.get(); }

    // Default mappings first, then the user's.
    const std::vector<ControllerMapping *> &mappings() const { return mappings_; }
    const std::vector<ControllerMapping *> &default_mappings() const { return default_mappings_; }
    bool is_default(const ControllerMapping *mapping) const;

    const Gains &pos_vel_control_gains() const { return gains_[0]; }
    const Gains &kinematic_translate_gains() const { return gains_[1]; }
    const Gains &kinematic_rotate_gains() const { return gains_[2]; }
    // Clamped, then handed to every input mapping of every mapping.
    void set_pos_vel_control_gains(const Gains &gains) { set_gains(0, gains); }
    void set_kinematic_translate_gains(const Gains &gains) { set_gains(1, gains); }
    void set_kinematic_rotate_gains(const Gains &gains) { set_gains(2, gains); }

    ControllerMapping *current_mapping() const { return current_mapping_; }
    virtual void set_current_mapping(ControllerMapping *mapping);
    ControllerMapping *current_edit_mapping() const { return current_edit_mapping_; }
    void set_current_edit_mapping(ControllerMapping *mapping);

    bool enabled() const { return enabled_; }
    virtual void set_enabled(bool enabled);

    ControllerMapping *get_mapping_from_name(const QString &name) const;
    Input *get_button_from_name(const QString &name) const;

    // The next input pressed (released); nothing when cancelled.
    QCoro::Task<Input *> next_button_press(hc::CancellationToken token = {});
    QCoro::Task<Input *> next_button_release(hc::CancellationToken token = {});

    void disable_all_mappings();

    virtual Json save() const;
    virtual void load(const Json &object);

    virtual void save_to_file();
    virtual void load_default_mappings();
    virtual void load_from_file();
    virtual void save_new_mapping(const QString &name, const Json &object, const std::optional<QString> &replaces);
    virtual void delete_mapping(const QString &name);

signals:
    void mappings_changed();
    void gains_changed();
    void current_mapping_changed();
    void current_edit_mapping_changed();
    void enabled_changed(bool enabled);

protected:
    void set_device_side(std::unique_ptr<Controller> controller);
    // A new mapping owned by this controller, with the controller's gains.
    ControllerMapping *make_mapping(const QString &name = {});
    // Replaces the lists; mappings in neither list are disabled and deleted.
    void replace_mappings(std::vector<ControllerMapping *> defaults, std::vector<ControllerMapping *> mappings);
    void append_mapping(ControllerMapping *mapping);
    // Takes the mapping out of `mappings` (disabled) and deletes it.
    void remove_mapping(ControllerMapping *mapping);
    // The settings file of that name in the settings folder. Failures are logged, never thrown;
    // a file that holds no object is kept aside and changes nothing.
    void save_settings_file(const char *file_name);
    void load_settings_file(const char *file_name);
    // `path`, or when it is empty the file of that name in the program's controllers folder.
    static QString defaults_file(const QString &path, const char *file_name);
    // A mapping loaded from `object`, given `name`, cached and appended to the user's mappings.
    ControllerMapping *add_new_mapping(const QString &name, const Json &object);
    // Reads a defaults file: an array of mapping objects; nothing (with an error logged) when it
    // is missing or broken.
    std::vector<ControllerMapping *> read_default_mappings(const QString &path);

private:
    void set_gains(int which, const Gains &gains);
    QCoro::Task<Input *> next_button(bool pressed, hc::CancellationToken token);

    std::unique_ptr<Controller> controller_;
    std::vector<std::unique_ptr<ControllerMapping>> owned_;
    std::vector<ControllerMapping *> mappings_;
    std::vector<ControllerMapping *> default_mappings_;
    std::array<Gains, 3> gains_{controller_base::DEFAULT_GAINS, controller_base::DEFAULT_GAINS,
                                controller_base::DEFAULT_GAINS};
    QPointer<ControllerMapping> current_mapping_;
    QPointer<ControllerMapping> current_edit_mapping_;
    bool enabled_ = true;
};
