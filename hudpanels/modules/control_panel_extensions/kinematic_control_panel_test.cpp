// The target-pose panel on real arms and models in a real scene, on the recording link with its
// virtual control clock: Go latches KM_END_POS only once the arm reported its pose, typed values
// are finite numbers (angles wrapped), the gizmo's angles become roll, pitch and yaw, and every way
// the panel lets go of an arm leaves nothing of it behind.
#include "hudpanels/modules/control_panel_extensions/kinematic_control_panel.h"

#include "products/product_morvic.h"
#include "products/product_velto.h"
#include "visualisation/scene3d/rotation.h"
#include "side_panel_fixture.h"
#include "visualisation/scene3d/arrow.h"
#include "visualisation/scene3d/moveable_axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Poses go to and from the arm in radians while the panel shows degrees, so expected device values
// are written as degrees times this factor.
constexpr double RAD = std::numbers::pi / 180.0;

class KinematicPanelTest : public SidePanelTest {
protected:
    void drop_panels() override { panel.reset(); }
    // Opens a new panel in place of the one held. The new panel is built before the assignment
    // destroys the old one, so both exist for a moment. The returned reference holds until the
    // next open() or reset of `panel`.
    KinematicControlPanel &open()
    {
        panel = std::make_unique<KinematicControlPanel>();
        panel->place();
        return *panel;
    }
    // The KM_END_POS demands the control task sent over one period.
    std::vector<std::vector<double>> km_end_pos_sent()
    {
        // Whatever was recorded earlier is taken out first, so the list holds only what the single
        // tick below sends.
        take_sent();
        clock->tick();
        std::vector<std::vector<double>> out;
        for (const auto &s : sent_of(PacketID::KM_END_POS))
            if (s.control)
                out.push_back(s.data.to_doubles());
        return out;
    }
    std::unique_ptr<KinematicControlPanel> panel;
};

void expect_near(const std::vector<double> &got, const std::vector<double> &want, double tol = 1e-4)
{
    // The size check has to be fatal, since the loop indexes `got` up to the wanted size. It
    // leaves only this helper; the calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "entry " << i;
}

TEST_F(KinematicPanelTest, GoWaitsForTheMeasuredPoseThenLatchesTheTargetInMillimetresAndRadians)
{
    // The arm is selected before the panel is placed, so this test loads it at placing; others
    // switch the selection under an open panel.
    auto &arm = make_arm<ProductMorvic7>();
    select(&arm);
    KinematicControlPanel &p = open();
    EXPECT_EQ(section.index_of(&p), 0) << "the only panel of the section";
    ASSERT_TRUE(p.has_product());
    ASSERT_TRUE(p.triad() && p.gizmo());
    EXPECT_EQ(p.triad()->parent_object(), model_of(arm).get_attachment_object());

    // Untouched and unmeasured: Go sends nothing (the target would be the origin).
    p.send_km_end_pos();
    EXPECT_EQ(p.note(), KinematicControlPanel::NOT_MEASURED);
    EXPECT_TRUE(km_end_pos_sent().empty());

    // A short reply and one that is not finite measure nothing.
    report_pose(arm, {100, 200, 300, 0.1f, 0.2f});
    // Both bad replies come before any good one, so the check below shows that neither counts as a
    // first measurement.
    report_pose(arm, {100, 200, NAN, 0.1f, 0.2f, 0.3f});
    EXPECT_FALSE(p.current_km_end_pos());

    // The device order of the angles is yaw, pitch, roll. The 30 degrees in the fourth entry must
    // therefore come out as yaw and the 10 degrees in the last as roll.
    report_pose(arm, {100, 200, 300, float(30 * RAD), float(20 * RAD), float(10 * RAD)});
    ASSERT_TRUE(p.current_km_end_pos());
    // The target starts at the measured pose; the triad and the gizmo ride there.
    EXPECT_NEAR(p.km_pos_x(), 100, 1e-3);
    EXPECT_NEAR(p.km_pos_z(), 300, 1e-3);
    EXPECT_NEAR(p.roll(), 10, 1e-3);
    EXPECT_NEAR(p.yaw(), 30, 1e-3);
    // Scene nodes are placed in metres: the reported y of 200 mm is 0.2 here, while km_pos_y would
    // give 200.
    EXPECT_NEAR(p.triad()->pos()[1], 0.2, 1e-6);
    EXPECT_NEAR(p.gizmo()->pos()[2], 0.3, 1e-6);

    p.update_value(QStringLiteral("x"), QStringLiteral("150"));
    // Only x and pitch are typed. The other four entries must keep their measured values in the
    // demand checked below, which shows that an edit does not rebuild the whole target.
    p.update_value(QStringLiteral("pitch"), QStringLiteral("-25"));
    EXPECT_NEAR(p.gizmo()->pos()[0], 0.15, 1e-6) << "the gizmo follows typed values";
    p.send_km_end_pos();
    const auto sent = km_end_pos_sent();
    ASSERT_EQ(sent.size(), 1u);
    expect_near(sent[0], {150, 200, 300, 30 * RAD, -25 * RAD, 10 * RAD});
    EXPECT_EQ(sent[0].size(), 6u);
    const int base = arm.kinematics()->get_kinematics_base_device_id();
    // The latch is kept in the arm's controls under the kinematics base device id, the same key
    // the release test looks up.
    EXPECT_EQ(arm.controls.at(base).packet_id, int(PacketID::KM_END_POS));
    EXPECT_FALSE(p.moved());
}

TEST_F(KinematicPanelTest, TypedValuesAreFiniteNumbersAndAnglesWrapIntoPlusMinus180)
{
    auto &arm = make_arm<ProductMorvic7>();
    select(&arm);
    KinematicControlPanel &p = open();
    // The rows build on each other, since the panel is not reset between them: after "190" has
    // given -170, the row "abc" expects that -170 to remain. The last row names no field and must
    // leave both values alone.
    const struct {
        const char *name;
        const char *text;
        double x, yaw; // after the edit
    } cases[] = {
        {"yaw", "190", 0, -170},    {"yaw", "abc", 0, -170},  {"yaw", "-190", 0, 170},  {"yaw", "180", 0, -180},
        {"yaw", "540", 0, -180},    {"yaw", "nan", 0, -180},  {"yaw", "inf", 0, -180},  {"x", "12.5", 12.5, -180},
        {"x", "1e400", 12.5, -180}, {"x", "", 12.5, -180},    {"x", "-3000", -3000, -180}, {"nose", "5", -3000, -180},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " '" + c.text + "'");
        p.update_value(QString::fromLatin1(c.name), QString::fromLatin1(c.text));
        // No pose is reported in this test, so the target starts at zero and edits work before a
        // measurement. The wrap range includes -180 but not 180: 540 less one turn is 180, which
        // becomes -180.
        EXPECT_DOUBLE_EQ(p.km_pos_x(), c.x);
        EXPECT_DOUBLE_EQ(p.yaw(), c.yaw);
    }
}

TEST_F(KinematicPanelTest, TheGizmosAnglesBecomeRollPitchYawAndItsPositionMillimetres)
{
    auto &arm = make_arm<ProductMorvic7>();
    select(&arm);
    KinematicControlPanel &p = open();
    // This pose gives reset_moveable_axis something to return to at the end of the test, and it
    // leaves Go without a call for attention.
    report_pose(arm, {0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(p.go_attention());
    // A turn of the gizmo about its own x is roll, about its z yaw; combined, the orientation the
    // texts give is the one the gizmo shows.
    const struct {
        scene3d::Angles rot;
        double roll, pitch, yaw;
    } cases[] = {{{30, 0, 0}, 30, 0, 0}, {{0, 0, -40}, 0, 0, -40}, {{0, 15, 0}, 0, 15, 0}};
    for (const auto &c : cases) {
        p.gizmo_pose({0.1, -0.02, 0.25}, c.rot);
        EXPECT_NEAR(p.roll(), c.roll, 1e-9);
        EXPECT_NEAR(p.pitch(), c.pitch, 1e-9);
        EXPECT_NEAR(p.yaw(), c.yaw, 1e-9);
    }
    const scene3d::Angles rot{20, -35, 50};
    p.gizmo_pose({0.1, -0.02, 0.25}, rot);
    // With several angles turned at once the gizmo's numbers and roll, pitch, yaw need not match
    // one by one, so the two are compared as rotation matrices.
    const Eigen::Matrix3d shown = scene3d::matrix_from_rot(rot);
    const Eigen::Matrix3d target = scene3d::matrix_from_rpy({p.roll(), p.pitch(), p.yaw()});
    EXPECT_TRUE(shown.isApprox(target, 1e-9));
    EXPECT_NEAR(p.km_pos_x(), 100, 1e-9);
    EXPECT_NEAR(p.km_pos_y(), -20, 1e-9);
    EXPECT_TRUE(p.moved());
    EXPECT_TRUE(p.go_attention()) << "a drag asks for Go";
    // Resetting goes back to the measured pose, zero here, and withdraws the request for Go that
    // the drag raised.
    p.reset_moveable_axis();
    EXPECT_NEAR(p.km_pos_x(), 0, 1e-9);
    EXPECT_FALSE(p.go_attention());
}

TEST_F(KinematicPanelTest, OnAFirstLineArmGoSendsThePositionAndZeroAngles)
{
    auto &arm = make_arm<ProductVelto5>();
    select(&arm);
    KinematicControlPanel &p = open();
    ASSERT_TRUE(p.has_product());
    EXPECT_FALSE(p.rotation_enabled());
    EXPECT_FALSE(p.gizmo()->has_rotation_handles());
    // The reported angles are deliberately not zero: the zeros in the panel and in the demand can
    // then only come from the panel dropping them.
    report_pose(arm, {250, -40, 120, 0.5f, 0.3f, 0.2f});
    EXPECT_DOUBLE_EQ(p.roll(), 0) << "no rotation control on this arm";
    p.send_km_end_pos();
    const auto sent = km_end_pos_sent();
    ASSERT_EQ(sent.size(), 1u);
    expect_near(sent[0], {250, -40, 120, 0, 0, 0});
}

TEST_F(KinematicPanelTest, NothingIsSentForADisconnectedArmAndNothingLoadsForAnArmWithoutKinematics)
{
    auto &arm = make_arm<ProductMorvic7>();
    select(&arm);
    KinematicControlPanel &p = open();
    // The pose is reported while the link is up, so the refusal below comes from the link and not
    // from a missing measurement.
    report_pose(arm, {100, 0, 0, 0, 0, 0});
    link->is_connected = false;
    p.send_km_end_pos();
    EXPECT_EQ(p.note(), KinematicControlPanel::NOT_CONNECTED);
    // The link is restored before the tick, so a demand latched by mistake during the outage would
    // show up as sent.
    link->is_connected = true;
    EXPECT_TRUE(km_end_pos_sent().empty());

    auto &plain = make_arm<ProductMorvic3>();
    ASSERT_FALSE(plain.kinematics());
    select(&plain);
    EXPECT_FALSE(p.has_product());
    EXPECT_FALSE(p.triad());
    // Go must also be harmless when the panel holds no arm at all.
    p.send_km_end_pos();
    EXPECT_TRUE(km_end_pos_sent().empty());
}

TEST_F(KinematicPanelTest, EveryWayOfLettingGoOfTheArmLeavesNothingOfThePanelOnIt)
{
    // Each way gets the panel and the arm, and uses whichever it needs. The runner is a
    // std::function because two of the lambdas capture the fixture to change the selection.
    struct Way {
        const char *name;
        std::function<void(KinematicControlPanel &, ProductArm &)> run;
    };
    const Way ways[] = {
        {"taken off the screen", [](KinematicControlPanel &p, ProductArm &) { p.take_off(); }},
        {"an arm without kinematics selected",
         [this](KinematicControlPanel &, ProductArm &) { select(&make_arm<ProductMorvic3>()); }},
        {"nothing selected", [this](KinematicControlPanel &, ProductArm &) { select(nullptr); }},
        {"the arm removed", [](KinematicControlPanel &, ProductArm &a) { a.remove_self(); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        auto &arm = make_arm<ProductMorvic7>();
        const std::pair<int, int> poll{base_of(arm), int(PacketID::KM_END_POS)};
        // Counted before the arm is selected, this is the baseline the poll count must return to
        // after the release.
        const auto before = link->heartbeat_keys().count(poll);
        select(&arm);
        KinematicControlPanel &p = open();
        EXPECT_GT(link->heartbeat_keys().count(poll), before);
        report_pose(arm, {100, 0, 0, 0, 0, 0});
        p.send_km_end_pos();
        // A demand must really have gone out first, otherwise finding nothing latched afterwards
        // would prove nothing.
        ASSERT_EQ(km_end_pos_sent().size(), 1u);

        way.run(p, arm);
        EXPECT_FALSE(p.has_product());
        EXPECT_FALSE(p.triad());
        EXPECT_FALSE(p.gizmo());
        // After removal the arm's polls and controls are not looked at; the check for sent demands
        // below still applies.
        if (!arm.removed()) {
            EXPECT_EQ(link->heartbeat_keys().count(poll), before) << "the pose poll stays";
            EXPECT_FALSE(arm.controls.count(arm.kinematics()->get_kinematics_base_device_id()))
                << "the target the panel latched stays latched";
        }
        EXPECT_TRUE(km_end_pos_sent().empty());
        // The panel goes before the selection is cleared, so it does not react to that change or
        // to the next round's arm.
        panel.reset();
        select(nullptr);
    }
}

} // namespace
