/*
 * Runs a robot arm made of several boards: it routes board replies into observable values, latches
 * demands for joints or for the Cartesian end point, and sends them from its control pass. Demands
 * enter through the set and goto methods, rest in controls, and leave in control_pass() as far as
 * the current mode allows. An attached KinematicsEngine sets kinematics_, and the arm then follows
 * the mode rules written here; without one, methods such as set_control_mode() hand over to
 * HSControlProduct. Boards must leave the connection before they are destroyed, and remove_self()
 * sees to that, also for an arm that is simply dropped.
 */
#include "products/base_products.h"
#include "products/product_type.h"

#include "HC_Core/enums/packet_value_at.h"
#include "HC_Core/qt_format.h"
#include "HC_Core/sending_switch.h"
#include "products/arm_configuration_file.h"
#include "products/devices/base_devices.h"
#include "products/arm_simulation.h"
#include "products/product_class_table.h"
#include "global_settings.h"
#include "hc_asyncio.h"
#include "hc_logging.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace arm_constants;

namespace {
std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("products.base_products");
    return logger;
}

constexpr int MAX_DEVICE_ID = 254; // 255 addresses every board on the bus

std::vector<int> ids_of(const std::vector<Device *> &devices)
{
    std::vector<int> ids;
    for (const Device *d : devices)
        ids.push_back(d->device_id());
    return ids;
}

bool contains(const std::vector<int> &ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The Mode a Cartesian demand packet selects (KM_END_POS_LOCAL selects none).
std::optional<int> mode_of_km_packet(int packet_id)
{
    switch (PacketID(packet_id)) {
    case PacketID::KM_END_POS: return mode(Mode::KM_END_POS);
    case PacketID::KM_END_VEL: return mode(Mode::KM_END_VEL);
    case PacketID::KM_END_VEL_LOCAL: return mode(Mode::KM_END_VEL_LOCAL);
    case PacketID::KM_END_VEL_CAMERA: return mode(Mode::KM_END_VEL_CAMERA);
    case PacketID::KM_END_VEL_WORK: return mode(Mode::KM_END_VEL_WORK);
    default: return std::nullopt;
    }
}

bool valid_preset(int index) { return index >= 0 && index < PRESET_COUNT; }
} // namespace

// --- ProductArm -----------------------------------------------------------------------------------

const ProductClass &ProductArm::static_class()
{
    static const ProductClass c({.name = QStringLiteral("ProductArm"), .bases = {&HSControlProduct::static_class()}});
    return c;
}

// Builds the arm in order of need: configuration first, since the display parts read their
// sections from it, then the visualisation, which the mounting position display takes by
// reference, then callbacks and board loops, and last the simulator switch. end_effector_ is taken
// from the member boards_, because the parameter has been moved from by then.
ProductArm::ProductArm(const ProductClass &product_class, Ids ids, ArmBoards boards)
    : HSControlProduct(product_class, std::move(ids)), boards_(std::move(boards)), end_effector_(boards_.end_effector)
{
    name = DEFAULT_NAME;
    arm_configuration = arm_configuration_file::entry_for(product_class.name().toStdString());
    const auto section = [&](const char *key) {
        return arm_configuration.contains(key) ? arm_configuration[key] : nlohmann::json::object();
    };
    visualisation = arm_display::make_arm_model(*this, section("visualisation"), boards_.probe_model);
    if (end_effector_)
        visualisation->show_end_effector(end_effector_);
    restart_control_task();
    joint_limit_visualisation = arm_display::make_joint_limits(*this, section("joint_limit_visualisation"));
    if (boards_.mounting_position_device)
        mounting_position_manager =
            arm_display::make_mounting_position(*this, *boards_.mounting_position_device, *visualisation);
    attach_joint_heartbeats();
    start_runtime_loops();
    arm_display::update_error_grid_products();
    // The switch gets functions instead of values, so each switch sees the name and configuration
    // of that moment; a null name becomes an empty string.
    simulation_ = std::make_unique<ArmSimulation>(
        *this, [this] { return name.get().value_or(QString()); },
        [this]() -> const SimArmConfig & { return simulation_config(); });
    // With the simulator switch on, the new arm runs simulated too (once it is fully built).
    simulation_->follow_global_switch();
}

// Calls remove_self() by its qualified name because the derived parts are already gone in a
// destructor, and ProductArm's version is the one that can run.
ProductArm::~ProductArm()
{
    // An arm dropped without remove_self still stops what it drives and leaves its connection.
    if (!removed())
        ProductArm::remove_self();
    stop_runtime_loops();
    // The boards' callbacks leave the connection before the boards go.
    for (Device *d : boards_.devices)
        d->set_connection(nullptr);
}

namespace {
Observable<double> *position_of(const Device *joint)
{
    return joint ? dynamic_cast<Observable<double> *>(joint->property("position")) : nullptr;
}

void take_position(Observable<double> *position, int packet_id, const PacketValue &data)
{
    // Other packets and empty replies leave the last known position unchanged.
    if (position && packet_id == int(PacketID::POSITION) && data.size() > 0)
        position->set(packet_value_at(data, 0));
}
} // namespace

void ProductArm::attach_joint_heartbeats()
{
    for (Device *joint : boards_.joints) {
        add_heartbeat_callback(joint->device_id(), id(PacketID::MODE),
                               [this](int d, int p, const PacketValue &v) { mode_receive(d, p, v); });
        // The board's position value is found by its name once, not at every reply of every joint;
        // the registration follows the board when its id changes.
        add_heartbeat_callback(joint->device_id(), id(PacketID::POSITION),
                               [joint, position = static_cast<Observable<double> *>(nullptr)](
                                   int, int p, const PacketValue &v) mutable {
                                   if (!position)
                                       position = position_of(joint);
                                   take_position(position, p, v);
                               });
    }
}

void ProductArm::set_end_effector(std::optional<EndEffectors> end_effector)
{
    // The choice is kept even without a visualisation, which a removed arm no longer has.
    end_effector_ = end_effector;
    if (visualisation)
        visualisation->show_end_effector(end_effector_);
}

// --- Views ---

std::vector<int> ProductArm::joint_device_ids() const { return ids_of(boards_.joints); }

std::vector<int> ProductArm::device_ids_list() const { return ids_of(boards_.devices); }

// Keyed by the ids of this moment, so a map taken before set_device_ids() is out of date
// afterwards. If two boards share an id, emplace keeps the first.
std::map<int, Device *> ProductArm::joint_dict() const
{
    std::map<int, Device *> out;
    for (Device *d : boards_.joints)
        out.emplace(d->device_id(), d);
    return out;
}

std::map<int, Device *> ProductArm::device_dict() const
{
    std::map<int, Device *> out;
    for (Device *d : boards_.devices)
        out.emplace(d->device_id(), d);
    return out;
}

// Letters follow the order of the joints: joints with ids 1, 2 and 3 give a=1, b=2, c=3.
std::map<QString, int> ProductArm::deviceid_names() const
{
    std::map<QString, int> out;
    char letter = 'a';
    for (Device *d : boards_.joints)
        out[QString(QChar(letter++))] = d->device_id();
    return out;
}

std::vector<std::optional<int>> ProductArm::device_types() const
{
    std::vector<std::optional<int>> out;
    for (Device *d : boards_.devices)
        out.push_back(d->device_type.get());
    return out;
}

// Pairs the names in the configuration with the joints by position, so both lists must have the
// same length. A missing visualisation section counts as zero names and therefore throws for an
// arm that has joints; a joint entry with no name gives an empty string.
std::map<int, QString> ProductArm::DEVICE_ID_TO_JOINT() const
{
    const nlohmann::json joints = arm_configuration.contains("visualisation") &&
                                          arm_configuration["visualisation"].contains("joints")
                                      ? arm_configuration["visualisation"]["joints"]
                                      : nlohmann::json::array();
    if (!joints.is_array() || joints.size() != boards_.joints.size())
        throw std::invalid_argument("Length of joint_configs and joint_device_ids dont match");
    std::map<int, QString> out;
    for (size_t k = 0; k < joints.size(); ++k)
        out[boards_.joints[k]->device_id()] = QString::fromStdString(joints[k].value("name", std::string()));
    return out;
}

// Inverts the map above. When two joints share a name, the one with the higher device id wins, as
// the source is walked in ascending id order.
std::map<QString, int> ProductArm::JOINT_TO_DEVICE_ID() const
{
    std::map<QString, int> out;
    for (const auto &[device_id, joint] : DEVICE_ID_TO_JOINT())
        out[joint] = device_id;
    return out;
}

std::optional<int> ProductArm::get_base_device_id() const
{
    if (boards_.base_device)
        return boards_.base_device->device_id();
    return HSControlProduct::get_base_device_id();
}

// --- Link ---

void ProductArm::set_connection(CommConnection *connection)
{
    if (connection == this->connection()) {
        HSControlProduct::set_connection(connection); // logs that nothing changes
        return;
    }
    // The product moves first, then its boards, and the paired master arm is told last, when the
    // whole arm is on the new connection.
    HSControlProduct::set_connection(connection);
    if (removed())
        return; // a removed arm's boards stay off every connection
    for (Device *d : boards_.devices)
        d->set_connection(connection);
    if (MasterArmLink *master = paired_master_arm())
        master->refresh_slave_connection();
}

// Gives the boards new ids by their order in boards_.devices. The whole list is checked before
// anything changes, so a rejected list leaves the arm as it was. It may be longer than the board
// list; the surplus ids are checked and kept in device_ids but go to no board.
void ProductArm::set_device_ids(const std::vector<int> &ids)
{
    if (ids.size() < boards_.devices.size())
        throw std::invalid_argument("List length does not match the amount of device_ids");
    for (int i : ids)
        if (i < 0 || i > MAX_DEVICE_ID)
            throw std::invalid_argument("Device id " + std::to_string(i) + " is not a board id (0 to 254)");
    // One id on two boards would make both answer, and be driven, as one joint.
    for (auto it = ids.begin(); it != ids.end(); ++it)
        if (std::find(std::next(it), ids.end(), *it) != ids.end())
            throw std::invalid_argument("Device id " + std::to_string(*it) + " is given twice");
    device_ids = ids;
    // Old id to new id, for changed boards only. Collected in full before the callbacks move, so
    // that a swap can be told apart: boards 1 and 2 given ids 2 and 1 yield {1: 2, 2: 1}.
    std::map<int, int> moves;
    for (size_t k = 0; k < boards_.devices.size(); ++k) {
        Device *d = boards_.devices[k];
        if (d->device_id() != ids[k])
            moves[d->device_id()] = ids[k];
        d->set_device_id(ids[k]);
        d->clear_parameters();
    }
    move_callbacks(moves);
}

namespace {
// Called for every MODE and POSITION reply of every joint: a plain scan, no allocation.
Device *find_device(const std::vector<Device *> &devices, int device_id)
{
    for (Device *d : devices)
        if (d->device_id() == device_id)
            return d;
    return nullptr;
}
} // namespace

// Looks the board up among all devices, not just the joints, and ignores ids the arm does not
// have.
void ProductArm::mode_receive(int device_id, int packet_id, const PacketValue &data)
{
    if (packet_id != id(PacketID::MODE) || data.size() == 0)
        return;
    if (Device *d = find_device(boards_.devices, device_id))
        d->mode = int(packet_value_at(data, 0));
}

void ProductArm::position_receive(int device_id, int packet_id, const PacketValue &data)
{
    take_position(position_of(find_device(boards_.joints, device_id)), packet_id, data);
}

// Returns the types known now and does not wait for the boards: the requests run on in their own
// task, so an answer still on its way is missing from the result.
std::vector<std::optional<int>> ProductArm::check_device_types()
{
    QPointer<ProductArm> self(this);
    // The lambda captures nothing and takes the arm as a parameter, because the lambda object dies
    // when this function returns while its coroutine may still be suspended.
    auto ask = [](QPointer<ProductArm> arm) -> QCoro::Task<> {
        if (!arm)
            co_return;
        std::vector<QPointer<Device>> devices;
        for (Device *d : arm->boards_.devices)
            devices.emplace_back(d);
        for (const auto &d : devices)
            if (d && arm && !arm->removed())
                co_await d->get_device_type();
    };
    ask(self);
    return device_types();
}

void ProductArm::start_runtime_loops()
{
    for (Device *d : boards_.devices)
        d->start_runtime_loop();
}

void ProductArm::stop_runtime_loops()
{
    for (Device *d : boards_.devices)
        d->stop_runtime_loop();
}

void ProductArm::clear_current_limits()
{
    static const char *const names[] = {"current_limit_max", "current_limit_min", "factory_current_limit_max",
                                        "factory_current_limit_min"};
    for (Device *d : boards_.devices)
        for (const char *name : names)
            if (ObservableBase *value = d->property(name))
                value->reset();
}

// --- Presets ---

void ProductArm::goto_pos_preset(int index)
{
    if (!valid_preset(index) || removed())
        return;
    // The mode is set before the demands are latched, because a change of mode can drop what is
    // already latched.
    set_control_mode(mode(Mode::POSITION_PRESET));
    const std::vector<Device *> targets =
        kinematics_ ? std::vector<Device *>{&kinematics_->pos_preset_device()} : boards_.joints;
    // Only latched here; the control pass sends it. For preset 2 every target holds {2.0}.
    for (Device *d : targets)
        controls[d->device_id()] = Demand{id(PacketID::POS_PRESET_GO), {double(index)}};
}

// Sends the capture at once instead of latching it, so it goes out once per call and is not
// repeated by the control pass.
void ProductArm::capture_pos_preset(int index)
{
    if (!valid_preset(index) || removed())
        return;
    const std::vector<Device *> targets =
        kinematics_ ? std::vector<Device *>{&kinematics_->pos_preset_device()} : boards_.joints;
    for (Device *d : targets)
        d->send(id(PacketID::POS_PRESET_CAPTURE), control_packet_value(id(PacketID::POS_PRESET_CAPTURE), {double(index)}));
}

// Captures a preset and reports whether that was confirmed. With kinematics it reads the stored
// preset, captures, waits, reads again, and accepts either a changed value or one that matches the
// joint positions; the second test covers an arm that already stood at the stored preset. When the
// positions or the stored preset cannot be read, one unconfirmed capture is still sent and the
// result is false.
QCoro::Task<bool> ProductArm::async_capture_pos_preset(int index, int attempts)
{
    if (!valid_preset(index) || removed())
        co_return false;
    if (!kinematics_) {
        // Every preset board checks its own capture; a board without presets cannot confirm one.
        const QPointer<ProductArm> self(this);
        bool all_captured = true;
        for (Device *d : std::vector<Device *>(boards_.pos_preset_devices)) {
            PosPresetDevice *presets = d->capability<PosPresetDevice>();
            bool captured = false;
            if (presets)
                captured = co_await presets->async_capture(index, attempts);
            if (!self || self->removed())
                co_return false;
            all_captured = all_captured && captured;
        }
        if (all_captured)
            co_return true;
        log()->warn("Failed to capture {}", index);
        // The plain capture goes to every preset board, those that confirmed included; the result
        // stays false because nothing verifies this one.
        for (Device *d : boards_.pos_preset_devices)
            d->send(id(PacketID::POS_PRESET_CAPTURE), control_packet_value(id(PacketID::POS_PRESET_CAPTURE), {double(index)}));
        co_return false;
    }
    const QPointer<ProductArm> self(this);
    const QPointer<Device> preset(&kinematics_->pos_preset_device());
    const auto gone = [&] { return !self || !preset || self->removed(); };

    // Every joint's position, asked for when it is not known yet.
    std::vector<double> positions;
    for (Device *joint : std::vector<Device *>(boards_.joints)) {
        const QPointer<Device> alive(joint);
        auto *position = dynamic_cast<Observable<double> *>(joint->property("position"));
        if (position && !position->has_value())
            if (const auto getter = joint->property_getter("position"))
                co_await (*getter)();
        if (gone() || !alive)
            co_return false;
        if (!position || !position->has_value()) {
            capture_pos_preset(index);
            co_return false;
        }
        positions.push_back(*position->get());
    }

    // Relies on the set packets of the presets having consecutive ids: preset 2 is read with
    // POS_PRESET_SET_0 + 2.
    const int preset_packet = id(PacketID::POS_PRESET_SET_0) + index;
    const auto stored = co_await preset->request(preset_packet);
    if (gone())
        co_return false;
    if (!stored) {
        capture_pos_preset(index);
        co_return false;
    }
    const std::vector<double> before = stored->to_doubles();

    for (int attempt = 0; attempt < attempts; ++attempt) {
        capture_pos_preset(index);
        co_await preset->clock.sleep(hc::CancellationToken{}, CAPTURE_SETTLE);
        if (gone())
            co_return false;
        const auto reply = co_await preset->request(preset_packet);
        if (gone())
            co_return false;
        if (!reply)
            continue;
        const std::vector<double> after = reply->to_doubles();
        // The comparison value was read ahead of the first capture, so a change counts in a later
        // attempt too, even when an earlier attempt caused it and its reply was lost.
        if (after != before)
            co_return true;
        if (after.size() < positions.size())
            co_return false;
        bool close = true;
        // Values are matched to joints by index, and each must lie within CAPTURE_TOLERANCE;
        // surplus values are ignored.
        for (size_t k = 0; k < positions.size(); ++k)
            close = close && std::abs(after[k] - positions[k]) <= CAPTURE_TOLERANCE;
        if (close)
            co_return true;
    }
    co_return false;
}

// --- Control ---

std::set<int> ProductArm::km_direct_ids() const
{
    std::set<int> out;
    if (kinematics_)
        for (Device *d : kinematics_->allowed_km_direct_control_joints)
            out.insert(d->device_id());
    return out;
}

// Changes the mode and stops what the old mode was moving. Joint and Cartesian velocities get a
// zero packet before their demands are dropped, since dropping a demand sends nothing that would
// halt a board. The joints from km_direct_ids() are spared from the dropping on a change between
// direct control and a Cartesian mode, in both directions. An unknown mode throws before anything
// is sent, and asking for the current mode changes nothing.
void ProductArm::set_control_mode(int new_mode)
{
    if (!kinematics_) {
        HSControlProduct::set_control_mode(new_mode);
        return;
    }
    if (!CONTROL_MODES.contains(new_mode))
        throw std::invalid_argument("Unexpected mode " + std::to_string(new_mode));
    if (new_mode == control_mode_)
        return;
    const int direct = mode(Mode::DIRECT_CONTROL);
    const bool direct_km_switch = (control_mode_ == direct && KM_CONTROL_MODES.contains(new_mode)) ||
                                  (KM_CONTROL_MODES.contains(control_mode_) && new_mode == direct);
    const std::set<int> keep = direct_km_switch ? km_direct_ids() : std::set<int>{};
    const auto joints = joint_device_ids();
    const int base = kinematics_->get_kinematics_base_device_id();
    // A copy, so that the walk does not depend on controls staying unchanged while packets are
    // sent.
    const auto latched = controls;
    for (const auto &[device_id, demand] : latched) {
        const bool joint_velocity = demand.packet_id == id(PacketID::VELOCITY) && contains(joints, device_id);
        if (control_mode_ == direct && joint_velocity) {
            send_control_packet(device_id, demand.packet_id, {0.0});
        } else if (KM_CONTROL_MODES.contains(control_mode_) && joint_velocity && !keep.contains(device_id)) {
            // A joint driven alongside the Cartesian demand whose demand is dropped must stop too.
            send_control_packet(device_id, demand.packet_id, {0.0});
        } else if (KM_VELOCITY_MODES.contains(control_mode_) && device_id == base &&
                   KM_VELOCITY_PACKETS.contains(demand.packet_id)) {
            send_control_packet(device_id, demand.packet_id, std::vector<double>(6, 0.0));
        }
    }
    drop_latched(keep);
    // Assigned last, because the loop above decides by the mode being left.
    control_mode_ = new_mode;
}

void ProductArm::set_control_value(int device_id, int packet_id, std::vector<double> value,
                                   std::optional<int> input_uid)
{
    if (!kinematics_) {
        HSControlProduct::set_control_value(device_id, packet_id, std::move(value), input_uid);
        return;
    }
    if (!DIRECT_CONTROL_PACKETS.contains(packet_id) || removed())
        return;
    // A jaw may move alongside the Cartesian demand; any other joint takes over.
    if (!(KM_CONTROL_MODES.contains(control_mode_) && km_direct_ids().contains(device_id)))
        set_control_mode(mode(Mode::DIRECT_CONTROL));
    latch_direct(device_id, packet_id, std::move(value), input_uid);
}

// Latches a Cartesian demand and fills its gaps. A component given as null keeps its latched
// value, or becomes 0 if there is none: with {1, 2, 3, 0, 0, 0} latched, {null, 5, null, null,
// null, null} gives {1, 5, 3, 0, 0, 0}. No values at all counts as six nulls.
void ProductArm::set_kinematics_control_value(int device_id, int packet_id,
                                              std::optional<std::vector<std::optional<double>>> values)
{
    if (!kinematics_ || removed() || !KM_CONTROL_PACKETS.contains(packet_id))
        return;
    const int before = control_mode_;
    if (device_id == kinematics_->get_kinematics_base_device_id())
        if (const auto m = mode_of_km_packet(packet_id))
            set_control_mode(*m);
    const bool mode_changed = control_mode_ != before;
    const auto given = values.value_or(std::vector<std::optional<double>>(6));
    std::vector<double> previous;
    // After a change of mode the old numbers are not reused, since a position must not be read as
    // a velocity.
    if (!mode_changed)
        if (auto it = controls.find(device_id); it != controls.end())
            previous = it->second.values;
    std::vector<double> filled;
    for (size_t k = 0; k < given.size(); ++k)
        filled.push_back(given[k] ? *given[k] : (k < previous.size() ? previous[k] : 0.0));
    controls[device_id] = Demand{packet_id, std::move(filled)};
}

void ProductArm::send_latched(const std::set<int> &devices)
{
    const auto latched = controls;
    for (const auto &[device_id, demand] : latched) {
        if (!devices.contains(device_id))
            continue;
        send_control_packet(device_id, demand.packet_id, demand.values);
        // A relative step must be carried out once, so it is zeroed after sending: {5.0} goes out
        // once and later passes send {0.0}. The comparison leaves a newer demand, latched during
        // the send, untouched.
        if (demand.packet_id == id(PacketID::RELATIVE_POSITION)) {
            auto it = controls.find(device_id);
            if (it != controls.end() && it->second == demand)
                it->second.values = {0.0};
        }
    }
}

void ProductArm::control_pass()
{
    if (!kinematics_) {
        HSControlProduct::control_pass();
        return;
    }
    // Returning here leaves the demands latched, so the passes resume with them once sending is on
    // again.
    if (!sending_switch::enabled() || removed())
        return;
    const auto joints = joint_device_ids();
    // Each mode picks which latched demands may go out; one that does not fit the mode stays in
    // controls and is not sent.
    std::set<int> targets;
    if (control_mode_ == mode(Mode::DIRECT_CONTROL)) {
        for (const auto &[device_id, demand] : controls)
            if (DIRECT_CONTROL_PACKETS.contains(demand.packet_id) && contains(joints, device_id))
                targets.insert(device_id);
    } else if (KM_CONTROL_MODES.contains(control_mode_)) {
        const int base = kinematics_->get_kinematics_base_device_id();
        const auto allowed = km_direct_ids();
        for (const auto &[device_id, demand] : controls)
            if ((device_id == base && KM_CONTROL_PACKETS.contains(demand.packet_id)) ||
                (allowed.contains(device_id) && DIRECT_CONTROL_PACKETS.contains(demand.packet_id)))
                targets.insert(device_id);
    } else if (control_mode_ == mode(Mode::POSITION_PRESET)) {
        for (const auto &[device_id, demand] : controls)
            if (demand.packet_id == id(PacketID::POS_PRESET_GO))
                targets.insert(device_id);
    }
    send_latched(targets);
}

// Sends zeros for what moves by velocity but leaves controls and the mode as they are; a caller
// that wants the arm to stay still must also clear the demands or keep the passes from sending
// them.
void ProductArm::stop_moving()
{
    const auto joints = joint_device_ids();
    const bool km_velocity = kinematics_ && KM_VELOCITY_MODES.contains(control_mode_);
    const int base = kinematics_ ? kinematics_->get_kinematics_base_device_id() : -1;
    const auto latched = controls;
    for (const auto &[device_id, demand] : latched) {
        if (demand.packet_id == id(PacketID::VELOCITY) && contains(joints, device_id))
            send_control_packet(device_id, demand.packet_id, {0.0});
        else if (km_velocity && device_id == base && KM_VELOCITY_PACKETS.contains(demand.packet_id))
            send_control_packet(device_id, demand.packet_id, std::vector<double>(6, 0.0));
    }
}

void ProductArm::stop_on_disable()
{
    if (!kinematics_) {
        HSControlProduct::stop_on_disable();
        return;
    }
    // In a Cartesian mode the joints driven alongside it stop as well.
    if (control_mode_ == mode(Mode::DIRECT_CONTROL) || KM_CONTROL_MODES.contains(control_mode_))
        stop_moving();
}

void ProductArm::set_controls_off()
{
    if (!kinematics_) {
        HSControlProduct::set_controls_off();
        return;
    }
    // The stops go first, because stop_moving() reads the demands that are cleared next.
    if (control_mode_ == mode(Mode::DIRECT_CONTROL) || KM_CONTROL_MODES.contains(control_mode_))
        stop_moving();
    controls.clear();
    control_vel_dict.clear();
}

void ProductArm::remove_self()
{
    if (removed())
        return;
    // A removed arm is driven by no master arm.
    set_paired_master_arm(nullptr);
    HSControlProduct::remove_self();
    // Other products on the simulated connection are moved back during this call. The connection
    // itself is dropped later from the event loop, after the boards below have left it.
    if (simulation_)
        simulation_->arm_removed();
    if (visualisation)
        visualisation->remove();
    if (joint_limit_visualisation)
        joint_limit_visualisation->remove();
    stop_runtime_loops();
    // Every board leaves the connection: no callback, heartbeat or persistent request of a removed
    // arm reaches a device again.
    for (Device *d : boards_.devices) {
        d->set_connection(nullptr);
        d->remove_self();
    }
    visualisation.reset();
    arm_display::update_error_grid_products();
}

// Falls back to the empty configuration both for a class that names none and for an unknown name,
// so callers always get a valid reference; only the unknown name is logged.
const SimArmConfig &ProductArm::simulation_config() const
{
    const ProductClassFacts *facts = find_product_class_facts(product_class().name().toStdString());
    if (!facts || facts->simulation_config.empty())
        return empty_simulation_configuration();
    if (const SimArmConfig *config = find_simulation_configuration(facts->simulation_config))
        return *config;
    log()->warn("{} names the unknown simulation {}", product_class().name(), facts->simulation_config);
    return empty_simulation_configuration();
}

// simulation_ is created at the end of the constructor, so these five need a fully built arm.
bool ProductArm::simulator_enabled() const { return simulation_->simulator_enabled(); }
CommConnection *ProductArm::old_connection() const { return simulation_->old_connection(); }
QVariantList ProductArm::get_simulator_params() const { return simulation_->get_simulator_params(); }
QCoro::Task<bool> ProductArm::enable_simulator_mode() { return simulation_->enable_simulator_mode(); }
QCoro::Task<> ProductArm::disable_simulator_mode() { return simulation_->disable_simulator_mode(); }

// --- ProductArmWithBaseComms -----------------------------------------------------------------------

const ProductClass &ProductArmWithBaseComms::static_class()
{
    static const ProductClass c(
        {.name = QStringLiteral("ProductArmWithBaseComms"), .bases = {&ProductArm::static_class()}});
    return c;
}

// Puts the boards in the order in which ids are handed out: joints, base board, then the rest as
// they came. Joints {a, b} with devices {base, a, compute, b} become {a, b, base, compute}. The
// boards for mounting, preset names and end effector offset are overwritten, while a base device
// or preset boards already given are kept.
ArmBoards ProductArmWithBaseComms::arrange(ArmBoards boards)
{
    if (!boards.base_comms_device || boards.joints.empty())
        throw std::logic_error("An arm with a base communication board needs its joints and its base board");
    std::vector<Device *> extra;
    for (Device *d : boards.devices)
        if (d != boards.base_comms_device && std::find(boards.joints.begin(), boards.joints.end(), d) == boards.joints.end())
            extra.push_back(d);
    // A concrete arm may leave its base board out of its device list: the board then takes no ids,
    // connection or watchdog but stays the arm's base.
    const bool base_listed = boards.devices.empty() || std::find(boards.devices.begin(), boards.devices.end(),
                                                                 boards.base_comms_device) != boards.devices.end();
    boards.devices = boards.joints;
    if (base_listed)
        boards.devices.push_back(boards.base_comms_device);
    boards.devices.insert(boards.devices.end(), extra.begin(), extra.end());
    boards.mounting_position_device = boards.base_comms_device;
    boards.pos_preset_name_device = boards.base_comms_device;
    if (!boards.base_device)
        boards.base_device = boards.base_comms_device;
    boards.endeffector_offset_device = boards.joints.front();
    // Arms with a compute board keep their presets there.
    if (boards.pos_preset_devices.empty())
        boards.pos_preset_devices = boards.joints;
    return boards;
}

ProductArmWithBaseComms::ProductArmWithBaseComms(const ProductClass &product_class, Ids ids, ArmBoards boards)
    : ProductArm(product_class, std::move(ids), arrange(std::move(boards)))
{
    // arrange() made the base board the mounting device.
    base_comms_ = mounting_position_device();
}

// --- KinematicsEngine ------------------------------------------------------------------------------

const ProductClass &KinematicsEngine::static_class()
{
    static const ProductClass c({.name = QStringLiteral("KinematicsEngine"), .bases = {&ProductArm::static_class()}});
    return c;
}

// Hooks Cartesian control into an arm whose ProductArm part is already built. The editor and the
// collision detector work on the one obstacle display made here. Once kinematics_ is assigned, the
// arm's control methods take their Cartesian branch.
KinematicsEngine::KinematicsEngine(ProductArm &arm, Device &kinematics_base, Device &pos_preset_device)
    : obstacle_visualisation_manager(arm_display::make_obstacle_display(arm, kinematics_base)),
      obstacle_editor(arm_display::make_obstacle_editor(arm, kinematics_base, *obstacle_visualisation_manager)),
      collision_detector(arm_display::make_collision_detector(arm, kinematics_base, *obstacle_visualisation_manager)),
      arm_(arm), base_(kinematics_base),
      preset_(pos_preset_device)
{
    arm_.kinematics_ = this;
}

KinematicsEngine::~KinematicsEngine()
{
    // An arm dropped without remove_self stops its Cartesian demand while this part still exists
    // (the arm part outlives it; kinematics classes list KinematicsEngine after the arm class).
    if (!arm_.removed())
        arm_.ProductArm::remove_self();
    // Cleared after the removal, which still needs the base board to send its Cartesian stop; from
    // here on the arm no longer reaches this object.
    arm_.kinematics_ = nullptr;
}

// Obstacle display and collision checks follow the selection. Without settings the wireframe is
// shown but collision checking is not switched on. Selecting an arm while the obstacle setting is
// off leaves the display mode as it was.
void KinematicsEngine::on_selected_device(HSProduct *selected)
{
    const GlobalSettings *settings = GlobalSettings::instance();
    if (selected == &arm_) {
        if (!settings || settings->obstacles())
            obstacle_visualisation_manager->set_mode(QStringLiteral("wireframe"));
        if (settings && settings->obstacle_collisions())
            collision_detector->set_enabled(true);
    } else {
        collision_detector->set_enabled(false);
        obstacle_visualisation_manager->set_mode(QStringLiteral("off"));
    }
}

// Builds a bit mask from the class name; a class found in several lists gets the bits of all of
// them, and one found in none gives 0.
unsigned ProductArm::product_groups() const
{
    const std::string cls = product_class_name();
    const auto in = [&](ProductClassList list) { return std::find(list.begin(), list.end(), cls) != list.end(); };
    unsigned groups = 0;
    const std::pair<ProductClassList, Group> table[] = {
        {ProductType::HS1_ACTUATOR, HS1_ACTUATOR}, {ProductType::HS2_ACTUATOR, HS2_ACTUATOR},
        {ProductType::HS1_GRABBER, HS1_GRABBER},   {ProductType::HS2_GRABBER, HS2_GRABBER},
        {ProductType::HS1_PROBE, HS1_PROBE},       {ProductType::HS2_PROBE, HS2_PROBE},
    };
    for (const auto &[list, group] : table)
        if (in(list))
            groups |= group;
    return groups;
}
