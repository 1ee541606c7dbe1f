/*
 * Turns button and stick changes on a controller into commands for an arm. A change signal from a
 * bound input reaches its InputMapping, which shapes the value with the gains, multiplies it by a
 * sign and a limit and sends it to the arm, but only while the mapping is enabled. Anything that
 * alters what a mapping drives first sends a stop to the old target, so the stop must come before
 * the fields change. HCController owns the mappings and the device side, shares its three gain
 * sets with the mappings and reads and writes them all as JSON.
 */
#include "controllers/controller_base.h"
#include "HC_Core/save_failures.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/loadsave.h"
#include "HC_Core/qt_format.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "products/product_removal.h"
#include "products/product_velto.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace controller_base {

namespace {
// An infinite value gets the fallback, not the nearest bound, and NaN must be caught here because
// std::clamp cannot order it.
double clamped(double v, double lo, double hi, double fallback)
{
    if (!std::isfinite(v))
        return fallback;
    return std::clamp(v, lo, hi);
}
} // namespace

// Only the first, second and fourth gains have a range; the third is merely kept finite, and
// calculate_output_val does not use it. For example {2, 0.1, 7, 0.5} becomes {1, 0.5, 7, 0.5}.
Gains clamp_gains(const Gains &g)
{
    return {clamped(g[0], 0.0, 1.0, DEFAULT_GAINS[0]), clamped(g[1], 0.5, 5.0, DEFAULT_GAINS[1]),
            std::isfinite(g[2]) ? g[2] : DEFAULT_GAINS[2], clamped(g[3], 0.0, 1.0, DEFAULT_GAINS[3])};
}

// All or nothing: a wrong length or a single entry that is no number returns the fallback as it
// is, with *ok false. Numbers out of range still count as success, because they are clamped at the
// end. `ok` may be null.
Gains gains_from_json(const Json &value, const Gains &fallback, bool *ok)
{
    if (ok)
        *ok = false;
    if (!value.is_array() || value.size() != 4)
        return fallback;
    Gains out{};
    for (size_t k = 0; k < 4; ++k) {
        if (!value[k].is_number())
            return fallback;
        out[k] = value[k].get<double>();
    }
    if (ok)
        *ok = true;
    return clamp_gains(out);
}

} // namespace controller_base

using namespace controller_base;

namespace {
const std::shared_ptr<spdlog::logger> &log()
{
    static const auto logger = getLogger("controllers.controller_base");
    return logger;
}

constexpr int pid(PacketID p) { return int(p); }

// These texts are also what the settings hold as "demand_type_str", so changing one would leave
// saved mappings of that type matching nothing.
const QString VELOCITY_TYPE = QStringLiteral("velocity");
const QString POSITION_TYPE = QStringLiteral("position");
const QString CURRENT_TYPE = QStringLiteral("current");
const QString OPENLOOP_TYPE = QStringLiteral("openloop");
const QString PRESET_TYPE = QStringLiteral("pos preset");
const QString GLOBAL_TYPE = QStringLiteral("global");
const QString LOCAL_TYPE = QStringLiteral("local");
const QString WORK_TYPE = QStringLiteral("work");

bool is_joint_type(const QString &t)
{
    return t == VELOCITY_TYPE || t == POSITION_TYPE || t == CURRENT_TYPE || t == OPENLOOP_TYPE;
}
bool is_cartesian_type(const QString &t) { return t == GLOBAL_TYPE || t == LOCAL_TYPE || t == WORK_TYPE; }

// Whatever is neither local nor work counts as global, so callers make sure first that the type is
// a cartesian one.
int cartesian_packet(const QString &t)
{
    if (t == LOCAL_TYPE)
        return pid(PacketID::KM_END_VEL_LOCAL);
    if (t == WORK_TYPE)
        return pid(PacketID::KM_END_VEL_WORK);
    return pid(PacketID::KM_END_VEL);
}

bool is_line(const ProductArm &arm, const ProductClass &line) { return arm.product_class().is_subclass_of(line); }
bool first_line(const ProductArm &arm) { return is_line(arm, ProductVeltoArm::static_class()); }
bool second_line(const ProductArm &arm) { return is_line(arm, ProductMorvicArm::static_class()); }

// A missing key quietly gives the fallback, since older or partial settings are normal; a value of
// the wrong type is logged as well.
QString text_or(const Json &object, const char *key, const QString &fallback)
{
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_string()) {
        log()->warn("\"{}\" is not a text: {}; using \"{}\"", key, it->dump(), fallback);
        return fallback;
    }
    return QString::fromStdString(it->get<std::string>());
}

// Accepts exactly 1, -1 and 0, so 0.5 is logged and replaced by the fallback. 0 is a real setting:
// it marks the slot as a direction modifier, see direction_sign.
double sign_or(const Json &object, const char *key, double fallback)
{
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (!it->is_number()) {
        log()->warn("\"{}\" is not a number: {}; using {}", key, it->dump(), fallback);
        return fallback;
    }
    const double v = it->get<double>();
    if (v == 1.0 || v == -1.0 || v == 0.0)
        return v;
    log()->warn("\"{}\" is no sign: {}; using {}", key, it->dump(), fallback);
    return fallback;
}

// A missing key and null both mean "no index" and are not logged. A number such as 2.0 is refused,
// because the JSON library holds it as a floating-point value.
std::optional<int> index_or_none(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer()) {
        log()->warn("\"{}\" is not a whole number: {}", key, it->dump());
        return std::nullopt;
    }
    return it->get<int>();
}

// A joint's limit read runs once at a time per joint and kind: a stick moving every millisecond
// must not queue a read per value.
std::set<std::pair<const Device *, bool>> &reads_in_flight()
{
    // The device pointer serves only as a key and is never dereferenced, so an entry may outlast
    // its device.
    static std::set<std::pair<const Device *, bool>> reads;
    return reads;
}

// Runs detached: start_limit_read drops the task and the coroutine carries on by itself. The
// QPointer covers a device that is already gone, and errors are caught here because no caller
// awaits them.
QCoro::Task<> read_limits(QPointer<Device> device, bool velocity)
{
    // Taken before the first suspension, so that the erase at the end finds the same entry even if
    // the device has been destroyed and the QPointer has turned null.
    const std::pair<const Device *, bool> key{device.data(), velocity};
    try {
        if (Joint *joint = device ? device->capability<Joint>() : nullptr) {
            if (velocity)
                co_await joint->get_velocity_limits();
            else
                co_await joint->get_current_limits();
        }
    } catch (const std::exception &e) {
        log()->warn("Reading a joint's limits failed: {}", e.what());
    }
    // Reached after a failure too; otherwise this joint's limits could never be requested again.
    reads_in_flight().erase(key);
}

// The insert fails while a read for the same joint and kind is running, and the call then does
// nothing. Callers use a default meanwhile and look at the joint's limit again with the next
// value.
void start_limit_read(Device &device, bool velocity)
{
    if (!reads_in_flight().insert({&device, velocity}).second)
        return;
    log()->info("Joint limits not found");
    read_limits(QPointer<Device>(&device), velocity);
}

int next_uid_base()
{
    // Two uids per input mapping (one per input slot), far from the panel's own small uids.
    static int next = 1 << 20;
    // The first mapping gets 1048578 and the next 1048580, which leaves 1048579 for the first
    // one's second slot.
    next += 2;
    return next;
}

WorkFramePanel *no_panel() { return nullptr; }
// Kept inside a function so that it exists on first use, whatever the order in which static
// objects are set up.
std::function<WorkFramePanel *()> &panel_source()
{
    static std::function<WorkFramePanel *()> source = no_panel;
    return source;
}
} // namespace

// --- Work-frame access ----------------------------------------------------------------------------

namespace work_frame_access {
// An empty source counts as no panel, since calling an empty std::function would throw. Callers
// must be ready for null.
WorkFramePanel *work_frame_control_panel() { return panel_source() ? panel_source()() : nullptr; }
void install(std::function<WorkFramePanel *()> source) { panel_source() = std::move(source); }
void uninstall() { panel_source() = no_panel; }
} // namespace work_frame_access

// --- Inputs ---------------------------------------------------------------------------------------

Input::Input(QString name, QObject *parent) : QObject(parent), name_(std::move(name)) {}

// Signals only real changes, so listeners see one press and one release. The state is stored
// before the signal because direction_sign reads it from within a listener.
void Button::set_state(bool state)
{
    if (state == state_)
        return;
    state_ = state;
    emit state_changed(state);
}

void PotentiometerInput::set_value(double value)
{
    // Besides keeping a bad reading away from the arm, this matters for the comparison below: NaN
    // never equals itself and would be signalled on every call.
    if (!std::isfinite(value))
        value = 0.0;
    if (value == value_)
        return;
    value_ = value;
    emit value_changed(value);
    // Comes after value_changed, so whoever reacts to the state already finds the new value.
    update_state();
}

// The state can flip without the stick moving: at a value of 0.3, raising the deadband from 0.2 to
// 0.5 releases the input.
void PotentiometerInput::set_deadband(double deadband)
{
    if (!std::isfinite(deadband) || deadband == deadband_)
        return;
    deadband_ = deadband;
    emit deadband_changed(deadband);
    update_state();
}

// Both directions count, and a value exactly on the deadband is already active: with a deadband of
// 0.2, -0.2 is on and 0.1 is off.
void PotentiometerInput::update_state() { set_state(std::abs(value_) >= deadband_); }

// --- Controller -----------------------------------------------------------------------------------

namespace {
// Holds plain pointers and owns nothing; the constructor and the destructor keep it in step with
// the controllers that exist.
std::vector<Controller *> &controller_list()
{
    static std::vector<Controller *> list;
    return list;
}
std::vector<HCController *> &front_end_list()
{
    static std::vector<HCController *> list;
    return list;
}
} // namespace

Controller::Controller(QObject *parent) : QObject(parent) { controller_list().push_back(this); }

Controller::~Controller() { std::erase(controller_list(), this); }

const std::vector<Controller *> &Controller::instances() { return controller_list(); }

Input *Controller::input(const QString &name) const
{
    const auto it = input_dict.find(name);
    return it == input_dict.end() ? nullptr : it->second;
}

// Every input's state changes come together in on_input_state, which is what ButtonWaiter listens
// to. With two inputs of one name, the later one is found by name while both stay in the list that
// is released.
void Controller::register_input(Button *input)
{
    inputs_.push_back(input);
    input_dict[input->name()] = input;
    connect(input, &Button::state_changed, this, [this, input](bool state) { on_input_state.dispatch(input, state); });
}

// The value goes to zero first, so mappings that follow the stick send a zero demand. The second
// cast matches a potentiometer as well, whose state has to go off even if its value was already 0.
void Controller::release_all_inputs()
{
    for (Input *input : inputs_) {
        if (auto *pot = qobject_cast<PotentiometerInput *>(input))
            pot->set_value(0.0);
        if (auto *button = qobject_cast<Button *>(input))
            button->set_state(false);
    }
}

void Controller::set_connected(bool connected)
{
    // Done before the comparison, so a repeated disconnect also releases whatever is still held,
    // and before connected_changed, so listeners find the inputs at rest.
    if (!connected)
        release_all_inputs();
    if (connected == connected_)
        return;
    connected_ = connected;
    emit connected_changed(connected);
}

// --- ButtonWaiter ---------------------------------------------------------------------------------

ButtonWaiter::ButtonWaiter(Controller &controller) : controller_(&controller)
{
    // The callbacks hold copies, and a result set through one copy is what wait() receives through
    // its own.
    auto waiter = waiter_;
    // The first state change of any input, press or release, ends the wait; unbinding then keeps
    // later changes from being reported.
    token_ = controller.on_input_state.add([this, waiter](Input *input, bool state) mutable {
        waiter.set({QPointer<Input>(input), state});
        unbind();
    });
    // A controller that goes away ends the wait with nothing.
    destroyed_ = QObject::connect(&controller, &QObject::destroyed, [waiter]() mutable { waiter.set({nullptr, false}); });
}

// A waiter given up before any event must not leave a callback behind that points to it.
ButtonWaiter::~ButtonWaiter() { unbind(); }

// May run more than once, after the event and again on destruction; a token of 0 means there is
// nothing left to remove.
void ButtonWaiter::unbind()
{
    QObject::disconnect(destroyed_);
    if (controller_ && token_)
        controller_->on_input_state.remove(token_);
    token_ = 0;
}

QCoro::Task<std::optional<ButtonWaiter::Event>> ButtonWaiter::wait(hc::CancellationToken token)
{
    auto waiter = waiter_;
    auto event = co_await waiter.wait(hc::WAIT_FOREVER, token);
    // An empty event is a cancelled wait. An event without an input means that the controller, or
    // the input itself, was destroyed before this resumed. All of them give nothing.
    if (!event || !event->first)
        co_return std::nullopt;
    co_return event;
}

// --- InputMapping ---------------------------------------------------------------------------------

InputMapping::InputMapping(ControllerMapping *mapping, HCController *controller, QObject *parent)
    : QObject(parent), mapping_(mapping), controller_(controller), uid_base_(next_uid_base())
{
    // Hears of every product that is removed, so the address is compared first, with both sides as
    // HSProduct pointers.
    removal_token_ = product_removal::add_listener([this](HSProduct *removed) {
        if (product_ && static_cast<HSProduct *>(product_.data()) == removed)
            forget_product();
    });
}

// The stop goes out while the product, type and axis are still set, because send_stop needs all
// three to find its target.
InputMapping::~InputMapping()
{
    product_removal::remove_listener(removal_token_);
    if (enabled_)
        send_stop();
    // The arm can outlive this mapping, and its name callback holds `this`.
    if (product_ && name_token_)
        product_->name.unbind(name_token_);
    for (auto &bound : inputs_) {
        QObject::disconnect(bound.state);
        QObject::disconnect(bound.value);
    }
}

// Outside the deadband the remaining travel is stretched to 0..1, raised to the second gain and
// scaled by the fourth. With gains {0.2, 2, 0, 0.5} a value of -0.6 gives (0.6 - 0.2) / 0.8 = 0.5,
// squared 0.25, scaled 0.125, so -0.125. Full travel always gives the fourth gain.
double InputMapping::calculate_output_val(double value, const Gains &raw)
{
    if (!std::isfinite(value))
        return 0.0;
    const Gains g = clamp_gains(raw);
    const double deadband = g[0];
    const double magnitude = std::min(std::abs(value), 1.0);
    // This also keeps the base of the power above zero and the divisor away from zero.
    if (magnitude <= deadband || deadband >= 1.0)
        return 0.0;
    const double sign = value > 0 ? 1.0 : -1.0;
    const double out = sign * std::pow((magnitude - deadband) / (1.0 - deadband), g[1]) * g[3];
    return std::isfinite(out) ? out : 0.0;
}

ProductArm *InputMapping::product() const { return live_product(); }

// An arm already marked as removed counts as none even while the object exists. Everything that
// sends goes through here, so such an arm gets no more commands.
ProductArm *InputMapping::live_product() const
{
    if (!product_ || product_->removed())
        return nullptr;
    return product_.data();
}

// Clears the fields directly instead of calling set_product, which would begin by sending a stop.
void InputMapping::forget_product()
{
    // The arm is leaving: nothing more is called on it.
    if (product_ && name_token_)
        product_->name.unbind(name_token_);
    name_token_ = 0;
    product_ = nullptr;
    device_str_.clear();
    axis_index_.reset();
    preset_index_.reset();
    update_axis_values();
    emit changed();
}

// An arm that is being removed is treated as no arm. The axis index is left alone, which lets
// update_axis_values carry the choice over to the joint at the same place on the new arm.
void InputMapping::set_product(ProductArm *product)
{
    if (product && product->removed())
        product = nullptr;
    if (product == product_.data())
        return;
    // Must come before product_ changes: the stop is meant for the arm that is driven now.
    stop_before_change();
    if (product_ && name_token_)
        product_->name.unbind(name_token_);
    name_token_ = 0;
    product_ = product;
    device_str_ = product ? product->name.get().value_or(QString()) : QString();
    if (product) {
        // Follows a rename, because device_str_ is what the settings store and what load()
        // searches by.
        name_token_ = product->name.bind([this] {
            if (product_)
                device_str_ = product_->name.get().value_or(QString());
            emit changed();
        });
    }
    update_axis_values();
    emit changed();
}

void InputMapping::set_demand_type_str(const QString &type)
{
    if (type == demand_type_str_)
        return;
    // The stop packet depends on the type, so it has to be sent while the old type is still set.
    stop_before_change();
    demand_type_str_ = type;
    update_axis_values();
    emit changed();
}

// Rebuilds the choices for the current type and arm, then checks that the chosen axis is still
// among them. It must run again after a change of either.
void InputMapping::update_axis_values()
{
    const QString &t = demand_type_str_;
    ProductArm *arm = live_product();
    QStringList values;
    bool keep_unknown = false;
    if (is_joint_type(t)) {
        if (arm)
            for (Device *joint : arm->joints_list())
                values << joint->name;
    } else if (t == PRESET_TYPE) {
        // Preset names can be unknown at this time, so a choice missing from the list is kept
        // rather than lost.
        keep_unknown = true;
        PosPresetNameDevice *names = nullptr;
        if (arm && arm->pos_preset_name_device())
            names = arm->pos_preset_name_device()->capability<PosPresetNameDevice>();
        for (int k = 0; k < 4; ++k) {
            std::optional<QString> known;
            if (names)
                known = names->pos_preset_names[size_t(k)].get();
            // Unnamed presets count from 0, so the placeholders run from "Preset 0" to "Preset 3".
            values << (known ? *known : QStringLiteral("Preset %1").arg(k));
        }
    } else if (t == GLOBAL_TYPE || t == LOCAL_TYPE) {
        values = CARTESIAN_AXIS_CHOICES;
    } else if (t == WORK_TYPE) {
        values = CARTESIAN_AXIS_CHOICES;
        values << WORK_FRAME_SET;
    }
    axis_values_ = values;
    // A joint that is no longer found by name is taken by its index: with index 2, the third
    // joint's name is chosen. Without a usable index the choice is cleared.
    if (!axis_values_.contains(axis_str_) && !keep_unknown) {
        if (is_joint_type(t) && axis_index_ && *axis_index_ >= 0 && *axis_index_ < axis_values_.size())
            axis_str_ = axis_values_.at(*axis_index_);
        else
            axis_str_.clear();
    }
    emit changed();
}

// Works out the joint or preset index from the text, so the type and the arm have to be set first.
// The indexes are renewed even for the same text, since it may now belong to another arm. An
// unknown text leaves both empty, and joint commands then find no device.
void InputMapping::set_axis_str(const QString &axis)
{
    if (axis != axis_str_)
        stop_before_change();
    axis_str_ = axis;
    std::optional<int> axis_index;
    std::optional<int> preset_index;
    if (ProductArm *arm = live_product()) {
        if (is_joint_type(demand_type_str_)) {
            const auto &joints = arm->joints_list();
            for (size_t k = 0; k < joints.size(); ++k)
                if (joints[k]->name == axis) {
                    // If two joints share a name, the first one is taken.
                    axis_index = int(k);
                    break;
                }
        } else if (demand_type_str_ == PRESET_TYPE) {
            const auto k = axis_values_.indexOf(axis);
            if (k >= 0)
                preset_index = int(k);
        }
    }
    axis_index_ = axis_index;
    preset_index_ = preset_index;
    emit changed();
}

// Sets the index alone, without touching the axis text or signalling a change. load() uses it to
// put the saved index in place of the one found by name.
void InputMapping::set_axis_index(std::optional<int> index)
{
    if (index != axis_index_)
        stop_before_change();
    axis_index_ = index;
}

// `slot` must be 0 or 1; it is used as an index unchecked, as in the other slot methods.
void InputMapping::set_sign(int slot, double sign)
{
    if (signs_[size_t(slot)] == sign)
        return;
    stop_before_change();
    signs_[size_t(slot)] = sign;
    emit changed();
}

// A null input leaves the slot empty.
void InputMapping::bind_input(int slot, Input *input)
{
    Bound &bound = inputs_[size_t(slot)];
    if (bound.input == input)
        return;
    // The old input may be held: what it drives stops before it goes.
    if (enabled_ && bound.input && bound.input->active())
        send_stop();
    QObject::disconnect(bound.state);
    QObject::disconnect(bound.value);
    // Forgets the old connections, which have just been cut; an input of neither kind below then
    // leaves none.
    bound = Bound{};
    bound.input = input;
    if (auto *button = qobject_cast<Button *>(input))
        bound.state = connect(button, &Button::state_changed, this, [this, slot](bool state) { on_state(slot, state); });
    // A potentiometer matches the button cast too and so gets both connections; on_state and
    // on_value share out which of the two drives the arm.
    if (auto *pot = qobject_cast<PotentiometerInput *>(input))
        bound.value = connect(pot, &PotentiometerInput::value_changed, this, [this, slot](double v) { on_value(slot, v); });
    // Any sign of 0 becomes -1 here, which is why load() binds the inputs first and sets the signs
    // afterwards.
    if (slot == 0) {
        // Sign 0 (a direction modifier) is kept only for a pair of 3D-mouse buttons.
        const bool spacemouse_pair = inputs_[0].input && inputs_[1].input &&
                                     inputs_[0].input->is_spacemouse_button() &&
                                     inputs_[1].input->is_spacemouse_button();
        if (!spacemouse_pair)
            for (double &s : signs_)
                if (s == 0.0)
                    s = -1.0;
    }
    emit changed();
}

// Enabling sends nothing: an input already held takes effect at its next change.
void InputMapping::set_enabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    // The flag is already off here, so no input can start a new demand after the stop. send_stop
    // itself does not look at the flag.
    if (!enabled)
        send_stop();
    emit enabled_changed(enabled);
}

// Call this before changing a field that send_stop reads, or the stop reaches the new target while
// the old one keeps moving.
void InputMapping::stop_before_change()
{
    if (enabled_)
        send_stop();
}

// The joint is chosen by index, not by name. Null covers a missing arm, an index out of range, an
// arm without kinematics and the preset type, which has no single device.
Device *InputMapping::device() const
{
    ProductArm *arm = live_product();
    if (!arm)
        return nullptr;
    if (is_joint_type(demand_type_str_)) {
        const auto &joints = arm->joints_list();
        if (axis_index_ && *axis_index_ >= 0 && size_t(*axis_index_) < joints.size())
            return joints[size_t(*axis_index_)];
        return nullptr;
    }
    if (is_cartesian_type(demand_type_str_) && arm->kinematics())
        return &arm->kinematics()->get_kinematics_base();
    return nullptr;
}

void InputMapping::toggle_workframe()
{
    WorkFramePanel *panel = work_frame_access::work_frame_control_panel();
    if (!panel)
        return;
    // Each press alternates: a frame that is set is opened for editing, and one being edited is
    // set.
    if (panel->axis_set())
        panel->reset_axis();
    else
        panel->set_axis();
}

// --- Reaction to inputs ---

double InputMapping::direction_sign(int slot) const
{
    // With two real signs each slot has its own direction. If one sign is 0, the other one is used
    // by both slots and turned round by the opposite button: with signs {1, 0}, either button
    // pressed alone gives -1, and pressed while the other is held it gives +1.
    const double own = signs_[size_t(slot)];
    const double other_sign = signs_[size_t(1 - slot)];
    if (own != 0.0 && other_sign != 0.0)
        return own;
    const double drive = own != 0.0 ? own : other_sign;
    // Two modifiers have no direction to modify; on_state then sends nothing.
    if (drive == 0.0)
        return 0.0;
    Input *other = inputs_[size_t(1 - slot)].input;
    auto *other_button = qobject_cast<Button *>(other);
    return other_button && other_button->state() ? drive : -drive;
}

// Handles presses and releases, with a button counting as full travel. For most types a
// potentiometer is ignored here because on_value follows it; otherwise leaving the deadband would
// make it jump to full demand.
void InputMapping::on_state(int slot, bool state)
{
    if (!enabled_)
        return;
    auto *input = inputs_[size_t(slot)].input.data();
    const bool pot = qobject_cast<PotentiometerInput *>(input) != nullptr;
    const double sign = signs_[size_t(slot)];
    const QString &t = demand_type_str_;
    if (t == VELOCITY_TYPE) {
        if (pot)
            return;
        const double s = direction_sign(slot);
        if (s == 0.0)
            return;
        // Each slot sends under its own uid, so the other slot's demand has to be set to zero
        // separately before this one's is sent.
        send_velocity(1 - slot, 0.0, s);
        send_velocity(slot, state ? 1.0 : 0.0, s);
    } else if (t == POSITION_TYPE) {
        // Each press makes one step; the release has nothing to undo.
        if (!state)
            return;
        if (pot) {
            const double v = static_cast<PotentiometerInput *>(input)->value();
            // A stick gives one full step each time it leaves the deadband, in the direction it
            // was pushed.
            send_step(v >= 0 ? 1.0 : -1.0, sign);
        } else {
            send_step(1.0, sign);
        }
    } else if (t == CURRENT_TYPE || t == OPENLOOP_TYPE || t == GLOBAL_TYPE || t == LOCAL_TYPE) {
        if (pot)
            return;
        if (t == CURRENT_TYPE || t == OPENLOOP_TYPE) {
            Device *joint = device();
            if (!joint)
                return;
            const double limit = t == CURRENT_TYPE ? current_limit(*joint) : OPENLOOP_LIMIT;
            send_scaled(pid(t == CURRENT_TYPE ? PacketID::CURRENT : PacketID::OPENLOOP), limit, state ? 1.0 : 0.0, sign);
        } else {
            send_cartesian(state ? 1.0 : 0.0, sign);
        }
    } else if (t == PRESET_TYPE) {
        // The arm moves only while the input is held: a press starts the preset move and a release
        // stops it.
        if (state)
            go_to_preset();
        else if (preset_index_)
            stop_every_joint();
    } else if (t == WORK_TYPE) {
        // This choice is a switch, not a direction, so it acts on the press alone and must not go
        // on to send a velocity.
        if (axis_str_ == WORK_FRAME_SET) {
            if (state)
                toggle_workframe();
            return;
        }
        if (!pot)
            send_cartesian(state ? 1.0 : 0.0, sign);
    }
}

// Follows a potentiometer through its whole travel, including the return to 0, which sends a zero
// demand. Position steps, presets and the work frame switch are absent because on_state handles
// them. The slot's own sign is used, without the modifier logic.
void InputMapping::on_value(int slot, double value)
{
    if (!enabled_)
        return;
    const double sign = signs_[size_t(slot)];
    const QString &t = demand_type_str_;
    if (t == VELOCITY_TYPE) {
        send_velocity(slot, value, sign);
    } else if (t == CURRENT_TYPE || t == OPENLOOP_TYPE) {
        Device *joint = device();
        if (!joint)
            return;
        const double limit = t == CURRENT_TYPE ? current_limit(*joint) : OPENLOOP_LIMIT;
        send_scaled(pid(t == CURRENT_TYPE ? PacketID::CURRENT : PacketID::OPENLOOP), limit, value, sign);
    } else if (t == GLOBAL_TYPE || t == LOCAL_TYPE || (t == WORK_TYPE && axis_str_ != WORK_FRAME_SET)) {
        send_cartesian(value, sign);
    }
}

// The demand is limit times sign times shaped value: a limit of 2, a sign of -1 and a shaped value
// of 0.5 give -1. Unlike the other packets it carries the slot's uid, so the two slots can be told
// apart.
void InputMapping::send_velocity(int slot, double value, double sign)
{
    Device *joint = device();
    ProductArm *arm = live_product();
    if (!joint || !arm)
        return;
    const double demand = velocity_limit(*joint) * sign * calculate_output_val(value, vel_gains);
    arm->set_control_value(joint->device_id(), pid(PacketID::VELOCITY), std::vector<double>{demand},
                           velocity_uid(slot));
}

// Current, open loop and position steps share this path and also use the velocity gains.
void InputMapping::send_scaled(int packet_id, double limit, double value, double sign)
{
    Device *joint = device();
    ProductArm *arm = live_product();
    if (!joint || !arm)
        return;
    arm->set_control_value(joint->device_id(), packet_id,
                           std::vector<double>{limit * sign * calculate_output_val(value, vel_gains)});
}

// `value` is 1 or -1, and full travel stays 1 whatever the exponent, so the step sent is
// RELATIVE_POSITION_STEP times the fourth velocity gain, unless the deadband takes up the whole
// travel.
void InputMapping::send_step(double value, double sign)
{
    send_scaled(pid(PacketID::RELATIVE_POSITION), RELATIVE_POSITION_STEP, value, sign);
}

void InputMapping::send_cartesian(double value, double sign)
{
    Device *base = device();
    ProductArm *arm = live_product();
    if (!base || !arm)
        return;
    // The position in the list is also the index in the packet: 0 to 2 are translations and 3 to 5
    // rotations, each with its own limit and gains.
    const auto axis = CARTESIAN_AXES.indexOf(axis_str_);
    if (axis < 0)
        return;
    // Only this mapping's axis gets a value. The other five stay empty rather than zero, which
    // sets them apart from the six zeros of a stop.
    std::vector<std::optional<double>> values(6);
    values[size_t(axis)] = axis < 3 ? translation_limit() * sign * calculate_output_val(value, km_trans_gains)
                                    : ROTATION_LIMIT * sign * calculate_output_val(value, km_rot_gains);
    const int packet = cartesian_packet(demand_type_str_);
    if (demand_type_str_ == WORK_TYPE) {
        WorkFramePanel *panel = work_frame_access::work_frame_control_panel();
        if (panel && !panel->axis_set()) {
            // The stick moves the frame being edited; the arm holds still meanwhile.
            panel->move_axis_at_velocity(values);
            arm->set_kinematics_control_value(base->device_id(), packet,
                                              std::vector<std::optional<double>>(6, 0.0));
            return;
        }
    }
    arm->set_kinematics_control_value(base->device_id(), packet, values);
}

void InputMapping::go_to_preset()
{
    ProductArm *arm = live_product();
    if (arm && preset_index_)
        arm->goto_pos_preset(*preset_index_);
}

// A preset move belongs to no single joint, so each joint of the arm gets zero velocity.
void InputMapping::stop_every_joint()
{
    ProductArm *arm = live_product();
    if (!arm)
        return;
    for (int id : arm->joint_device_ids())
        arm->set_control_value(id, pid(PacketID::VELOCITY), std::vector<double>{0.0});
}

// Sends the zero that fits the current type to the current target. With no live arm or no device
// there is nothing to stop, and it returns quietly.
void InputMapping::send_stop()
{
    ProductArm *arm = live_product();
    if (!arm)
        return;
    const QString &t = demand_type_str_;
    // Handled before device() is asked, because that returns null for presets.
    if (t == PRESET_TYPE) {
        stop_every_joint();
        return;
    }
    Device *target = device();
    if (!target)
        return;
    // A position step ends with zero velocity, since a relative step of zero would not cancel one
    // under way.
    if (t == VELOCITY_TYPE || t == POSITION_TYPE)
        arm->set_control_value(target->device_id(), pid(PacketID::VELOCITY), std::vector<double>{0.0});
    else if (t == CURRENT_TYPE)
        arm->set_control_value(target->device_id(), pid(PacketID::CURRENT), std::vector<double>{0.0});
    else if (t == OPENLOOP_TYPE)
        arm->set_control_value(target->device_id(), pid(PacketID::OPENLOOP), std::vector<double>{0.0});
    else if (is_cartesian_type(t)) {
        if (t == WORK_TYPE && axis_str_ != WORK_FRAME_SET) {
            // The frame being edited moves at this input's velocity: it stops with the input.
            WorkFramePanel *panel = work_frame_access::work_frame_control_panel();
            if (const auto axis = CARTESIAN_AXES.indexOf(axis_str_); panel && !panel->axis_set() && axis >= 0) {
                std::vector<std::optional<double>> values(6);
                values[size_t(axis)] = 0.0;
                panel->move_axis_at_velocity(values);
            }
        }
        // Zeroes all six axes, not just this mapping's own, so the end effector's motion stops as
        // a whole.
        arm->set_kinematics_control_value(target->device_id(), cartesian_packet(t),
                                          std::vector<std::optional<double>>(6, 0.0));
    }
}

// --- Limits ---

double InputMapping::velocity_limit(Device &joint) const
{
    // Uses the joint's own limit once it is known. Until then this requests it and returns a
    // default at once, so a stick never waits for a reply.
    if (Joint *j = joint.capability<Joint>(); j && j->velocity_limit_max.get())
        return *j->velocity_limit_max.get();
    start_limit_read(joint, true);
    ProductArm *arm = live_product();
    // Only the first joint, and only on an arm with an end effector, has a default that depends on
    // the product line; any other joint gets 1.0. An unset index does not equal 0.
    if (arm && axis_index_ == 0 && arm->end_effector()) {
        if (first_line(*arm))
            return 6.0;
        if (second_line(*arm))
            return 20.0;
        return 10.0;
    }
    return 1.0;
}

// Works like velocity_limit: the known limit, or else a read in the background and a default by
// product line. Without a live arm the default is 500.
double InputMapping::current_limit(Device &joint) const
{
    if (Joint *j = joint.capability<Joint>(); j && j->current_limit_max.get())
        return *j->current_limit_max.get();
    start_limit_read(joint, false);
    ProductArm *arm = live_product();
    return arm && second_line(*arm) ? 1500.0 : 500.0;
}

// These are fixed values for each line and no read is started; an arm of neither line, or no arm,
// gives 100.
double InputMapping::translation_limit() const
{
    ProductArm *arm = live_product();
    if (arm && first_line(*arm))
        return 50.0;
    if (arm && second_line(*arm))
        return 150.0;
    return 100.0;
}

// --- Files ---

InputMapping::Json InputMapping::save() const
{
    // The arm and the inputs are stored by name, since pointers mean nothing in the next run.
    // Unset inputs and indexes are left out, and load() takes a missing index as none.
    Json out = Json::object();
    out["demand_type_str"] = demand_type_str_.toStdString();
    out["device_str"] = device_str_.toStdString();
    out["axis_str"] = axis_str_.toStdString();
    out["sign_1"] = signs_[0];
    out["sign_2"] = signs_[1];
    if (inputs_[0].input)
        out["input_1"] = inputs_[0].input->name().toStdString();
    if (inputs_[1].input)
        out["input_2"] = inputs_[1].input->name().toStdString();
    if (axis_index_)
        out["axis_index"] = *axis_index_;
    if (preset_index_)
        out["preset_index"] = *preset_index_;
    return out;
}

// The order matters: type, then arm, then axis, because the axis is looked up among the joints or
// presets of the first two. Signs and saved indexes come last, as earlier steps would overwrite
// them.
void InputMapping::load(const Json &object)
{
    if (!object.is_object()) {
        log()->warn("An input mapping is no object: {}", object.dump());
        return;
    }
    set_demand_type_str(text_or(object, "demand_type_str", QString()));
    const QString device = text_or(object, "device_str", QString());
    ProductArm *found = nullptr;
    // An empty name means no arm was chosen and must not match an arm without a name.
    if (!device.isEmpty())
        for (HSProduct *p : ProductArm::instances())
            if (p->name.get() == device) {
                // The first product of that name settles the search; if it is no arm, the mapping
                // is left without one.
                found = dynamic_cast<ProductArm *>(p);
                break;
            }
    set_product(found);
    set_axis_str(text_or(object, "axis_str", QString()));
    // set_axis_str takes any text, so this second pass drops an axis that the arm does not offer.
    update_axis_values();
    Controller *side = controller_ ? controller_->controller() : nullptr;
    for (int slot = 0; slot < 2; ++slot) {
        const char *key = slot == 0 ? "input_1" : "input_2";
        const QString name = text_or(object, key, QString());
        // A slot not named in the settings keeps the input it has.
        if (name.isEmpty())
            continue;
        if (Input *input = side ? side->input(name) : nullptr)
            bind_input(slot, input);
        else
            log()->warn("No input named \"{}\"", name);
    }
    // The defaults differ, so that a pair of buttons drives the two directions.
    set_sign_1(sign_or(object, "sign_1", 1.0));
    set_sign_2(sign_or(object, "sign_2", -1.0));
    // Replaces the index that set_axis_str derived. If the arm was not found, the saved index
    // survives, and update_axis_values can pick the joint from it once an arm is set.
    set_axis_index(index_or_none(object, "axis_index"));
    preset_index_ = index_or_none(object, "preset_index");
    emit changed();
}

// --- ControllerMapping ------------------------------------------------------------------------------

ControllerMapping::ControllerMapping(HCController *controller, QString name, QObject *parent)
    : QObject(parent), name_(std::move(name))
{
    // The QObject parent deletes the input mappings, so the array needs no cleanup.
    for (auto &m : input_mappings_)
        m = new InputMapping(this, controller, this);
}

void ControllerMapping::set_name(const QString &name)
{
    if (name == name_)
        return;
    name_ = name;
    emit name_changed();
}

void ControllerMapping::set_saved(bool saved)
{
    if (saved == saved_)
        return;
    saved_ = saved;
    emit saved_changed();
}

// Passed on even if the flag here is unchanged, which brings an input mapping that was switched
// separately back into line; only the signal depends on a change.
void ControllerMapping::set_enabled(bool enabled)
{
    const bool changed = enabled != enabled_;
    enabled_ = enabled;
    for (InputMapping *m : input_mappings_)
        m->set_enabled(enabled);
    if (changed)
        emit enabled_changed();
}

ControllerMapping::Json ControllerMapping::save() const
{
    Json list = Json::array();
    for (InputMapping *m : input_mappings_)
        list.push_back(m->save());
    return Json{{"name", name_.toStdString()}, {"input_mappings", list}};
}

// HCController::save() writes the cache when there is one, so later edits reach the settings file
// only after this has been called again.
void ControllerMapping::save_to_cache()
{
    cache_ = save();
    set_saved(true);
}

// Loads as much as it can and returns false if the name or the list is missing or of the wrong
// type. Surplus entries are ignored, and a short list leaves the remaining input mappings as they
// were.
bool ControllerMapping::load(const Json &object)
{
    bool complete = object.is_object();
    if (complete) {
        const auto name = object.find("name");
        if (name != object.end() && name->is_string())
            set_name(QString::fromStdString(name->get<std::string>()));
        else
            complete = false;
        const auto list = object.find("input_mappings");
        if (list != object.end() && list->is_array()) {
            const size_t n = std::min(list->size(), input_mappings_.size());
            for (size_t k = 0; k < n; ++k)
                input_mappings_[k]->load((*list)[k]);
        } else {
            complete = false;
        }
    }
    // Keeps the object as it was read, even an incomplete one, so that it is written back
    // unchanged rather than lost.
    cache_ = object;
    set_saved(true);
    return complete;
}

void ControllerMapping::set_gains(const controller_base::Gains &vel, const controller_base::Gains &trans,
                                  const controller_base::Gains &rot)
{
    for (InputMapping *m : input_mappings_) {
        m->vel_gains = vel;
        m->km_trans_gains = trans;
        m->km_rot_gains = rot;
    }
}

// --- HCController ---------------------------------------------------------------------------------

HCController::HCController(QString name_, QObject *parent) : QObject(parent), name(std::move(name_))
{
    front_end_list().push_back(this);
}

HCController::~HCController()
{
    std::erase(front_end_list(), this);
    // The mappings stop what they drive before the inputs they listen to go.
    for (ControllerMapping *m : mappings_)
        m->set_enabled(false);
    // These lists only point to mappings held by owned_, so they are emptied before it. The device
    // side goes last.
    mappings_.clear();
    default_mappings_.clear();
    owned_.clear();
    controller_.reset();
}

const std::vector<HCController *> &HCController::instances() { return front_end_list(); }

// Finds mappings through product(), which hides removed arms, so it must be called before `old` is
// marked as removed. A null replacement leaves the mappings without an arm.
void HCController::replace_product(const HSProduct *old, ProductArm *replacement)
{
    if (!old)
        return;
    for (HCController *controller : instances())
        for (ControllerMapping *mapping : controller->mappings())
            for (InputMapping *input : mapping->input_mappings())
                if (input && input->product() && static_cast<const HSProduct *>(input->product()) == old)
                    input->set_product(replacement);
}

// Takes ownership and destroys the previous device side. It has to be set before mappings are
// loaded, because they look up their inputs in it by name.
void HCController::set_device_side(std::unique_ptr<Controller> controller) { controller_ = std::move(controller); }

bool HCController::is_default(const ControllerMapping *mapping) const
{
    return std::find(default_mappings_.begin(), default_mappings_.end(), mapping) != default_mappings_.end();
}

// `which` is 0 for joint control, 1 for translation and 2 for rotation, in the order of the keys
// in save(). The comparison uses the clamped values, so a request beyond the range that ends at
// the current gains changes nothing.
void HCController::set_gains(int which, const Gains &gains)
{
    const Gains clamped = clamp_gains(gains);
    if (gains_[size_t(which)] == clamped)
        return;
    gains_[size_t(which)] = clamped;
    for (ControllerMapping *m : mappings_)
        m->set_gains(gains_[0], gains_[1], gains_[2]);
    emit gains_changed();
}

// Only records the choice and signals it; no mapping is enabled or disabled here.
void HCController::set_current_mapping(ControllerMapping *mapping)
{
    if (mapping == current_mapping_)
        return;
    current_mapping_ = mapping;
    emit current_mapping_changed();
}

void HCController::set_current_edit_mapping(ControllerMapping *mapping)
{
    if (mapping == current_edit_mapping_)
        return;
    current_edit_mapping_ = mapping;
    emit current_edit_mapping_changed();
}

void HCController::set_enabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    emit enabled_changed(enabled);
}

// With equal names the first wins. load() puts the defaults in front, so a default hides a saved
// mapping of the same name.
ControllerMapping *HCController::get_mapping_from_name(const QString &name) const
{
    for (ControllerMapping *m : mappings_)
        if (m->name() == name)
            return m;
    return nullptr;
}

Input *HCController::get_button_from_name(const QString &name) const
{
    return controller_ ? controller_->input(name) : nullptr;
}

// Waits for a change in the wanted direction and skips the others. Null means that the wait was
// cancelled or that the controller is gone.
QCoro::Task<Input *> HCController::next_button(bool pressed, hc::CancellationToken token)
{
    QPointer<HCController> self(this);
    for (;;) {
        if (!self || !self->controller_ || token.cancelled())
            co_return nullptr;
        // A waiter reports a single event, so each round needs a new one.
        ButtonWaiter waiter(*self->controller_);
        const auto event = co_await waiter.wait(token);
        // This object may have been destroyed during the wait, so `self` is checked before any
        // member is used again.
        if (!event || !self)
            co_return nullptr;
        if (event->second == pressed)
            co_return event->first.data();
    }
}

QCoro::Task<Input *> HCController::next_button_press(hc::CancellationToken token) { return next_button(true, token); }

QCoro::Task<Input *> HCController::next_button_release(hc::CancellationToken token)
{
    return next_button(false, token);
}

void HCController::disable_all_mappings()
{
    for (ControllerMapping *m : mappings_)
        m->set_enabled(false);
}

// The mapping is owned but not yet listed. The caller has to add it with append_mapping or
// replace_mappings, since the next replace_mappings deletes any mapping that is in neither list.
ControllerMapping *HCController::make_mapping(const QString &name)
{
    owned_.push_back(std::make_unique<ControllerMapping>(this, name));
    ControllerMapping *m = owned_.back().get();
    m->set_gains(gains_[0], gains_[1], gains_[2]);
    return m;
}

void HCController::append_mapping(ControllerMapping *mapping)
{
    mapping->set_gains(gains_[0], gains_[1], gains_[2]);
    mappings_.push_back(mapping);
    emit mappings_changed();
}

// The lists are taken by value, which lets load() pass default_mappings_ itself. The old mappings
// are disabled first, so they stop what they drive before they can be deleted.
void HCController::replace_mappings(std::vector<ControllerMapping *> defaults, std::vector<ControllerMapping *> mappings)
{
    for (ControllerMapping *m : mappings_)
        m->set_enabled(false);
    default_mappings_ = std::move(defaults);
    mappings_ = std::move(mappings);
    for (ControllerMapping *m : mappings_)
        m->set_gains(gains_[0], gains_[1], gains_[2]);
    // Reads the name through the old pointer, so the deletion further down has to stay after this.
    if (current_mapping_ && !get_mapping_from_name(current_mapping_->name()))
        set_current_mapping(nullptr);
    if (current_edit_mapping_ && !get_mapping_from_name(current_edit_mapping_->name()))
        set_current_edit_mapping(nullptr);
    // Mappings that are in neither list are gone.
    std::erase_if(owned_, [this](const std::unique_ptr<ControllerMapping> &m) {
        const bool kept = std::find(mappings_.begin(), mappings_.end(), m.get()) != mappings_.end() ||
                          is_default(m.get());
        if (!kept)
            m->set_enabled(false);
        return !kept;
    });
    emit mappings_changed();
}

// The stop comes first, while the mapping still exists; `mapping` must not be used after the call.
// The signal comes last, when the list is final.
void HCController::remove_mapping(ControllerMapping *mapping)
{
    mapping->set_enabled(false);
    std::erase(mappings_, mapping);
    if (current_mapping_ == mapping)
        set_current_mapping(nullptr);
    if (current_edit_mapping_ == mapping)
        set_current_edit_mapping(nullptr);
    std::erase_if(owned_, [mapping](const std::unique_ptr<ControllerMapping> &m) { return m.get() == mapping; });
    emit mappings_changed();
}

HCController::Json HCController::save() const
{
    Json out = Json::object();
    out["name"] = name.toStdString();
    for (int k = 0; k < 3; ++k) {
        static const char *keys[] = {"pos_vel_control_gains", "kinematic_translate_gains", "kinematic_rotate_gains"};
        out[keys[k]] = Json(gains_[size_t(k)]);
    }
    Json list = Json::array();
    // Defaults are left out because they come from their own file. A cached mapping is written as
    // last saved, without edits made since.
    for (ControllerMapping *m : mappings_)
        if (!is_default(m))
            list.push_back(m->cache() ? *m->cache() : m->save());
    out["mappings"] = list;
    if (current_mapping_)
        out["current_mapping"] = current_mapping_->name().toStdString();
    if (current_edit_mapping_)
        out["current_edit_mapping"] = current_edit_mapping_->name().toStdString();
    return out;
}

// The default mappings and the device side must be in place already, because the new list starts
// with the defaults and inputs are looked up by name.
void HCController::load(const Json &object)
{
    if (!object.is_object()) {
        log()->error("{}: the settings are no object", name);
        return;
    }
    name = text_or(object, "name", QStringLiteral("Controller"));
    static const char *keys[] = {"pos_vel_control_gains", "kinematic_translate_gains", "kinematic_rotate_gains"};
    for (int k = 0; k < 3; ++k) {
        // A missing key quietly gives the default gains; a malformed one is logged too.
        Gains g = DEFAULT_GAINS;
        if (const auto it = object.find(keys[k]); it != object.end()) {
            bool ok = false;
            g = gains_from_json(*it, DEFAULT_GAINS, &ok);
            if (!ok)
                log()->warn("\"{}\" is not four numbers: {}; using the defaults", keys[k], it->dump());
        }
        // Set before any mapping is made, since make_mapping copies the gains into it.
        gains_[size_t(k)] = g;
    }
    emit gains_changed();

    disable_all_mappings();
    // The old mappings are about to be deleted; the current one is looked up again by name at the
    // end.
    set_current_mapping(nullptr);
    std::vector<ControllerMapping *> loaded = default_mappings_;
    const auto list = object.find("mappings");
    if (list != object.end() && !list->is_array())
        log()->warn("\"mappings\" is no list: {}", list->dump());
    if (list != object.end() && list->is_array()) {
        for (const Json &entry : *list) {
            ControllerMapping *m = make_mapping();
            // An incomplete entry is logged but still added, so what could be read stays available
            // and its text is kept for the next save.
            if (!m->load(entry))
                log()->error("Could not load mapping {}, {}", m->name(), entry.dump());
            loaded.push_back(m);
        }
    }
    replace_mappings(default_mappings_, std::move(loaded));
    const QString current = text_or(object, "current_mapping", QString());
    const QString edited = text_or(object, "current_edit_mapping", QString());
    set_current_mapping(current.isEmpty() ? nullptr : get_mapping_from_name(current));
    set_current_edit_mapping(edited.isEmpty() ? nullptr : get_mapping_from_name(edited));
}

// Returns the mappings without listing them; the caller hands them to replace_mappings. A file
// that cannot be read, is not JSON or holds no list is logged and gives an empty result instead of
// an exception.
std::vector<ControllerMapping *> HCController::read_default_mappings(const QString &path)
{
    std::vector<ControllerMapping *> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log()->error("{}: the default mappings \"{}\" cannot be read: {}", name, path, file.errorString());
        return out;
    }
    Json entries;
    try {
        entries = Json::parse(file.readAll().toStdString());
    } catch (const std::exception &e) {
        log()->error("{}: the default mappings \"{}\" are not JSON: {}", name, path, e.what());
        return out;
    }
    if (!entries.is_array()) {
        log()->error("{}: the default mappings \"{}\" are no list", name, path);
        return out;
    }
    for (const Json &entry : entries) {
        ControllerMapping *m = make_mapping();
        if (!m->load(entry))
            log()->error("Could not load mapping {}, {}", m->name(), entry.dump());
        out.push_back(m);
    }
    return out;
}

void HCController::save_settings_file(const char *file_name)
{
    loadsave::save_settings_or_report(save(), file_name, QStringLiteral("The settings of %1").arg(name));
}

// Missing or unreadable settings leave the controller as it is.
void HCController::load_settings_file(const char *file_name)
{
    std::optional<Json> object;
    try {
        object = loadsave::get_settings_object(file_name);
    } catch (const std::exception &e) {
        log()->error("{}: the settings could not be read: {}", name, e.what());
        return;
    }
    if (!object)
        return;
    if (!object->is_object()) {
        // Settings that are no object are put aside instead of loaded, and a failure to do so is
        // only logged, so start-up can go on.
        try {
            const std::string caller = name.toStdString() + " settings";
            loadsave::keep_settings_file_aside(file_name, caller, "the settings are no object");
        } catch (const std::exception &e) {
            log()->error("{}: the settings file could not be kept aside: {}", name, e.what());
        }
        return;
    }
    load(*object);
}

// A given path wins; otherwise the file is looked for in "controllers" beside the program,
// independent of the working directory.
QString HCController::defaults_file(const QString &path, const char *file_name)
{
    if (!path.isEmpty())
        return path;
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("controllers/") + QString::fromLatin1(file_name));
}

ControllerMapping *HCController::add_new_mapping(const QString &new_name, const Json &object)
{
    ControllerMapping *m = make_mapping();
    if (!m->load(object))
        log()->error("Could not load mapping {}, {}", new_name, object.dump());
    // Comes after load(), which would put the name from `object` back. The cache must then be
    // renewed, because load() filled it with the old name and save() would write that one.
    m->set_name(new_name);
    m->save_to_cache();
    append_mapping(m);
    return m;
}

namespace {
// The operations below depend on the kind of controller; calling one that a controller does not
// provide is a programming error, hence a logic_error.
[[noreturn]] void not_implemented(const char *what)
{
    throw std::logic_error(std::string(what) + " is not implemented by this controller");
}
} // namespace

void HCController::save_to_file() { not_implemented("save_to_file"); }
void HCController::load_default_mappings() { not_implemented("load_default_mappings"); }
void HCController::load_from_file() { not_implemented("load_from_file"); }
void HCController::save_new_mapping(const QString &, const Json &, const std::optional<QString> &)
{
    not_implemented("save_new_mapping");
}
void HCController::delete_mapping(const QString &) { not_implemented("delete_mapping"); }
