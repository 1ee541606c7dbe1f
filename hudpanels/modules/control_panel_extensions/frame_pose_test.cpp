// The side panels' pose arithmetic: the gizmo's angles read as roll, pitch and yaw keep the
// orientation the gizmo shows, typed angles wrap as (v + 180) mod 360 - 180, device poses are
// refused when short or not finite, and the velocity step moves and turns in the frame's own axes.
#include "hudpanels/modules/control_panel_extensions/frame_pose.h"

#include "visualisation/scene3d/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using frame_pose::Six;
constexpr double DEG = 180.0 / std::numbers::pi;

TEST(FramePose, TheGizmosAnglesAsRollPitchYawGiveTheOrientationItShows)
{
    const scene3d::Angles rotations[] = {{0, 0, 0}, {30, 0, 0}, {0, 0, -40}, {20, -35, 50}, {-170, 80, 10}, {5, 90, 0}};
    for (const auto &r : rotations) {
        SCOPED_TRACE(testing::Message() << r[0] << " " << r[1] << " " << r[2]);
        const auto rpy = frame_pose::rpy_from_gizmo(r);
        EXPECT_TRUE(scene3d::matrix_from_rpy(rpy).isApprox(scene3d::matrix_from_rot(r), 1e-9));
    }
    // A single turn keeps its axis: about x is roll, about z is yaw.
    const auto roll = frame_pose::rpy_from_gizmo({30, 0, 0});
    EXPECT_NEAR(roll[0], 30, 1e-9);
    EXPECT_NEAR(roll[2], 0, 1e-9);
    const auto yaw = frame_pose::rpy_from_gizmo({0, 0, -40});
    EXPECT_NEAR(yaw[2], -40, 1e-9);
}

TEST(FramePose, AnglesWrapIntoTheHalfOpenRangeFromMinus180)
{
    const struct {
        double in, out;
    } cases[] = {{190, -170}, {-190, 170}, {180, -180}, {-180, -180}, {540, -180}, {359, -1}, {0, 0}, {-725, -5}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(frame_pose::wrap_deg(c.in), c.out) << c.in;
}

TEST(FramePose, DevicePosesAreMillimetresAndYawPitchRollRadians)
{
    const auto pose = frame_pose::from_device_pose({100, 200, 300, 30 / DEG, 20 / DEG, 10 / DEG});
    ASSERT_TRUE(pose);
    const Six want{0.1, 0.2, 0.3, 10, 20, 30};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR((*pose)[i], want[i], 1e-9);
    const auto back = frame_pose::to_device_pose(want);
    EXPECT_NEAR(back[3], 0.5235987, 1e-6);
    EXPECT_NEAR(back[5], 0.1745329, 1e-6);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const std::vector<double> &bad : {std::vector<double>{1, 2, 3, 4, 5}, {1, 2, nan, 0, 0, 0}, {1, 2, 3, 0, inf, 0},
                                           std::vector<double>{}})
        EXPECT_FALSE(frame_pose::from_device_pose(bad)) << bad.size() << " values";
    EXPECT_TRUE(frame_pose::from_device_pose({1, 2, 3, 4, 5, 6, 7})) << "extra values are left aside";
}

TEST(FramePose, AVelocityStepMovesAndTurnsAlongTheFramesOwnAxes)
{
    const double dt = 1.0 / 15;
    const struct {
        const char *name;
        Six frame, velocity, after;
    } cases[] = {
        {"unturned, x", {0, 0, 0, 0, 0, 0}, {1000, 0, 0, 0, 0, 0}, {0.0666667, 0, 0, 0, 0, 0}},
        {"yawed 90, x of the frame is y", {1, 0, 0, 0, 0, 90}, {1500, 0, 0, 0, 0, 0}, {1, 0.1, 0, 0, 0, 90}},
        {"rolled 90, y of the frame is z", {0, 0, 0, 90, 0, 0}, {0, 750, 0, 0, 0, 0}, {0, 0, 0.05, 90, 0, 0}},
        {"yaw rate", {0, 0, 0, 0, 0, 10}, {0, 0, 0, 1.5, 0, 0}, {0, 0, 0, 0, 0, 10 + 0.1 * DEG}},
        // A roll rate on a yawed frame turns about the frame's own x.
        {"roll rate on a yawed frame", {0, 0, 0, 0, 0, 90}, {0, 0, 0, 0, 0, 3}, {0, 0, 0, 0.2 * DEG, 0, 90}},
        {"standing", {0.3, 0.2, 0.1, 5, 6, 7}, {0, 0, 0, 0, 0, 0}, {0.3, 0.2, 0.1, 5, 6, 7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Six got = frame_pose::velocity_step(c.frame, c.velocity, dt);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(got[i], c.after[i], 1e-6) << "entry " << i;
    }
}

} // namespace
