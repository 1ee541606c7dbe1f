/*
 * Holds the drawing data for the arms as one table, built from compact rows on first use and
 * constant afterwards. A row starts as a revolute or effector record, and chained calls then
 * override its ring fields. Ring orientation and colour are worked out from the stored fields when
 * asked for, so the rows keep raw values. Lookups return references into the table and throw when
 * a product or joint is unknown.
 */
#include "visualisation/arms/arm_configurations.h"

#include "zvstyle_v3/zvstyle.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace arm_tables {

Vec3 JointRecord::indicator_orientation() const
{
    // A given orientation gets the half turn as well, so rows write it in the arrow's sense:
    // velto_jaw's {0, 90, 0} comes out as {-180, 90, 0}.
    Vec3 o = indicator_orientation_given.value_or(arrow_orientation);
    // Wrapping first and subtracting 180 afterwards makes the half turn: X 90 stays 90 and ends as
    // -90, X 180 stays 180 and ends as 0. The result runs from -180 up to but not including 180.
    const double turned = std::fmod(o[0] + 360.0, 360.0);
    // fmod keeps the sign of its first argument, so an angle below -360 needs the extra turn: -400
    // leaves -40, becomes 320 and ends as 140.
    o[0] = (turned < 0 ? turned + 360.0 : turned) - 180.0;
    return o;
}

QColor JointRecord::color() const
{
    const auto colours = zvstyle_v3::AXIS_DEVICE_COLORS();
    // An index past the end wraps round to the start of the palette, which must not be empty
    // because its size is the divisor.
    return colours.value(colour % colours.size());
}

const JointRecord &ArmEntry::joint(const QString &joint_name) const
{
    const auto it = joints.find(joint_name);
    if (it == joints.end())
        throw std::out_of_range("Arm entry " + name.toStdString() + " holds no record for joint " + joint_name.toStdString());
    return it->second;
}

namespace {

constexpr double PI = std::numbers::pi;
constexpr double HALF_PI = PI / 2;

// A record written as the table reads: value, kind, arrow placement, uniform scale, colour; the
// indicator fields that differ from their defaults are chained on.
struct R : JointRecord {
    R(double init, ARROW k, Vec3 pos, Vec3 ori, double scale, int c)
    {
        initial = init;
        kind = k;
        arrow_position = pos;
        arrow_orientation = ori;
        arrow_scale = {scale, scale, scale};
        colour = c;
    }
    // These return a changed copy as R, so calls can be chained on temporaries. Storing the result
    // as a JointRecord cuts it down to the base, which loses nothing because R adds no fields.
    R ind_pos(Vec3 v) const { R r = *this; r.indicator_position_given = v; return r; }
    R ind_ori(Vec3 v) const { R r = *this; r.indicator_orientation_given = v; return r; }
    R ind_scale(Vec3 v) const { R r = *this; r.indicator_scale = v; return r; }
};

R revolute(double init, Vec3 pos, Vec3 ori, double scale, int c) { return R(init, ARROW::REVOLUTE, pos, ori, scale, c); }
// Kind and placement come from the fitted end effector's entry.
R effector(int c, Vec3 pos = {0, 0, 0}) { return R(0, ARROW::EFFECTOR, pos, {0, 0, 0}, 1, c); }

const Vec3 SMALL_RING{0.02, 0.015, 0.005};
const Vec3 WIDE_RING{0.0275, 0.0225, 0.005};
const Vec3 MORVIC_RING{0.048, 0.041, 0.005};
const Vec3 MORVIC_BASE_RING{0.058, 0.051, 0.005};

R velto_jaw() { return effector(0).ind_ori({0, 90, 0}).ind_pos({-0.025, 0, 0}).ind_scale(SMALL_RING); }
R morvic_jaw() { return effector(0).ind_pos({0, 0, 0.05}); }
R zezuzov_jaw() { return effector(0); }
// With no indicator position given, the ring sits where the arrows do; the arrow's X of 90 becomes
// -90 for the ring.
R zezuzov_bend(int c) { return revolute(0, {0, -0.06, 0}, {90, 0, 0}, 0.5, c); }
R zezuzov_roll(int c) { return revolute(0, {0, 0, 0.06}, {0, 180, 0}, 0.5, c); }

// Returned by value so that the variants in build can alter their own copy.
std::map<QString, JointRecord> velto5_joints()
{
    return {
        {"velto_axis_a", velto_jaw()},
        {"velto_axis_b", revolute(0, {0, 0, 0}, {180, 0, 0}, 0.6, 1).ind_scale(WIDE_RING)},
        {"velto_axis_c", revolute(0, {0, 0.023, 0}, {90, 0, 0}, 0.45, 2).ind_scale(SMALL_RING)},
        {"velto_axis_d", revolute(1.5707, {0, 0.023, 0}, {-90, 0, 90}, 0.45, 3).ind_scale(SMALL_RING)},
        {"velto_axis_e", revolute(0, {0, 0, 0}, {0, 0, 0}, 0.6, 4).ind_pos({0, 0, 0.005}).ind_scale(WIDE_RING)},
    };
}

std::map<QString, ArmEntry> build()
{
    const QString velto = QStringLiteral("velto_description/urdf/");
    const QString morvic = QStringLiteral("morvic_description/urdf/");
    const QString hx = QStringLiteral("HX-V005/urdf/");
    std::map<QString, ArmEntry> t;
    // Assigning through operator[] means a repeated product would replace the earlier entry
    // without notice. The braces fill ArmEntry by position, so they depend on the order of its
    // fields.
    const auto add = [&t](const char *product, const char *entry, const QString &urdf, std::map<QString, JointRecord> joints) {
        t[QString::fromLatin1(product)] = ArmEntry{QString::fromLatin1(entry), urdf, std::move(joints)};
    };

    add("ProductVelto5", "Velto5", velto + "velto_5.urdf", velto5_joints());
    auto probe = velto5_joints();
    // This replaces the EFFECTOR record, so the probe arm has no joint that takes its arrows from
    // an end effector.
    probe["velto_axis_a"] = revolute(0, {0, 0, 0}, {-90, 0, 90}, 0.6, 0).ind_scale(WIDE_RING).ind_pos({0, 0.005, 0});
    add("ProductVelto5Probe", "Velto5Probe", velto + "velto_5_probe.urdf", probe);
    auto inline_c = velto5_joints();
    // Whole records are replaced here, so the ring scale has to be repeated; velto_axis_e below
    // changes only its start value, about half a turn in radians.
    inline_c["velto_axis_c"] = revolute(0.7035, {0, -0.023, 0}, {-90, 0, 0}, 0.45, 2).ind_scale(SMALL_RING);
    inline_c["velto_axis_d"] = revolute(3.14159, {0, -0.023, 0}, {-90, 0, 90}, 0.45, 3).ind_scale(SMALL_RING);
    inline_c["velto_axis_e"].initial = 3.14159;
    add("ProductVelto5InlineC", "Velto5InlineC", velto + "velto_5_inline_c.urdf", inline_c);
    add("ProductVelto3", "Velto3", velto + "velto_3.urdf",
        {{"velto_axis_a", velto_jaw()},
         {"velto_axis_b", revolute(0, {0, 0, 0}, {0, 90, 90}, 0.6, 1).ind_scale(WIDE_RING)},
         {"velto_axis_c", revolute(1.5707, {0, 0, 0.023}, {0, 0, 90}, 0.45, 2).ind_scale(SMALL_RING)}});
    add("ProductVelto2RotatingGrabber", "Velto2Grabber", velto + "velto_2_rotating_grabber.urdf",
        {{"velto_axis_a", velto_jaw()},
         {"velto_axis_b", revolute(0, {0, 0, 0}, {0, -90, 0}, 0.6, 1).ind_scale(WIDE_RING)}});
    add("ProductVelto290DegRotate", "Velto290DegRotate", velto + "velto_2_90_deg_rotate.urdf",
        {{"velto_axis_a", revolute(0, {0, 0, 0}, {0, 0, 0}, 0.6, 0)},
         {"velto_axis_b", revolute(0, {0, 0, 0}, {0, -90, 0}, 0.6, 1)}});
    add("ProductVeltoSingle90DegRotate", "VeltoSingle90DegRotate", velto + "velto_single_90_deg_rotate.urdf",
        {{"velto_axis_b", revolute(0, {0, 0, 0}, {0, 0, 0}, 0.6, 0)}});
    add("ProductVeltoSingleRotate", "VeltoSingleRotate", velto + "velto_single_rotate.urdf",
        {{"velto_axis_b", revolute(0, {0, 0, 0}, {0, -90, 0}, 0.6, 0)}});
    add("ProductVeltoGrabber", "Velto1Grabber", velto + "velto_1_grabber.urdf", {{"velto_axis_a", velto_jaw()}});

    // morvic_axis_a is written out because its arrows sit at 0.15 while the ring stays at 0.05;
    // morvic_jaw would leave the arrow position at 0.
    add("ProductMorvic7", "Morvic7", morvic + "morvic_7.urdf",
        {{"morvic_axis_a", effector(0, {0, 0, 0.15}).ind_pos({0, 0, 0.05})},
         {"morvic_axis_b", revolute(0, {0, 0, 0}, {180, 0, 0}, 1, 1).ind_scale(MORVIC_RING)},
         {"morvic_axis_c", revolute(HALF_PI, {0, 0.05, 0}, {90, 0, 0}, 0.6, 2)},
         {"morvic_axis_d", revolute(0, {0, 0, 0}, {180, 0, 0}, 1, 3).ind_scale(MORVIC_RING)},
         {"morvic_axis_e", revolute(HALF_PI, {0, -0.05, 0}, {90, 0, 0}, 0.6, 4)},
         {"morvic_axis_f", revolute(PI, {0, -0.05, 0}, {90, 0, 0}, 0.6, 5)},
         {"morvic_axis_g", revolute(PI, {0, 0, 0}, {180, 0, 0}, 1, 6).ind_pos({0, 0, 0.005}).ind_scale(MORVIC_BASE_RING)}});
    // For morvic_axis_b the given orientation matters: it puts the ring's X at -180, where the
    // arrow's own 180 would turn to 0.
    add("ProductMorvic5", "Morvic5", morvic + "morvic_5.urdf",
        {{"morvic_axis_a", morvic_jaw()},
         {"morvic_axis_b", revolute(0, {0, 0, 0}, {180, 0, 0}, 1, 1).ind_scale(MORVIC_RING).ind_ori({0, 0, 0})},
         {"morvic_axis_c", revolute(HALF_PI, {0, -0.05, 0}, {90, 0, 0}, 0.6, 2).ind_ori({90, 0, 0})},
         {"morvic_axis_d", revolute(PI, {0, -0.05, 0}, {90, 0, 0}, 0.6, 3).ind_ori({90, 0, 0})},
         {"morvic_axis_e", revolute(PI, {0, 0, 0}, {180, 0, 0}, 1, 4).ind_pos({0, 0, 0.005}).ind_scale(MORVIC_BASE_RING)}});
    add("ProductMorvic3", "Morvic3", morvic + "morvic_3.urdf",
        {{"morvic_axis_a", morvic_jaw()},
         {"morvic_axis_b", revolute(0, {0, 0, 0}, {0, -180, 0}, 1, 1).ind_scale(MORVIC_RING)},
         {"morvic_axis_c", revolute(0, {0, -0.05, 0}, {90, 0, 0}, 1, 2).ind_scale(MORVIC_RING)}});
    add("ProductMorvic2RotatingGrabber", "Morvic2Grabber", morvic + "morvic_2_rotate_grabber.urdf",
        {{"morvic_axis_a", morvic_jaw()},
         {"morvic_axis_b", revolute(0, {0, 0, 0}, {0, -90, 0}, 1, 1).ind_scale(MORVIC_RING)}});
    add("ProductMorvicSingleRotate", "MorvicSingleRotate", morvic + "morvic_single_rotate.urdf",
        {{"morvic_axis_e", revolute(PI, {0, 0, 0}, {0, 0, 0}, 1, 0)}});

    // The keys must match the URDF's joint names to the letter, including the _joint_0 ending that
    // the bend joints have and the roll joints lack.
    add("ProductZezuzovI7", "ZezuzovI7001", hx + "HX-7001-V005.urdf",
        {{"ee_base_joint", zezuzov_jaw()},
         {"0-14-1020-005_2_joint_0", zezuzov_bend(1)},
         {"0-14-1020-005_3_joint_0", zezuzov_bend(2)},
         {"0-14-1020-005_4_joint_0", zezuzov_bend(3)},
         {"0-14-1020-005_5_joint_0", zezuzov_bend(4)},
         {"0-14-1010-005_6", zezuzov_roll(5)},
         {"0-14-1010-005_7", zezuzov_roll(6)}});
    add("ProductZezuzovI5", "ZezuzovI5001", hx + "HX-5001-V005.urdf",
        {{"ee_base_joint", zezuzov_jaw()},
         {"0-14-1020-005_2_joint_0", zezuzov_bend(1)},
         {"0-14-1020-005_3_joint_0", zezuzov_bend(2)},
         {"0-14-1020-005_4", zezuzov_roll(3)},
         {"0-14-1010-005_5", zezuzov_roll(4)}});
    add("ProductZezuzovI3", "ZezuzovI3001", hx + "HX-3001-V005.urdf",
        {{"ee_base_joint", zezuzov_jaw()},
         {"0-14-1020-005_2_joint_0", zezuzov_bend(1)},
         {"0-14-1020-005_3_joint_0", zezuzov_bend(2)}});
    add("ProductZezuzovIRotatingGrabber", "ZezuzovIRotatingGrabber", hx + "HX-2140-V005.urdf",
        {{"ee_base_joint", zezuzov_jaw()},
         {"0-14-1021-005_2", revolute(0, {0, 0, 0}, {0, 180, 0}, 0.5, 1)}});

    // The only entry with no path here, so code that loads an arm must test urdf for empty before
    // using it.
    add("ProductHN2", "HalcyraTilt", QString(),
        {{"hn_axis_a", revolute(1.5707, {0, -0.05, 0}, {90, 0, 90}, 1, 0).ind_scale(MORVIC_RING)}});
    return t;
}

} // namespace

const std::map<QString, ArmEntry> &ARM_TABLE()
{
    // Built once, on the first call; the map does not change afterwards, so references into it
    // stay valid until the program exits.
    static const std::map<QString, ArmEntry> table = build();
    return table;
}

const ArmEntry &arm_entry_for(const QString &product_class)
{
    const auto it = ARM_TABLE().find(product_class);
    if (it == ARM_TABLE().end())
        throw std::out_of_range("No arm table entry for " + product_class.toStdString());
    return it->second;
}

} // namespace arm_tables
