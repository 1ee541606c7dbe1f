/*
 * Writes the URDF texts of the arms, end effectors and link attachments, and returns them as maps
 * from relative file path to content. A design function feeds one UrdfWriter from the root link
 * outward, adding a joint and then the link it carries, and hands back the finished text. Offsets
 * are in the parent link's frame, in metres and radians, so a tube's length and the next joint's
 * offset have to change together. Joint and link names are a contract: the arm models look several
 * of them up by name.
 */
#include "arm_designs.h"

#include "urdf_writer.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace arm_assets {

namespace {

constexpr double PI = std::numbers::pi;
// A quarter turn. Rotation triples are turns about X, Y and Z, so {0, H, 0} carries Z onto X and X
// onto -Z, while {0, -H, 0} carries X onto Z.
constexpr double H = PI / 2;
const V3 X{1, 0, 0};
const V3 Y{0, 1, 0};
const V3 Z{0, 0, 1};
const V3 ALONG_X{0, H, 0}; // turns a Z-standing cylinder onto X

// --- First line: about 50 mm across -----------------------------------------------------------

constexpr double VR = 0.019;

// The rod slides along the jaws' own Z, so a caller whose arm reaches along another direction has
// to turn that Z onto it with `rpy`.
void velto_jaws(UrdfWriter &u, const QString &parent, V3 at, V3 rpy)
{
    u.fixed("velto_jaws_base_joint", parent, "velto_jaws_base_link", at, rpy);
    u.link("velto_jaws_base_link", {cylinder(0.019, 0.01, {0, 0, 0.005}, {0, 0, 0}, DARK)});
    u.joint("velto_axis_a", "prismatic", "velto_jaws_base_link", "velto_jaw_rod_link", {0, 0, 0}, {0, 0, 0}, Z);
    // Has no shape; it is there because a URDF joint must have a child link.
    u.link("velto_jaw_rod_link");
}

// A housing lying along X from the origin, for the arms that reach out sideways from their mount.
void velto_side_base(UrdfWriter &u, double length)
{
    // A cylinder is placed by its centre, so half the length puts one end at the origin and the
    // other at x = length, where the callers mount the next joint. The plate lies along the
    // underside, at z = -VR.
    u.link("base_link", {cylinder(VR, length, {length / 2, 0, 0}, ALONG_X, DARK), box({0.03, 0.05, 0.006}, {0.015, 0, -VR}, {0, 0, 0}, DARK)});
}

// One chain serves three files. The base and shoulder always stand up to z = 0.07; from there `s`
// gives every offset and tube its sign. Upright, the jaws sit at 0.07 + 0.15 + 0.12 + 0.04 = 0.38;
// inline, at 0.07 - 0.31 = -0.24.
QString velto_5(bool probe, bool inline_c)
{
    // The inline arm is mounted hanging: its upper arm reaches down from the shoulder.
    const double s = inline_c ? -1 : 1;
    UrdfWriter u(probe ? "velto_5_probe" : inline_c ? "velto_5_inline_c" : "velto_5");
    u.link("base_link", {cylinder(0.032, 0.02, {0, 0, 0.01}, {0, 0, 0}, DARK)});
    u.joint("velto_axis_e", "revolute", "base_link", "velto_link_e", {0, 0, 0.02}, {0, 0, 0}, Z);
    u.link("velto_link_e", {tube(VR, 0.05)});
    u.joint("velto_axis_d", "revolute", "velto_link_e", "velto_link_d", {0, 0, 0.05}, {0, 0, 0}, Y);
    u.link("velto_link_d", {sphere(0.02, {0, 0, 0}, ORANGE), tube(VR, s * 0.15)});
    u.joint("velto_axis_c", "revolute", "velto_link_d", "velto_link_c", {0, 0, s * 0.15}, {0, 0, 0}, Y);
    u.link("velto_link_c", {sphere(0.02, {0, 0, 0}, ORANGE), tube(VR, s * 0.12)});
    u.joint("velto_axis_b", "revolute", "velto_link_c", "velto_link_b", {0, 0, s * 0.12}, {0, 0, 0}, Z);
    u.link("velto_link_b", {tube(0.02, s * 0.04, ORANGE)});
    if (probe) {
        // The offset has no `s` because arm_urdfs asks for the probe only on the upright arm,
        // where `s` is 1.
        u.joint("velto_axis_a", "revolute", "velto_link_b", "velto_probe_rotor_link", {0, 0, 0.04}, {0, 0, 0}, Z);
        u.link("velto_probe_rotor_link", {cylinder(0.019, 0.01, {0, 0, 0.005}, {0, 0, 0}, DARK)});
        // The probe hangs along the link's -Z: turned so it points on along the arm.
        u.fixed("velto_probe_joint", "velto_probe_rotor_link", "velto_probe_link", {0, 0, 0.01}, {PI, 0, 0});
        // Empty on purpose of its name: VisArmProbe looks this link up and hangs its adjustable
        // Probe on it.
        u.link("velto_probe_link");
    } else {
        // On the hanging arm a half turn about X points the jaws' Z down, onward along the arm.
        velto_jaws(u, "velto_link_b", {0, 0, s * 0.04}, {inline_c ? PI : 0.0, 0, 0});
    }
    return u.text();
}

QString velto_3()
{
    UrdfWriter u("velto_3");
    u.link("base_link", {cylinder(0.03, 0.02, {0, 0, 0.01}, {0, 0, 0}, DARK)});
    // At 0.045 the ball of radius 0.02 reaches down to 0.025, just clear of the base's top at
    // 0.02.
    u.joint("velto_axis_c", "revolute", "base_link", "velto_link_c", {0, 0, 0.045}, {0, 0, 0}, Z);
    u.link("velto_link_c", {sphere(0.02, {0, 0, 0}, ORANGE), cylinder(VR, 0.12, {0.06, 0, 0}, ALONG_X)});
    u.joint("velto_axis_b", "revolute", "velto_link_c", "velto_link_b", {0.12, 0, 0}, {0, 0, 0}, X);
    u.link("velto_link_b", {cylinder(0.02, 0.04, {0.02, 0, 0}, ALONG_X, ORANGE)});
    // From here the arm lies along X, so ALONG_X turns the jaws' Z the same way; their base is
    // 0.12 + 0.04 = 0.16 from the first axis.
    velto_jaws(u, "velto_link_b", {0.04, 0, 0}, ALONG_X);
    return u.text();
}

QString velto_rolling_grabber()
{
    UrdfWriter u("velto_2_rotating_grabber");
    velto_side_base(u, 0.07);
    // Mounted at the base's full length and turning about X, the housing's own axis, so the joint
    // rolls the grabber without swinging it.
    u.joint("velto_axis_b", "revolute", "base_link", "velto_link_b", {0.07, 0, 0}, {0, 0, 0}, X);
    u.link("velto_link_b", {cylinder(0.02, 0.04, {0.02, 0, 0}, ALONG_X, ORANGE)});
    velto_jaws(u, "velto_link_b", {0.04, 0, 0}, ALONG_X);
    return u.text();
}

QString velto_grabber()
{
    UrdfWriter u("velto_1_grabber");
    velto_side_base(u, 0.08);
    velto_jaws(u, "base_link", {0.08, 0, 0}, ALONG_X);
    return u.text();
}

QString velto_90_deg_rotate()
{
    UrdfWriter u("velto_2_90_deg_rotate");
    velto_side_base(u, 0.07);
    u.joint("velto_axis_b", "revolute", "base_link", "velto_link_b", {0.07, 0, 0}, {0, 0, 0}, X);
    u.link("velto_link_b", {cylinder(0.02, 0.05, {0.025, 0, 0}, ALONG_X, ORANGE), sphere(0.022, {0.05, 0, 0}, ORANGE)});
    // This axis is across the roll and is carried round by it: at a quarter turn of velto_axis_b,
    // the Z it turns about points sideways. The ball at the same 0.05 covers the pivot.
    u.joint("velto_axis_a", "revolute", "velto_link_b", "velto_link_a", {0.05, 0, 0}, {0, 0, 0}, Z);
    u.link("velto_link_a", {tube(0.018, 0.05), box({0.04, 0.01, 0.01}, {0.01, 0, 0.045}, {0, 0, 0}, DARK)});
    return u.text();
}

// Both variants name their joint velto_axis_b; only the axis differs, Z when upright and X when
// lying. The bar set off the centre is what shows the turn, since a plain cylinder looks the same
// at any angle.
QString velto_single(bool upright)
{
    UrdfWriter u(upright ? "velto_single_90_deg_rotate" : "velto_single_rotate");
    if (upright) {
        u.link("base_link", {cylinder(VR, 0.04, {0, 0, 0.02}, {0, 0, 0}, DARK)});
        u.joint("velto_axis_b", "revolute", "base_link", "velto_link_b", {0, 0, 0.04}, {0, 0, 0}, Z);
        u.link("velto_link_b", {tube(0.02, 0.04, ORANGE), box({0.05, 0.012, 0.012}, {0.015, 0, 0.046}, {0, 0, 0}, DARK)});
    } else {
        velto_side_base(u, 0.07);
        u.joint("velto_axis_b", "revolute", "base_link", "velto_link_b", {0.07, 0, 0}, {0, 0, 0}, X);
        u.link("velto_link_b", {cylinder(0.02, 0.04, {0.02, 0, 0}, ALONG_X, ORANGE), box({0.012, 0.05, 0.012}, {0.046, 0, 0.015}, {0, 0, 0}, DARK)});
    }
    return u.text();
}

// --- Second line: about 100 mm across ---------------------------------------------------------

constexpr double MR = 0.04;

// The top is at z = 0.04, where the arms with a turning base put their first joint.
void morvic_base(UrdfWriter &u) { u.link("base_link", {cylinder(0.065, 0.04, {0, 0, 0.02}, {0, 0, 0}, DARK)}); }

// A bending module: its housing on the end of `parent` (mounted through morvic_<k>_base_joint, which
// the arm's link transform may move), the joint about Y, and a tube of `length` along the link's Z.
QString morvic_bend(UrdfWriter &u, const QString &k, const QString &parent, V3 at, double length)
{
    // Two joints on purpose of the split: the fixed one can be moved by a link transform and takes
    // the housing, the bend axis and all that follows along, while the revolute one keeps a zero
    // offset and carries only the joint's angle.
    const QString housing = "morvic_" + k + "_base_link";
    const QString link = "morvic_" + k + "_link";
    u.fixed("morvic_" + k + "_base_joint", parent, housing, at);
    u.link(housing, {sphere(0.046, {0, 0, 0}, ORANGE)});
    u.joint("morvic_axis_" + k, "revolute", housing, link, {0, 0, 0}, {0, 0, 0}, Y);
    u.link(link, {tube(MR, length)});
    // The caller mounts the next module on this link at {0, 0, length}. A negative length builds
    // the arm towards -Z.
    return link;
}

// A rolling module: a collar on the end of `parent` and the joint about the link's own Z.
void morvic_roll(UrdfWriter &u, const QString &k, const QString &parent, V3 at, double dir, const QString &link,
                 double length, double radius = MR)
{
    // Here `dir` is 1 or -1 and `length` stays positive, unlike morvic_bend, where the length
    // carries the sign. The collar takes 0.02 before the joint, so a length of 0.2 reaches 0.22
    // from the mount, though the next part is placed at dir * 0.2 in the link's own frame.
    const QString housing = "morvic_" + k + "_base_link";
    u.fixed("morvic_" + k + "_base_joint", parent, housing, at);
    u.link(housing, {cylinder(0.044, 0.02, {0, 0, dir * 0.01}, {0, 0, 0}, ORANGE)});
    u.joint("morvic_axis_" + k, "revolute", housing, link, {0, 0, dir * 0.02}, {0, 0, 0}, Z);
    u.link(link, {tube(radius, dir * length, GREY)});
}

// The wrist's end, the jaw module and its jaw joint. `jaws_rpy` turns the jaws' X along the arm.
void morvic_wrist_end(UrdfWriter &u, const QString &parent, V3 at, double end_turn, V3 jaws_rpy, double dir)
{
    // `end_turn` sits on this named joint because the mechanical version changes its rotation: an
    // old version takes morvic_7's quarter turn to 0 and morvic_5's 0 to -90 degrees.
    u.fixed("morvic_1023_1_end_joint", parent, "morvic_1023_1_end_link", at, {0, 0, end_turn});
    // The yellow block reaches out to 0.046, past the collar's 0.042, so the wrist end's turn
    // about Z can be seen.
    u.link("morvic_1023_1_end_link", {cylinder(0.042, 0.012, {0, 0, dir * 0.006}, {0, 0, 0}, DARK),
                                      box({0.02, 0.012, 0.012}, {0.036, 0, dir * 0.006}, {0, 0, 0}, YELLOW)});
    // `dir` and `jaws_rpy` must agree: with -1 the jaws' X has to land on -Z, which takes {0, H,
    // 0}, and with 1 on +Z, which takes {0, -H, 0}.
    u.fixed("morvic_a_base_joint", "morvic_1023_1_end_link", "morvic_jaws_base_link", {0, 0, dir * 0.012}, jaws_rpy);
    u.link("morvic_jaws_base_link", {cylinder(0.04, 0.015, {0.0075, 0, 0}, ALONG_X, DARK)});
    u.joint("morvic_axis_a", "prismatic", "morvic_jaws_base_link", "morvic_jaw_rod_link", {0, 0, 0}, {0, 0, 0}, X);
    u.link("morvic_jaw_rod_link");
}

QString morvic_7()
{
    UrdfWriter u("morvic_7");
    morvic_base(u);
    u.joint("morvic_axis_g", "revolute", "base_link", "morvic_g_link", {0, 0, 0.04}, {0, 0, 0}, Z);
    u.link("morvic_g_link", {tube(MR, 0.1)});
    // The upper arm and everything after it reach along -Z: the shoulder's half turn stands it up.
    const QString f = morvic_bend(u, "f", "morvic_g_link", {0, 0, 0.1}, -0.3);
    const QString e = morvic_bend(u, "e", f, {0, 0, -0.3}, -0.1);
    morvic_roll(u, "d", e, {0, 0, -0.1}, -1, "morvic_1026_1_joint_link", 0.2);
    // An eighth of a turn about Z, fixed: it turns the Y axis of the following bend by 45 degrees
    // against the roll module before it.
    u.fixed("morvic_1026_1_end_joint", "morvic_1026_1_joint_link", "morvic_1026_1_end_link", {0, 0, -0.2}, {0, 0, PI / 4});
    u.link("morvic_1026_1_end_link", {box({0.02, 0.02, 0.02}, {0.045, 0, 0.03}, {0, 0, 0}, YELLOW)});
    // Mounted at the end link's origin, as that link already lies at the end of the 0.2 tube.
    // Shoulder to jaws is 0.3 + 0.1 + 0.22 + 0.08 + 0.08 + 0.012 = 0.792.
    const QString c = morvic_bend(u, "c", "morvic_1026_1_end_link", {0, 0, 0}, -0.08);
    morvic_roll(u, "b", c, {0, 0, -0.08}, -1, "morvic_b_link", 0.06, 0.04);
    morvic_wrist_end(u, "morvic_b_link", {0, 0, -0.06}, H, {0, H, 0}, -1);
    return u.text();
}

QString morvic_5()
{
    UrdfWriter u("morvic_5");
    morvic_base(u);
    u.joint("morvic_axis_e", "revolute", "base_link", "morvic_e_link", {0, 0, 0.04}, {0, 0, 0}, Z);
    u.link("morvic_e_link", {tube(MR, 0.1)});
    const QString d = morvic_bend(u, "d", "morvic_e_link", {0, 0, 0.1}, -0.3);
    // Each offset repeats the tube before it: -0.3 here for the upper arm, then -0.25 for the roll
    // module.
    const QString c = morvic_bend(u, "c", d, {0, 0, -0.3}, -0.25);
    morvic_roll(u, "b", c, {0, 0, -0.25}, -1, "morvic_b_link", 0.06, 0.04);
    morvic_wrist_end(u, "morvic_b_link", {0, 0, -0.06}, 0, {0, H, 0}, -1);
    return u.text();
}

QString morvic_3()
{
    UrdfWriter u("morvic_3");
    morvic_base(u);
    // This arm is built upwards, so the lengths are positive, `dir` is 1 and the jaws turn by -H.
    // At 0.09 the housing's ball of 0.046 stays just above the base's top at 0.04.
    const QString c = morvic_bend(u, "c", "base_link", {0, 0, 0.09}, 0.25);
    morvic_roll(u, "b", c, {0, 0, 0.25}, 1, "morvic_b_link", 0.06, 0.04);
    morvic_wrist_end(u, "morvic_b_link", {0, 0, 0.06}, 0, {0, -H, 0}, 1);
    return u.text();
}

QString morvic_rotating_grabber()
{
    UrdfWriter u("morvic_2_rotate_grabber");
    u.link("base_link", {cylinder(MR, 0.12, {0.06, 0, 0}, ALONG_X, DARK), box({0.06, 0.1, 0.01}, {0.03, 0, -0.05}, {0, 0, 0}, DARK)});
    // The quarter turn is given once, here, so that everything after it can be built along Z as on
    // an upright arm and still reach along X. morvic_roll has no rotation for its mount, so the
    // module is written out.
    u.fixed("morvic_b_base_joint", "base_link", "morvic_b_base_link", {0.12, 0, 0}, {0, H, 0});
    u.link("morvic_b_base_link", {cylinder(0.044, 0.02, {0, 0, 0.01}, {0, 0, 0}, ORANGE)});
    u.joint("morvic_axis_b", "revolute", "morvic_b_base_link", "morvic_b_link", {0, 0, 0.02}, {0, 0, 0}, Z);
    u.link("morvic_b_link", {tube(0.04, 0.06)});
    morvic_wrist_end(u, "morvic_b_link", {0, 0, 0.06}, 0, {0, -H, 0}, 1);
    return u.text();
}

QString morvic_single_rotate()
{
    UrdfWriter u("morvic_single_rotate");
    morvic_base(u);
    u.joint("morvic_axis_e", "revolute", "base_link", "morvic_e_link", {0, 0, 0.04}, {0, 0, 0}, Z);
    u.link("morvic_e_link", {tube(MR, 0.08), box({0.12, 0.03, 0.03}, {0.04, 0, 0.095}, {0, 0, 0}, ORANGE)});
    return u.text();
}

// --- Third line: modules of about 110 mm --------------------------------------------------------

struct Module {
    const char *joint;
    bool bend;        // about Y; else a roll about Z
    double length;    // the tube after the module
    double rest_turn; // a fixed bend of the module at rest (about Y), radians
};

QString hx_arm(const char *robot, const std::vector<Module> &modules)
{
    UrdfWriter u(robot);
    u.link("base_link", {cylinder(0.065, 0.04, {0, 0, 0.02}, {0, 0, 0}, DARK)});
    QString parent = "base_link";
    V3 at{0, 0, 0.04};
    int n = 0;
    for (const Module &m : modules) {
        const QString link = QStringLiteral("hx_link_%1").arg(++n);
        if (m.bend) {
            // The axis goes through the ball's centre, one radius of 0.055 past the previous end.
            // On the three-joint arm that is 0.04 + 0.055 = 0.095 for the first bend and 0.255 +
            // 0.055 = 0.31 for the second.
            at[2] += 0.055;
            // The rest turn is part of the joint's origin, so the model is already bent when the
            // joint's value is 0.
            u.joint(m.joint, "revolute", parent, link, at, {0, m.rest_turn, 0}, Y);
            u.link(link, {sphere(0.055, {0, 0, 0}, YELLOW), tube(0.045, 0.055 + m.length)});
            // Assigned, not added to: the next offset is measured from the new link's own origin.
            at = {0, 0, 0.055 + m.length};
        } else {
            u.joint(m.joint, "revolute", parent, link, at, {0, 0, 0}, Z);
            u.link(link, {cylinder(0.055, 0.06, {0, 0, 0.03}, {0, 0, 0}, YELLOW), tube(0.045, 0.06 + m.length)});
            at = {0, 0, 0.06 + m.length};
        }
        parent = link;
    }
    // The end effector reaches along the mount's -Z.
    u.fixed("ee_mount_joint", parent, "ee_base_link", at, {PI, 0, 0});
    // The mount's half turn makes its -Z the way onward, so the disc's negative centre puts it
    // beyond the last tube.
    u.link("ee_base_link", {cylinder(0.045, 0.02, {0, 0, -0.01}, {0, 0, 0}, DARK)});
    u.joint("ee_base_joint", "prismatic", "ee_base_link", "ee_end_link", {0, 0, 0}, {0, 0, 0}, Z);
    u.link("ee_end_link");
    return u.text();
}

QString halcyra_tilt()
{
    UrdfWriter u("halcyra_tilt");
    u.link("hn_base_link", {box({0.12, 0.12, 0.03}, {0, 0, 0.015}, {0, 0, 0}, DARK), box({0.03, 0.01, 0.1}, {0, 0.05, 0.08}, {0, 0, 0}, DARK),
                            box({0.03, 0.01, 0.1}, {0, -0.05, 0.08}, {0, 0, 0}, DARK)});
    // The axis runs between the two uprights. Their inner faces are at y = 0.045 and the camera
    // ends at 0.04, which leaves it 5 mm on each side to turn.
    u.joint("hn_axis_a", "revolute", "hn_base_link", "hn_camera_link", {0, 0, 0.11}, {0, 0, 0}, Y);
    // The lens looks along the camera's Z: the tilt's rest turn points it forward.
    u.link("hn_camera_link", {box({0.07, 0.08, 0.09}, {0, 0, 0}, {0, 0, 0}, GREY), cylinder(0.025, 0.03, {0, 0, 0.06}, {0, 0, 0}, DARK)});
    return u.text();
}

// --- End effectors ----------------------------------------------------------------------------

enum class Drive { Turn, Slide, Spin };

// One end effector, built along its own Z. `driven` is the joint that is set from outside, and any
// further fingers copy it.
struct Jaw {
    const char *robot;
    const char *driven;
    Drive drive;
    int fingers;     // 2 or 4
    double palm;     // length of the palm along the jaw
    double spread;   // finger roots from the centre
    const char *finger_mesh;
    V3 frame_rpy;    // turns the jaw's Z onto the direction it reaches from its parent link
};

QString jaw(const Jaw &j)
{
    UrdfWriter u(j.robot);
    u.link("base_link");
    // Turning the frame once here lets the palm and fingers be placed along Z for all product
    // lines.
    u.fixed("jaw_frame_joint", "base_link", "jaw_palm_link", {0, 0, 0}, j.frame_rpy);
    u.link("jaw_palm_link", {cylinder(j.spread + 0.008, j.palm, {0, 0, j.palm / 2}, {0, 0, 0}, DARK)});
    // Turn and Spin are both revolute; they differ in the axis and in what is moved.
    const QString type = j.drive == Drive::Slide ? "prismatic" : "revolute";
    // A spinning tool is one disc with a bar, so this returns before the fingers and uses neither
    // `fingers` nor `finger_mesh`.
    if (j.drive == Drive::Spin) {
        u.joint(j.driven, type, "jaw_palm_link", "jaw_tool_link", {0, 0, j.palm}, {0, 0, 0}, Z);
        u.link("jaw_tool_link", {cylinder(j.spread + 0.01, 0.006, {0, 0, 0.003}, {0, 0, 0}, STEEL),
                                 box({0.006, 2 * j.spread + 0.02, 0.02}, {0, 0, 0.016}, {0, 0, 0}, STEEL)});
        return u.text();
    }
    for (int k = 0; k < j.fingers; ++k) {
        // Spreads the fingers evenly: two stand at 0 and 180 degrees, so a spread of 0.02 puts
        // them at x = 0.02 and -0.02; four stand a quarter turn apart.
        const double around = 2 * PI * k / j.fingers;
        const V3 at{j.spread * std::cos(around), j.spread * std::sin(around), j.palm};
        // The first finger takes the driven joint's name, so that the joint exists; the rest are
        // numbered from 2.
        const QString name = k == 0 ? QString::fromLatin1(j.driven) : QStringLiteral("jaw_finger_%1_joint").arg(k + 1);
        const QString link = QStringLiteral("jaw_finger_%1_link").arg(k + 1);
        // Every finger opens away from the centre: its joint frame faces out from the jaw's axis.
        const V3 rpy{0, 0, around};
        // A factor of 1 is enough for opposite fingers, because each joint frame is already turned
        // to face outwards and the same value moves them symmetrically.
        const Mimic follow{QString::fromLatin1(j.driven), 1.0};
        // The first finger must not follow itself, so it gets no mimic. The pointer is to a local
        // of this pass and is good only during the call.
        u.joint(name, type, "jaw_palm_link", link, at, rpy, j.drive == Drive::Slide ? X : V3{0, -1, 0}, k == 0 ? nullptr : &follow);
        u.link(link, {mesh(j.finger_mesh)});
    }
    return u.text();
}

} // namespace

std::map<QString, QString> arm_urdfs()
{
    const QString v = "velto_description/urdf/";
    const QString m = "morvic_description/urdf/";
    const QString hx = "HX-V005/urdf/";
    // A std::map keeps a single entry for a repeated key, so a path used twice would silently lose
    // a model.
    return {
        {v + "velto_5.urdf", velto_5(false, false)},
        {v + "velto_5_probe.urdf", velto_5(true, false)},
        {v + "velto_5_inline_c.urdf", velto_5(false, true)},
        {v + "velto_3.urdf", velto_3()},
        {v + "velto_2_rotating_grabber.urdf", velto_rolling_grabber()},
        {v + "velto_2_90_deg_rotate.urdf", velto_90_deg_rotate()},
        {v + "velto_single_90_deg_rotate.urdf", velto_single(true)},
        {v + "velto_single_rotate.urdf", velto_single(false)},
        {v + "velto_1_grabber.urdf", velto_grabber()},
        {m + "morvic_7.urdf", morvic_7()},
        {m + "morvic_5.urdf", morvic_5()},
        {m + "morvic_3.urdf", morvic_3()},
        {m + "morvic_2_rotate_grabber.urdf", morvic_rotating_grabber()},
        {m + "morvic_single_rotate.urdf", morvic_single_rotate()},
        {hx + "HX-7001-V005.urdf", hx_arm("HX-7001-V005", {{"0-14-1010-005_7", false, 0.0, 0}, {"0-14-1010-005_6", false, 0.0, 0},
                                                           {"0-14-1020-005_5_joint_0", true, 0.2, 0}, {"0-14-1020-005_4_joint_0", true, 0.2, H},
                                                           {"0-14-1020-005_3_joint_0", true, 0.06, 0}, {"0-14-1020-005_2_joint_0", true, 0.04, H}})},
        {hx + "HX-5001-V005.urdf", hx_arm("HX-5001-V005", {{"0-14-1010-005_5", false, 0.0, 0}, {"0-14-1020-005_4", false, 0.15, 0},
                                                           {"0-14-1020-005_3_joint_0", true, 0.2, H}, {"0-14-1020-005_2_joint_0", true, 0.04, H}})},
        {hx + "HX-3001-V005.urdf", hx_arm("HX-3001-V005", {{"0-14-1020-005_3_joint_0", true, 0.2, 0}, {"0-14-1020-005_2_joint_0", true, 0.05, H}})},
        {hx + "HX-2140-V005.urdf", hx_arm("HX-2140-V005", {{"0-14-1021-005_2", false, 0.04, 0}})},
        {"hn_description/urdf/halcyra_tilt.urdf", halcyra_tilt()},
    };
}

std::map<QString, QString> end_effector_urdfs()
{
    const QString v = "velto_description/end_effectors/urdf/";
    const QString m = "morvic_description/end_effectors/urdf/";
    const QString k = "zvl_morvic_description_mk2/end_effectors/urdf/";
    // These must name the same files as the keys of finger_meshes, which has one entry for each of
    // the four.
    const char *vf = "package://velto_description/meshes/finger.stl";
    const char *mf = "package://morvic_description/meshes/finger.stl";
    const char *kf = "package://zvl_morvic_description_mk2/meshes/finger.stl";
    const char *hf = "package://HX-V005/meshes/finger.stl";
    // The second line's jaws reach along their link's X, the third line's along its -Z.
    const V3 velto{0, 0, 0}, morvic{0, H, 0}, hx{PI, 0, 0};
    // QString::arg fills every %1 with the one argument, so the part number becomes both the
    // folder and the file name.
    const auto hx_file = [](const char *part) { return QStringLiteral("HX-V005/endeffectors/%1/urdf/%1.urdf").arg(QLatin1String(part)); };
    // The driven names must match those in the effector table, as the arm's code finds the joint
    // to move by that name.
    return {
        {v + "pincer_jaws.urdf", jaw({"pincer_jaws", "velto_hs1_130_joint", Drive::Turn, 2, 0.015, 0.008, vf, velto})},
        {v + "parallel_jaws.urdf", jaw({"parallel_jaws", "velto_jaws_hs244_1_joint", Drive::Turn, 2, 0.015, 0.01, vf, velto})},
        {v + "quad_jaws.urdf", jaw({"quad_jaws", "velto_hs1_191_joint", Drive::Turn, 4, 0.015, 0.01, vf, velto})},
        {v + "cutter.urdf", jaw({"cutter", "velto_hs1_196_black_joint", Drive::Slide, 2, 0.015, 0.006, vf, velto})},
        {m + "gripper.urdf", jaw({"gripper", "morvic_hs2_265_joint", Drive::Turn, 2, 0.03, 0.018, mf, morvic})},
        {m + "parallel.urdf", jaw({"parallel", "morvic_hs2_282_r_joint", Drive::Turn, 2, 0.03, 0.022, mf, morvic})},
        {m + "fingers.urdf", jaw({"fingers", "morvic_hs2_300_joint", Drive::Turn, 4, 0.03, 0.02, mf, morvic})},
        {m + "cutter.urdf", jaw({"cutter", "morvic_hs2_297_r_joint", Drive::Turn, 2, 0.04, 0.012, mf, morvic})},
        {k + "finger_jaws.urdf", jaw({"finger_jaws", "morvic_jaws_hs2_300_joint", Drive::Turn, 2, 0.03, 0.02, kf, morvic})},
        {k + "quad_jaws.urdf", jaw({"quad_jaws", "morvic_jaws_hs2_265_joint", Drive::Turn, 4, 0.03, 0.02, kf, morvic})},
        {k + "parallel_jaws.urdf", jaw({"parallel_jaws", "morvic_hs2_282_r_joint", Drive::Turn, 2, 0.03, 0.024, kf, morvic})},
        {k + "HM1043.urdf", jaw({"HM1043", "morvic_hs2_316_r_joint", Drive::Turn, 2, 0.05, 0.03, kf, morvic})},
        {k + "HM1044.urdf", jaw({"HM1044", "morvic_hs2_312_joint", Drive::Turn, 4, 0.05, 0.03, kf, morvic})},
        {k + "HM1054.urdf", jaw({"HM1054", "morvic_hs2_1054_rod_joint", Drive::Slide, 2, 0.05, 0.02, kf, morvic})},
        {hx_file("0-14-5010-005"), jaw({"0-14-5010-005", "end_effector_axis", Drive::Slide, 2, 0.04, 0.02, hf, hx})},
        {hx_file("0-14-5020-005"), jaw({"0-14-5020-005", "end_effector_axis", Drive::Turn, 2, 0.04, 0.02, hf, hx})},
        {hx_file("0-14-5030-005"), jaw({"0-14-5030-005", "end_effector_axis", Drive::Spin, 2, 0.04, 0.025, hf, hx})},
    };
}

std::map<QString, QString> attachment_urdfs()
{
    // The block begins at y = 0.025, to one side of the link's axis, and the cylinder, turned onto
    // Y, reaches from 0.075 to 0.125. Both files share a name and differ by folder, so the robot
    // name and colour tell them apart.
    const auto make = [](const char *robot, Colour c, double height) {
        UrdfWriter u(robot);
        u.link("base_link", {box({0.05, 0.07, height}, {0, 0.06, 0}, {0, 0, 0}, c), cylinder(0.012, 0.05, {0, 0.1, 0}, {H, 0, 0}, DARK)});
        return u.text();
    };
    return {
        {"morvic_description/urdf/HS2_1070.urdf", make("HS2_1070", YELLOW, 0.03)},
        {"zvl_morvic_description_mk2/urdf/HS2_1070.urdf", make("HS2_1070_mk2", ORANGE, 0.035)},
    };
}

std::map<QString, double> finger_meshes()
{
    return {
        {"velto_description/meshes/finger.stl", 0.045},
        {"morvic_description/meshes/finger.stl", 0.08},
        {"zvl_morvic_description_mk2/meshes/finger.stl", 0.09},
        {"HX-V005/meshes/finger.stl", 0.1},
    };
}

} // namespace arm_assets
