/*
 * Builds a fixed table of simulated arms and turns an entry into the settings or parameter list a
 * simulator is started with. Joint kinds fill in their limits through one helper, and the table
 * combines them with ids, start angles in degrees and optional board ids. The table is built on
 * first use and then shared, so lookups by name hand out pointers and references into it, not
 * copies. Converting an entry goes through the joint specs first and then the parameter list.
 */
#include "simulator_mode_manager/simulation_configuration.h"

#include <stdexcept>
#include <string>

namespace {

// The argument order differs from the field order of SimJointConfig, and the five limits are all
// doubles, so a swapped pair still compiles. For the bend joint, 3.1, 3.1, 0.52, 0.7, -0.7 gives a
// maximum velocity of 0.52 and a factory one of 0.7.
SimJointConfig joint(int device_id, DeviceType type, double max_pos, double max_pos_factory, double max_vel,
                     double max_vel_factory, double min_vel)
{
    SimJointConfig j;
    j.device_id = device_id;
    j.device_type = type;
    j.max_pos = max_pos;
    j.max_pos_factory = max_pos_factory;
    j.min_pos = 0.0;
    j.min_pos_factory = 0.0;
    j.initial_pos = 0.0;
    j.max_vel = max_vel;
    j.max_vel_factory = max_vel_factory;
    j.min_vel = min_vel;
    return j;
}

constexpr auto LINEAR = DeviceType::LINEAR;
constexpr auto ROTATE = DeviceType::ROTATE;

// A joint kind starting at an angle given in degrees.
SimJointConfig at(const SimJointConfig &j, double degrees) { return j.starting_at(degrees_to_radians(degrees)); }

// Names should stay plain ASCII: they are decoded as Latin-1 here, while the lookup decodes its
// argument as UTF-8, and the two agree just for ASCII.
SimArmConfig arm(const char *name, std::vector<SimJointConfig> joints, std::optional<int> base_comms = std::nullopt,
                 std::optional<int> compute = std::nullopt)
{
    return SimArmConfig{QString::fromLatin1(name), std::move(joints), base_comms, compute};
}

std::vector<SimArmConfig> build_configurations()
{
    using VL = VeltoLinearJoint;
    using VW = VeltoWristJoint;
    using VB = VeltoBendJoint;
    using VH = VeltoRotateHighTorqueJoint;
    using ML = MorvicLinearJoint;
    using ME = MorvicElbowJoint;
    using MC = MorvicContinuousRotateJoint;
    using XL = ZezuzovILinearJoint;
    using XR = ZezuzovIRotateJoint;
    // Each kind is cut down to a plain SimJointConfig when stored, which loses nothing because the
    // kinds add no fields. Start angles must fit the kind's range: 135 degrees is about 2.356 rad
    // and fits a bend joint's 3.1, but 180 degrees would not.
    return {
        arm("Velto5ArmConfig", {VL(1), VW(2), at(VB(3), 45), at(VB(4), 135), VH(5)}),
        arm("Velto5ProbeConfig", {VW(1), VW(2), at(VB(3), 45), at(VB(4), 135), VH(5)}),
        arm("Velto5InlineCConfig", {VL(1), VW(2), at(VB(3), 45), at(VB(4), 135), at(VH(5), 180)}),
        arm("Velto2RotatingGrabberConfig", {VL(1), VW(2)}),
        arm("Velto3Config", {VL(1), VW(2), at(VB(3), 45)}),
        arm("VeltoSingleRotateConfig", {VW(1)}),
        arm("VeltoSingle90DegRotateConfig", {VW(1)}),
        arm("VeltoSingle290DegRotateConfig", {VW(1), VW(2)}),
        arm("VeltoGrabberConfig", {VL(1)}),
        arm("Morvic7ArmConfig",
            {ML(1), MC(2), at(ME(3), 90), at(MC(4), 90), at(ME(5), 90), at(ME(6), 135), at(MC(7), 180)}, 13, 14),
        arm("Morvic5ArmConfig", {ML(1), MC(2), at(ME(3), 90), at(ME(4), 135), at(MC(5), 180)}, 13, 14),
        arm("MorvicSingleRotateConfig", {MC(1)}, 13),
        arm("Morvic2RotatingGrabberConfig", {ML(1), MC(2)}, 13),
        arm("Morvic3Config", {ML(1), MC(2), ME(3)}, 13),
        arm("ZezuzovI7ArmConfig",
            {XL(1), at(XR(2), 0), at(XR(3), 135), at(XR(4), 45), at(XR(5), 45), at(XR(6), 225), at(XR(7), 0)}, 13, 14),
        // The five- and three-function arms and the rotating grabber of the third line have boards
        // of their own: their simulations answer exactly for the joints and boards they have. The
        // five-function wrist starts as the seven-function one's last three joints do.
        arm("ZezuzovI5ArmConfig", {XL(1), at(XR(2), 0), at(XR(3), 45), at(XR(4), 225), at(XR(5), 0)}, 13, 14),
        arm("ZezuzovI3Config", {XL(1), XR(2), XR(3)}, 13),
        arm("ZezuzovIRotatingGrabberConfig", {XL(1), XR(2)}, 13),
    };
}

} // namespace

// Works on a copy, so the original joint keeps its start. The position is not checked against the
// limits.
SimJointConfig SimJointConfig::starting_at(double position) const
{
    SimJointConfig j = *this;
    j.initial_pos = position;
    return j;
}

// The values are positional, with the initial position first and each maximum before its minimum.
// The factory maximum velocity is not passed on, so a bend joint sends 0.52 and its 0.7 stays
// here.
SimulatedJointSpec SimJointConfig::to_joint_spec() const
{
    return SimulatedJointSpec{device_id, static_cast<int>(device_type), initial_pos, max_pos, min_pos,
                              max_pos_factory, min_pos_factory, max_vel, min_vel};
}

VeltoLinearJoint::VeltoLinearJoint(int id) : SimJointConfig(joint(id, LINEAR, 10.0, 10.0, 3.0, 3.0, -3.0)) {}
VeltoWristJoint::VeltoWristJoint(int id) : SimJointConfig(joint(id, ROTATE, 0.0, 0.0, 1.0, 1.0, -1.0)) {}
// The one kind whose working top velocity is below its factory value.
VeltoBendJoint::VeltoBendJoint(int id) : SimJointConfig(joint(id, ROTATE, 3.1, 3.1, 0.52, 0.7, -0.7)) {}
// 6.2 rad is about 355 degrees, just short of a full turn, so a start at 180 degrees fits.
VeltoRotateHighTorqueJoint::VeltoRotateHighTorqueJoint(int id)
    : SimJointConfig(joint(id, ROTATE, 6.2, 6.2, 0.7, 0.7, -0.7))
{
}
MorvicLinearJoint::MorvicLinearJoint(int id) : SimJointConfig(joint(id, LINEAR, 10.0, 30.0, 3.0, 3.0, -3.0)) {}
// The limit is slightly below pi, so a start at exactly 180 degrees would exceed it.
MorvicElbowJoint::MorvicElbowJoint(int id) : SimJointConfig(joint(id, ROTATE, 3.14159, 3.14159, 1.0, 1.0, -1.0)) {}
MorvicContinuousRotateJoint::MorvicContinuousRotateJoint(int id)
    : SimJointConfig(joint(id, ROTATE, 0.0, 0.0, 1.0, 1.0, -1.0))
{
}
ZezuzovILinearJoint::ZezuzovILinearJoint(int id) : SimJointConfig(joint(id, LINEAR, 10.0, 30.0, 3.0, 3.0, -3.0)) {}
ZezuzovIRotateJoint::ZezuzovIRotateJoint(int id) : SimJointConfig(joint(id, ROTATE, 0.0, 0.0, 1.0, 1.0, -1.0)) {}

// Joints keep their order, and a board id that is not set stays unset.
SimulatorSettings SimArmConfig::to_settings() const
{
    SimulatorSettings s;
    for (const SimJointConfig &j : joints)
        s.joints.push_back(j.to_joint_spec());
    s.base_comms_device_id = base_comms_device_id;
    s.compute_device_id = base_compute_device_id;
    return s;
}

QVariantList SimArmConfig::get_simulator_params() const { return to_settings().to_params(); }

const std::vector<SimArmConfig> &all_simulation_configurations()
{
    static const std::vector<SimArmConfig> configurations = build_configurations();
    return configurations;
}

// Compares whole names, case included, and returns the first match. The pointer refers to the
// shared table, so the caller must not delete it. The view's size is passed along because its text
// need not end in a null character.
const SimArmConfig *find_simulation_configuration(std::string_view name)
{
    const QString wanted = QString::fromUtf8(name.data(), qsizetype(name.size()));
    for (const SimArmConfig &c : all_simulation_configurations())
        if (c.name == wanted)
            return &c;
    return nullptr;
}

const SimArmConfig &simulation_configuration(std::string_view name)
{
    if (const SimArmConfig *c = find_simulation_configuration(name))
        return *c;
    throw std::out_of_range("No simulation configuration named " + std::string(name));
}

const SimArmConfig &empty_simulation_configuration()
{
    // One shared object outside the table, so a search by name does not return it.
    static const SimArmConfig empty;
    return empty;
}
