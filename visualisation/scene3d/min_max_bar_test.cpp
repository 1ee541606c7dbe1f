/*
 * Presses, drags and releases the ends of the bars by calling their handles directly with made-up
 * pointer rays, then checks the values and the release signals that come out. Circular bars are
 * read in degrees and linear bars in the joint's units, while the pointer positions are scene
 * metres. The bar tests share a fixture with a pick library, and two tests change a setting or
 * break several to see how the bar is built. The last test checks the progress ring by the bounds
 * of its arc.
 */
#include "min_max_bar.h"
#include "progress_ring.h"

#include "pick_events.h"
#include "qt_test_support.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace scene3d;

namespace {

// Radians per degree: multiply degrees by it for cos and sin, divide radians by it to get degrees,
// so 3.1 / DEG is about 177.617.
constexpr double DEG = std::numbers::pi / 180.0;

// Entries as products/arm_configurations.json gives them.
const auto CIRCULAR = nlohmann::json::parse(R"({"type": "circular", "radius": 0.034, "width": 0.004, "rotation": [0, 0, 0], "segments": 64})");
const auto LINEAR = nlohmann::json::parse(R"({"type": "linear", "length": 30, "width": 0.004, "axis": "x", "offset": [0.02, 0, 0]})");

class BarTest : public ::testing::Test {
protected:
    void SetUp() override { qt_test_app(); }
    // Outlives the bars, which are locals of the test bodies and hold handles made with this
    // library.
    ObjectLibrary library;
};

TEST_F(BarTest, CircularEndsDragAlongTheCircleAndReportOnRelease)
{
    // Factory limits ±3.1 rad, soft limits ±1 rad, in degrees.
    CircularMinMaxBar bar(CIRCULAR, -3.1 / DEG, 3.1 / DEG, &library);
    bar.set_min(-1 / DEG);
    bar.set_max(1 / DEG);
    EXPECT_NEAR(bar.max(), 57.2957795, 1e-6);
    // One pick id for each draggable end.
    EXPECT_EQ(library.size(), 2u);
    QSignalSpy max_released(&bar, &MinMaxBar::on_max_release);
    QSignalSpy min_released(&bar, &MinMaxBar::on_min_release);

    const double r = bar.radius();
    auto *max_end = bar.max_handle();
    // The press is at 57°, slightly off the end at 57.2958°. The end then takes the pointer's own
    // angle, 45, and does not keep the press offset, which would give 45.2958.
    max_end->on_touch_down(pointer_above(float(r * std::cos(57 * DEG)), float(r * std::sin(57 * DEG))));
    max_end->on_touch_move(pointer_above(float(r * std::cos(45 * DEG)), float(r * std::sin(45 * DEG))));
    EXPECT_NEAR(bar.max(), 45, 1e-4);
    max_end->on_touch_up({});
    ASSERT_EQ(max_released.count(), 1);
    EXPECT_NEAR(max_released.at(0).at(0).toDouble(), 45, 1e-4);
    EXPECT_EQ(min_released.count(), 0);

    // The max end never passes the min end...
    max_end->on_touch_down(pointer_above(float(r), 0));
    // -80° lies below the min end at -57.2958°, so the max end stops there.
    max_end->on_touch_move(pointer_above(float(r * std::cos(-80 * DEG)), float(r * std::sin(-80 * DEG))));
    EXPECT_NEAR(bar.max(), bar.min(), 1e-9);
    max_end->on_touch_up({});

    // ...and the min end stays in the absolute range, past ±180 too.
    auto *min_end = bar.min_handle();
    min_end->on_touch_down(pointer_above(float(r * std::cos(-57 * DEG)), float(r * std::sin(-57 * DEG))));
    min_end->on_touch_move(pointer_above(float(r * std::cos(-170 * DEG)), float(r * std::sin(-170 * DEG))));
    EXPECT_NEAR(bar.min(), -170, 1e-4);
    // -190° and 170° are the same direction. The reading nearest the end's last value, -170, is
    // -190, which is then held at the absolute minimum of about -177.617. Read as 170, it would
    // have stopped at the max end, now at -57.2958.
    min_end->on_touch_move(pointer_above(float(r * std::cos(-190 * DEG)), float(r * std::sin(-190 * DEG))));
    EXPECT_NEAR(bar.min(), -3.1 / DEG, 1e-4);
    // A cancelled grab reports like a release.
    const auto cancel = cancelled_touch();
    min_end->on_touch_up(cancel);
    ASSERT_EQ(min_released.count(), 1);
    EXPECT_NEAR(min_released.at(0).at(0).toDouble(), -3.1 / DEG, 1e-4);
}

TEST_F(BarTest, CircularBarFollowsItsRotationSetting)
{
    auto turned = CIRCULAR;
    turned["rotation"] = {90, 0, 0}; // the bar's plane stands up: its normal is the scene's -y
    CircularMinMaxBar bar(turned, -180, 180, &library);
    EXPECT_NEAR(bar.rot()[0], 90, 1e-9);
    auto *max_end = bar.max_handle();
    // A ray along y onto the bar's plane, at the bar's (x, y) = (0, r): 90°.
    max_end->on_touch_down(pointer_ray(QVector3D(0, 5, 0), QVector3D(0, -1, 0)));
    // The quarter turn about x carries the bar's y axis onto the scene's z, so the height z = r is
    // a quarter of the way round.
    max_end->on_touch_move(pointer_ray(QVector3D(0, 5, float(bar.radius())), QVector3D(0, -1, 0)));
    EXPECT_NEAR(bar.max(), 90, 1e-3);
}

TEST_F(BarTest, LinearEndsFollowTheAxisInTheJointsUnits)
{
    LinearMinMaxBar bar(LINEAR, 0, 100, &library);
    // Half of the 30 mm length is 0.015 m, and the offset adds 0.02 m.
    EXPECT_NEAR((bar.point_of(50) - QVector3D(0.035f, 0, 0)).length(), 0, 1e-6);
    bar.set_min(10);
    bar.set_max(60);
    bar.set_current_value(30);
    EXPECT_EQ(bar.current_value(), 30);
    QSignalSpy max_released(&bar, &MinMaxBar::on_max_release);

    auto *max_end = bar.max_handle();
    // 0.018 of the 0.030 m length is 60, where the max end stands. The move to 0.024 gives 80, and
    // its 0.01 m sideways does not count.
    max_end->on_touch_down(pointer_above(0.02f + 0.018f, 0));
    max_end->on_touch_move(pointer_above(0.02f + 0.024f, 0.01f));
    EXPECT_NEAR(bar.max(), 80, 1e-3);
    // A ray along the bar gives no value: the end stays.
    max_end->on_touch_move(pointer_ray(QVector3D(-1, 0, 0), QVector3D(1, 0, 0)));
    EXPECT_NEAR(bar.max(), 80, 1e-3);
    // Beyond the bar's end: the absolute maximum.
    max_end->on_touch_move(pointer_above(0.2f, 0));
    EXPECT_NEAR(bar.max(), 100, 1e-9);
    max_end->on_touch_up({});
    ASSERT_EQ(max_released.count(), 1);
    EXPECT_NEAR(max_released.at(0).at(0).toDouble(), 100, 1e-9);
}

TEST_F(BarTest, SettingsOfTheWrongShapeTakeTheDefaults)
{
    const auto bad = nlohmann::json::parse(R"({"radius": "big", "width": null, "rotation": [1, 2], "segments": -5,
                                               "length": [3], "axis": 7, "offset": "here"})");
    CircularMinMaxBar circular(bad, -90, 90, &library);
    EXPECT_DOUBLE_EQ(circular.radius(), 0.03);
    LinearMinMaxBar linear(bad, 0, 10, &library);
    // The default length of 30 mm and zero offset put the top of the range at x = 0.03.
    EXPECT_NEAR((linear.point_of(10) - QVector3D(0.03f, 0, 0)).length(), 0, 1e-6);
    // Null settings, no library and a range of zero width, where a value's share of the range
    // cannot be found by dividing by the width.
    LinearMinMaxBar from_nothing(nlohmann::json(), 5, 5, nullptr);
    EXPECT_NEAR(from_nothing.point_of(5).length(), 0, 1e-9) << "an empty range puts everything at the start";
    // Values that are not numbers are not shown.
    circular.set_max(std::nan(""));
    EXPECT_DOUBLE_EQ(circular.max(), 90);
}

TEST(ProgressRing, ShowsThePercentageAsAnArcEitherWay)
{
    // A plain TEST has no fixture, so it makes the call that BarTest makes in SetUp.
    qt_test_app();
    ProgressRing ring(9, 360, {0.001, 0.001, 0.001});
    EXPECT_FLOAT_EQ(ring.scale().x(), 0.001f);
    ring.set_value(50);
    // 50% of 360° is the half turn above the x axis: y reaches about 9 and does not go below 0.
    // The bounds are in the mesh's own units, before the 0.001 scale. -25 gives a quarter turn the
    // other way.
    EXPECT_GT(ring.arc()->geometry()->mesh_maximum().y(), 8.5f);
    EXPECT_NEAR(ring.arc()->geometry()->mesh_minimum().y(), 0, 1e-4);
    ring.set_value(-25);
    EXPECT_NEAR(ring.arc()->geometry()->mesh_maximum().y(), 0, 1e-4);
    EXPECT_LT(ring.arc()->geometry()->mesh_minimum().y(), -8.5f);
    // Unlike the bars, which keep their last value, the ring falls back to 0 and an empty arc.
    ring.set_value(std::nan(""));
    EXPECT_EQ(ring.value(), 0);
    EXPECT_EQ(ring.arc()->geometry()->vertex_count(), 0u);
}

} // namespace
