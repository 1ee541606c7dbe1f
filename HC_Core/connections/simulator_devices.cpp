/*
 * Models the boards of a simulated bus: they answer requests from their own fields, and joints
 * also move. Each packet enters through packet_received, where the base class deals with REQUEST
 * and MODE and a joint passes the rest to take_demand. Demands only change the mode and the
 * set-points; position and velocity change in step(), where control_step turns a position error
 * into a velocity set-point and motor_step follows it. answer() falls back from the derived board
 * to the base for ids it does not know. There is no locking around a board's fields.
 */
#include "HC_Core/connections/simulator_devices.h"

#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr int MAX_REQUESTABLE_ID = 2047;

// Counted up and down in the base class, so boards of each kind are included.
std::atomic<int> live_boards{0};

const HC_Core::hc_logging::Logger &logger()
{
    static const auto log = HC_Core::hc_logging::getLogger("HC_Core.connections.simulator_devices");
    return log;
}

// Into [0, 2π).
double wrap_turn(double angle)
{
    // fmod keeps the sign of its argument: -0.5 stays -0.5 and becomes about 5.78 after one turn
    // is added.
    double a = std::fmod(angle, TWO_PI);
    if (a < 0)
        a += TWO_PI;
    // A tiny negative angle plus 2π can round to exactly 2π, which would fall outside the
    // half-open range.
    return a >= TWO_PI ? 0.0 : a;
}

// The shorter way round a circle: into [-π, π].
double shorter_way(double angle)
{
    // An angle of 6.0 is past half a turn, so it becomes about -0.28.
    const double a = wrap_turn(angle);
    return a > std::numbers::pi ? a - TWO_PI : a;
}

PacketValue limit_pair(const std::pair<double, double> &limit)
{
    return PacketValue::floats_of({limit.first, limit.second});
}

double run_time_seconds()
{
    // The steady clock does not run backwards, and every board reads the same one.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A (maximum, minimum) pair from a demand, when it is one.
std::optional<std::pair<double, double>> limit_from(const std::vector<double> &values)
{
    // Values after the first two are ignored. Equal values pass, since they make a rotate joint
    // continuous. A maximum below the minimum is refused because std::clamp is undefined for
    // reversed bounds.
    if (values.size() < 2 || values[0] < values[1])
        return std::nullopt;
    return std::pair{values[0], values[1]};
}

} // namespace

// ---- base board --------------------------------------------------------------------------

SimulatorBaseDevice::SimulatorBaseDevice(int device_id, SimulatorSendFn send, int device_type)
    : device_id_(device_id), device_type_(device_type), send_(std::move(send))
{
    ++live_boards;
}

SimulatorBaseDevice::~SimulatorBaseDevice() { --live_boards; }

int SimulatorBaseDevice::live_count() { return live_boards.load(); }

void SimulatorBaseDevice::packet_received(int device_id, int packet_id, const PacketValue &data)
{
    // Compares the full id and does not use addressed(), which a joint widens to the low four
    // bits: joint 2 takes a demand sent to 18 but leaves a request to 18 unanswered.
    if (packet_id == int(PacketID::REQUEST) && (device_id == device_id_ || device_id == BROADCAST_ID))
        answer_request(data);
    if (packet_id != int(PacketID::MODE) || !addressed(device_id))
        return;
    // The range is tested before the cast, because converting a double that does not fit an int is
    // undefined. A value such as 2.5 is refused, not rounded.
    const std::vector<double> values = data.to_doubles();
    const auto known = [](double v) {
        return std::isfinite(v) && v == std::trunc(v) && v >= 0 && v <= 255 &&
               enum_name(static_cast<Mode>(static_cast<int>(v))).has_value();
    };
    if (values.empty() || !known(values[0])) {
        logger()->warn("Simulated board {}: ignored a MODE packet without a known mode", device_id_);
        return;
    }
    set_mode(static_cast<Mode>(static_cast<int>(values[0])));
}

bool SimulatorBaseDevice::addressed(int device_id) const { return device_id == device_id_ || device_id == BROADCAST_ID; }

void SimulatorBaseDevice::set_mode(Mode mode) { mode_ = mode; }

void SimulatorBaseDevice::answer_request(const PacketValue &ids)
{
    for (double id : ids.to_doubles()) {
        // An unusable id is skipped on its own and the ids after it are still answered. The test
        // also makes the casts to int below well defined.
        if (!std::isfinite(id) || id != std::trunc(id) || id < 0 || id > MAX_REQUESTABLE_ID)
            continue;
        // Each answer is sent before the next is worked out, so a receiver runs inside this loop.
        // Whoever calls packet_received must keep the board alive until it returns.
        if (auto value = answer(int(id)))
            send_(device_id_, int(id), *value);
    }
}

std::optional<PacketValue> SimulatorBaseDevice::answer(int packet_id) const
{
    switch (PacketID(packet_id)) {
    case PacketID::DEVICE_ID: return PacketValue::ints({device_id_});
    case PacketID::SOFTWARE_VERSION: return PacketValue::ints({9, 9, 9});
    case PacketID::MODE: return PacketValue::ints({int(mode_)});
    case PacketID::DEVICE_TYPE: return PacketValue::ints({device_type_});
    case PacketID::RUN_TIME: return PacketValue::floats_of({run_time_seconds()});
    default: return std::nullopt;
    }
}

// ---- base comms board --------------------------------------------------------------------

SimulatorBaseCommsDevice::SimulatorBaseCommsDevice(int device_id, SimulatorSendFn send)
    : SimulatorBaseDevice(device_id, std::move(send))
{
}

std::optional<PacketValue> SimulatorBaseCommsDevice::answer(int packet_id) const
{
    switch (PacketID(packet_id)) {
    case PacketID::ETH_IP_ADDRESS: return PacketValue::ints_of(eth_ip_address);
    case PacketID::ETH_PORT: return PacketValue::floats_of({double(eth_port)});
    case PacketID::ETH_PARAMETERS: return PacketValue::ints_of(eth_parameters);
    default: return SimulatorBaseDevice::answer(packet_id);
    }
}

// ---- joint -------------------------------------------------------------------------------

SimulatorJoint::SimulatorJoint(const SimulatedJointSpec &joint_def, SimulatorSendFn send)
    : SimulatorBaseDevice(joint_def.device_id, std::move(send), joint_def.device_type), position(joint_def.initial_position),
      position_limit{joint_def.max_position, joint_def.min_position},
      position_limit_factory{joint_def.factory_max_position, joint_def.factory_min_position},
      velocity_limit{joint_def.max_velocity, joint_def.min_velocity}, position_setpoint(joint_def.initial_position),
      last_position_(joint_def.initial_position)
{
}

bool SimulatorJoint::continuous() const
{
    // Read from the current limits each time, so a POSITION_LIMIT packet can turn a rotate joint
    // continuous or back again while it runs.
    return device_type_ == int(DeviceType::ROTATE) && position_limit.first == position_limit.second;
}

double SimulatorJoint::limit_position(double p) const
{
    // The pair holds the maximum first, while std::clamp wants the minimum first.
    const auto [max, min] = position_limit;
    if (max != min)
        return std::clamp(p, min, max);
    // Equal limits: a rotate joint turns without end; a joint of another kind has no limits.
    return continuous() ? wrap_turn(p) : p;
}

bool SimulatorJoint::in_position_mode() const
{
    // In these modes control_step overwrites velocity_setpoint at each step; in the others the
    // last demanded value stands.
    return mode_ == Mode::POSITION_CONTROL || mode_ == Mode::RELATIVE_POSITION_CONTROL ||
           mode_ == Mode::INDEXED_POSITION_CONTROL || mode_ == Mode::POSITION_VELOCITY_CONTROL;
}

bool SimulatorJoint::addressed(int device_id) const
{
    // A demand for 0x21 reaches joint 1. Only the incoming id is masked, so a joint needs an id
    // from 0 to 15 to be reached by anything but a broadcast.
    return device_id == BROADCAST_ID || (device_id & 0x0F) == device_id_;
}

void SimulatorJoint::set_mode(Mode mode)
{
    mode_ = mode;
    // mode_ alone cannot tell a new board's STANDBY, which takes demands, from one that was
    // ordered. This flag is set only here.
    holding_ = mode == Mode::DISABLED || mode == Mode::STANDBY;
    // A new mode starts from where the joint is: a stopping joint stands still at once, a
    // position mode holds here until its first demand.
    position_setpoint = position;
    // A joint switched to another moving mode keeps its velocity for now, and motor_step brings it
    // down within the acceleration limit.
    velocity_setpoint = 0.0;
    // Errors summed up in the earlier mode must not push the joint in the new one.
    integral_ = 0.0;
    index_from_here_ = true;
    if (holding_)
        velocity = 0.0;
}

void SimulatorJoint::packet_received(int device_id, int packet_id, const PacketValue &data)
{
    // Runs first and deals fully with REQUEST and MODE, which is why both are dropped just below.
    SimulatorBaseDevice::packet_received(device_id, packet_id, data);
    if (packet_id == int(PacketID::REQUEST) || packet_id == int(PacketID::MODE))
        return;
    if (!addressed(device_id))
        return;
    std::vector<double> values = data.to_doubles();
    // One bad value rejects the whole packet. A NaN that got into position would stay there, since
    // each step computes the next position from the last.
    if (std::any_of(values.begin(), values.end(), [](double v) { return !std::isfinite(v); })) {
        logger()->warn("Simulated joint {}: ignored packet {} with a value that is not a number", device_id_,
                       packet_id);
        return;
    }
    take_demand(packet_id, values);
}

void SimulatorJoint::take_demand(int packet_id, const std::vector<double> &values)
{
    const auto needs = [&](std::size_t n) {
        if (values.size() >= n)
            return true;
        logger()->warn("Simulated joint {}: ignored packet {} with {} values ({} needed)", device_id_, packet_id,
                       values.size(), n);
        return false;
    };
    // Guards the motion demands only; limits, acceleration and link attachment are accepted while
    // the joint is held.
    const bool demands_taken = mode_ != Mode::DISABLED && !holding_;
    switch (PacketID(packet_id)) {
    case PacketID::POSITION:
        if (demands_taken && needs(1)) {
            // The demand selects the mode itself, so no MODE packet has to come first.
            mode_ = Mode::POSITION_CONTROL;
            position_setpoint = limit_position(values[0]);
        }
        break;
    case PacketID::VELOCITY:
        if (demands_taken && needs(1)) {
            mode_ = Mode::VELOCITY_CONTROL;
            velocity_setpoint = std::clamp(values[0], velocity_limit.second, velocity_limit.first);
        }
        break;
    case PacketID::RELATIVE_POSITION:
        if (demands_taken && needs(1)) {
            // Entering the mode measures from where the joint is; later steps add to the set-point.
            const double from = mode_ == Mode::RELATIVE_POSITION_CONTROL ? position_setpoint : position;
            mode_ = Mode::RELATIVE_POSITION_CONTROL;
            // From 1.0, two steps of 0.5 give set-points 1.5 and 2.0, even if the joint has only
            // reached 1.2 when the second arrives. Measuring from the position each time would
            // lose the part not yet travelled.
            position_setpoint = limit_position(from + values[0]);
        }
        break;
    case PacketID::INDEXED_POSITION:
    case PacketID::POSITION_VELOCITY_DEMAND:
        if (demands_taken && needs(1)) {
            const Mode target = PacketID(packet_id) == PacketID::INDEXED_POSITION ? Mode::INDEXED_POSITION_CONTROL
                                                                                   : Mode::POSITION_VELOCITY_CONTROL;
            // Entering the mode makes the first index the joint's present position.
            if (mode_ != target || index_from_here_)
                indexed_position_offset = position - values[0];
            // The flag covers a MODE packet that has already set the target mode, where comparing
            // modes would show no change. Clearing it keeps the offset for the indices that
            // follow.
            index_from_here_ = false;
            mode_ = target;
            // With the joint at 1.0, a first index of 10 gives the offset -9 and the set-point
            // 1.0, so nothing moves; a next index of 10.5 gives 1.5.
            position_setpoint = limit_position(indexed_position_offset + values[0]);
        }
        break;
    case PacketID::VELOCITY_LIMIT:
        if (auto limit = limit_from(values))
            velocity_limit = *limit;
        else
            logger()->warn("Simulated joint {}: ignored an unusable velocity limit", device_id_);
        break;
    case PacketID::POSITION_LIMIT:
        // The stored set-point stays as it is, but motor_step applies the new limits to the
        // position at the next step of a joint that is not held.
        if (auto limit = limit_from(values))
            position_limit = *limit;
        else
            logger()->warn("Simulated joint {}: ignored an unusable position limit", device_id_);
        break;
    case PacketID::MAX_ACCELERATION:
        if (needs(1)) {
            // A negative value would reverse the clamp bounds in motor_step. Zero is allowed and
            // freezes the velocity as it is.
            if (values[0] >= 0)
                max_acceleration = values[0];
            else
                logger()->warn("Simulated joint {}: ignored a negative maximum acceleration", device_id_);
        }
        break;
    case PacketID::LINK_ATTACHMENT_0:
        // All the values or none: a short packet leaves the stored attachment untouched.
        if (needs(link_attachment_0.size()))
            std::copy_n(values.begin(), link_attachment_0.size(), link_attachment_0.begin());
        break;
    default: break;
    }
}

std::optional<PacketValue> SimulatorJoint::answer(int packet_id) const
{
    switch (PacketID(packet_id)) {
    case PacketID::POSITION: return PacketValue::floats_of({position});
    case PacketID::VELOCITY: return PacketValue::floats_of({velocity});
    case PacketID::CURRENT: return PacketValue::floats_of({current});
    case PacketID::POSITION_LIMIT: return limit_pair(position_limit);
    case PacketID::POSITION_LIMIT_FACTORY: return limit_pair(position_limit_factory);
    case PacketID::VELOCITY_LIMIT: return limit_pair(velocity_limit);
    case PacketID::VELOCITY_LIMIT_FACTORY: return limit_pair(velocity_limit_factory);
    case PacketID::CURRENT_LIMIT: return limit_pair(current_limit);
    case PacketID::CURRENT_LIMIT_FACTORY: return limit_pair(current_limit_factory);
    case PacketID::MAX_ACCELERATION: return PacketValue::floats_of({max_acceleration});
    case PacketID::VELOCITY_SETPOINT: {
        // No table row says how this packet is laid out: it goes as the board sends it, one
        // little-endian 32-bit float.
        const float v = float(velocity_setpoint);
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // The shifts fix the byte order whatever the host's own is: 1.0 has the bits 0x3F800000
        // and goes out as 00 00 80 3F.
        return PacketValue::bytes({uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)});
    }
    case PacketID::MECHANICAL_VERSION: return PacketValue::ints_of(mechanical_version);
    case PacketID::LINK_ATTACHMENT_0: return PacketValue::floats_of(link_attachment_0);
    default: return SimulatorBaseDevice::answer(packet_id);
    }
}

void SimulatorJoint::step()
{
    // This order lets the motor follow the set-point worked out in the same step; the other way
    // round it would lag one step behind.
    control_step();
    motor_step();
}

void SimulatorJoint::control_step()
{
    // Kept up to date in every mode, before the early return, so that the first step of a position
    // mode sees one step's movement and not all the travel since the last one.
    double moved = position - last_position_;
    last_position_ = position;
    if (!in_position_mode())
        return;
    double error = position_setpoint - position;
    // At 6.2 with the set-point at 0.1, the plain error of -6.1 becomes about 0.18, so the joint
    // goes on over the wrap.
    if (continuous()) {
        // Across the wrap from 2π to 0 the joint moved a little, not a whole turn back.
        error = shorter_way(error);
        moved = shorter_way(moved);
    }
    // Summed per step without LOOP_STEP, so the integral gain depends on the step length.
    integral_ += error;
    const double rate = moved / LOOP_STEP;
    const double kp = position_gains[0], ki = position_gains[1], kd = position_gains[2];
    // From rest with an error of 2.5, the proportional gain of 5 asks for 12.5, which is cut to
    // the joint's maximum velocity. An error of 0.1 asks for 0.5.
    velocity_setpoint = std::clamp(kp * error + ki * integral_ + kd * rate, velocity_limit.second, velocity_limit.first);
}

void SimulatorJoint::motor_step()
{
    // A held joint stops at once, without the acceleration limit, and its position is left alone.
    if (holding_ || mode_ == Mode::DISABLED) {
        velocity = 0.0;
        return;
    }
    // With the default of 20 this is 1.0 per step: a set-point of 3 is reached from rest as 1, 2,
    // 3.
    const double max_change = max_acceleration * LOOP_STEP;
    velocity += std::clamp(velocity_setpoint - velocity, -max_change, max_change);
    // Uses the velocity just updated. A continuous joint at 6.27 moving at 1.0 gets to 6.32, which
    // is stored as about 0.037.
    position = limit_position(position + velocity * LOOP_STEP);
}
