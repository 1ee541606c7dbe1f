/*
 * Builds one fixed table from fitted end effector to model, carrying link, arrows and linkage, and
 * hands out read-only access to it. The table is filled on first use and then shared by all
 * lookups. A jaw value passes through the entry's linkage, which is either a linear formula or one
 * of the bar linkages from jaw_linkages, and comes out as a value for one named joint of the
 * end-effector model.
 */
#include "visualisation/arms/end_effectors.h"

#include "visualisation/arms/jaw_linkages.h"

#include <cmath>

namespace arm_tables {

// The value is tested on both sides of the linkage: NaN, infinity or an empty linkage gives 0, and
// so does a result that overflows, such as 1000 * v for v = 1e306. The joint name comes back in
// all of these cases.
std::pair<QString, double> EffectorEntry::set_push_rod(double v) const
{
    const double value = std::isfinite(v) && linkage ? linkage(v) : 0.0;
    return {driven_joint, std::isfinite(value) ? value : 0.0};
}

namespace {

using namespace jaw_linkages;

std::map<EndEffectors, EffectorEntry> build()
{
    const QString velto_ee = QStringLiteral("velto_description/end_effectors/urdf/");
    const QString morvic_ee = QStringLiteral("morvic_description/end_effectors/urdf/");
    const QString mk2_ee = QStringLiteral("zvl_morvic_description_mk2/end_effectors/urdf/");
    const QString velto_link = QStringLiteral("velto_jaws_base_link");
    const QString morvic_link = QStringLiteral("morvic_jaws_base_link");
    const QString hx_link = QStringLiteral("ee_base_link");

    struct Arrow {
        ARROW kind;
        Vec3 position, orientation;
        double scale;
    };
    const Arrow velto_jaw{ARROW::JAW, {0, 0, 0.09}, {0, 90, 90}, 0.6};
    const Arrow velto_cutter{ARROW::PRISMATIC, {-0.025, 0, 0.03}, {0, 90, 0}, 0.6};
    const Arrow morvic_jaw{ARROW::JAW, {0.15, 0, 0}, {0, 0, -90}, 1.0};
    const Arrow morvic_cutter{ARROW::JAW, {0.17, 0, 0}, {0, 0, -90}, 1.0};
    const Arrow morvic_wide{ARROW::JAW, {0.2, 0, 0}, {0, 0, -90}, 1.0};
    const Arrow payload{ARROW::PRISMATIC, {0.075, 0, -0.006}, {0, 0, 180}, 0.6};
    const Arrow hx_jaw{ARROW::JAW, {0, 0, -0.15}, {-90, 0, 0}, 0.5};

    std::map<EndEffectors, EffectorEntry> t;
    // The initialiser fills EffectorEntry by position, so its order must follow the member order
    // in the header. A second add for the same end effector would replace the first without
    // notice.
    const auto add = [&t](EndEffectors e, const char *name, const QString &urdf, const QString &link, const Arrow &arrow,
                          const char *joint, std::function<double(double)> linkage) {
        t[e] = EffectorEntry{QString::fromLatin1(name), urdf, link, arrow.kind, arrow.position, arrow.orientation,
                             arrow.scale, QString::fromLatin1(joint), std::move(linkage)};
    };
    const auto gripper_a = [](double v) { return linkage_a(v, 36.37, 25.0, 33.0, 49.0); };
    // -0.5933 is the bar angle at v = 0.001, so the joint stands at about 0 there: atan2(-0.024,
    // 0.02) + acos(0.960) is about -0.876 + 0.283.
    const auto fingers_b = [](double v) { return linkage_b(v, 0.012, 0.02, 0.02, -0.5932534754870379, -0.024); };

    add(EndEffectors::VELTO_PINCER_JAW, "VeltoPincerEndEffector", velto_ee + "pincer_jaws.urdf", velto_link, velto_jaw,
        "velto_hs1_130_joint", [](double v) { return 50 * v; });
    // The offset puts the joint at -0.15 for v = 0 and at zero for v of about 0.0026; v = 0.01
    // gives 0.42.
    add(EndEffectors::VELTO_PARALLEL_JAW, "VeltoParallelEndEffector", velto_ee + "parallel_jaws.urdf", velto_link,
        velto_jaw, "velto_jaws_hs244_1_joint", [](double v) { return 57 * v - 0.15; });
    add(EndEffectors::VELTO_QUAD_JAW, "VeltoQuadEndEffector", velto_ee + "quad_jaws.urdf", velto_link, velto_jaw,
        "velto_hs1_191_joint", [](double v) { return 31 * v; });
    add(EndEffectors::VELTO_CUTTER, "VeltoCutterEndEffector", velto_ee + "cutter.urdf", velto_link, velto_cutter,
        "velto_hs1_196_black_joint", [](double v) { return v; });
    add(EndEffectors::MORVIC_GRIPPER, "MorvicGripperEndEffector", morvic_ee + "gripper.urdf", morvic_link, morvic_jaw,
        "morvic_hs2_265_joint", gripper_a);
    add(EndEffectors::MORVIC_PARALLEL, "MorvicParallelEndEffector", morvic_ee + "parallel.urdf", morvic_link,
        morvic_jaw, "morvic_hs2_282_r_joint", [](double v) { return linkage_a(v, 29.0, 25.0, 21.0, 71.5); });
    add(EndEffectors::MORVIC_FINGERS, "MorvicFingersEndEffector", morvic_ee + "fingers.urdf", morvic_link, morvic_jaw,
        "morvic_hs2_300_joint", gripper_a);
    add(EndEffectors::MORVIC_CUTTER, "MorvicCutterEndEffector", morvic_ee + "cutter.urdf", morvic_link, morvic_cutter,
        "morvic_hs2_297_r_joint", cutter_linkage);
    add(EndEffectors::MORVIC_FINGERS_V10, "MorvicFingersEndEffectorV10", mk2_ee + "finger_jaws.urdf", morvic_link,
        morvic_jaw, "morvic_jaws_hs2_300_joint", fingers_b);
    add(EndEffectors::MORVIC_GRIPPER_V10, "MorvicGripperEndEffectorV10", mk2_ee + "quad_jaws.urdf", morvic_link,
        morvic_jaw, "morvic_jaws_hs2_265_joint",
        [](double v) { return linkage_b(v, 0.02, 0.02, 0.014199999999999999, 0.5462773956565713, -0.0094); });
    // Unlike the other two sets of linkage_b dimensions, this one does not start at zero: at v =
    // 0.001 the bar angle is about 0.903, so the joint gets about -0.15.
    add(EndEffectors::MORVIC_PARALLEL_V10, "MorvicParallelEndEffectorV10", mk2_ee + "parallel_jaws.urdf", morvic_link,
        morvic_jaw, "morvic_hs2_282_r_joint",
        [](double v) { return linkage_b(v, 0.012, 0.02, 0.014199999999999999, 1.0533871718481258, -0.0094); });
    add(EndEffectors::MORVIC_HM1043, "MorvicWideCurvedEndEffector", mk2_ee + "HM1043.urdf", morvic_link, morvic_wide,
        "morvic_hs2_316_r_joint", fingers_b);
    add(EndEffectors::MORVIC_HM1044, "MorvicWideInterlockingEndEffector", mk2_ee + "HM1044.urdf", morvic_link,
        morvic_wide, "morvic_hs2_312_joint", fingers_b);
    add(EndEffectors::MORVIC_HM1054, "MorvicPayloadInterface", mk2_ee + "HM1054.urdf", morvic_link, payload,
        "morvic_hs2_1054_rod_joint", [](double v) { return v; });
    const auto hx = [](const char *part) {
        // arg replaces both %1 marks, so the folder and the file always carry the same name.
        return QStringLiteral("HX-V005/endeffectors/%1/urdf/%1.urdf").arg(QLatin1String(part));
    };
    // The three HX entries share their driven joint and arrows but differ in scale: v = 0.002
    // gives 0.002, 0.2 and 2.
    add(EndEffectors::HX_5010_005, "HX_5010_005", hx("0-14-5010-005"), hx_link, hx_jaw, "end_effector_axis",
        [](double v) { return v; });
    add(EndEffectors::HX_5020_005, "HX_5020_005", hx("0-14-5020-005"), hx_link, hx_jaw, "end_effector_axis",
        [](double v) { return 100 * v; });
    add(EndEffectors::HX_5030_005, "HX_5030_005", hx("0-14-5030-005"), hx_link, hx_jaw, "end_effector_axis",
        [](double v) { return 1000 * v; });
    return t;
}

} // namespace

const std::map<EndEffectors, EffectorEntry> &EFFECTOR_TABLE()
{
    // Built on the first call, which C++ makes happen once even across threads, and const from
    // then on. That is what lets effector_entry_for hand out a pointer into the table that callers
    // can keep while the program runs.
    static const std::map<EndEffectors, EffectorEntry> table = build();
    return table;
}

const EffectorEntry *effector_entry_for(EndEffectors end_effector)
{
    const auto it = EFFECTOR_TABLE().find(end_effector);
    return it == EFFECTOR_TABLE().end() ? nullptr : &it->second;
}

} // namespace arm_tables
