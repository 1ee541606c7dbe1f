#include "gizmo_math.h"

#include <gtest/gtest.h>

using namespace scene3d;

namespace {

TEST(AxisNearestRay, FollowsThePointOfTheAxisNearestTheRay)
{
    // Straight down onto the x axis at 0.3.
    EXPECT_NEAR(*axis_param_nearest_ray({0, 0, 0}, {1, 0, 0}, {{0.3f, 1, 5}, {0, 0, -1}}), 0.3, 1e-6);
    // A skew ray along y passing over x = 2.
    EXPECT_NEAR(*axis_param_nearest_ray({0, 0, 0}, {1, 0, 0}, {{2, -1, 1}, {0, 1, 0}}), 2.0, 1e-6);
    // The parameter counts in lengths of the axis direction, from its origin.
    EXPECT_NEAR(*axis_param_nearest_ray({1, 0, 0}, {2, 0, 0}, {{3, 0, 4}, {0, 0, 1}}), 1.0, 1e-6);
    // A slanted ray: nearest where the two lines come closest, not where the ray starts.
    EXPECT_NEAR(*axis_param_nearest_ray({0, 0, 0}, {0, 0, 1}, {{1, 0, 0}, {-1, 0, 1}}), 1.0, 1e-6);
}

TEST(AxisNearestRay, ARayParallelToTheAxisOrWithoutDirectionGivesNothing)
{
    EXPECT_FALSE(axis_param_nearest_ray({0, 0, 0}, {1, 0, 0}, {{0, 1, 1}, {-3, 0, 0}}));
    EXPECT_FALSE(axis_param_nearest_ray({0, 0, 0}, {1, 0, 0}, {{0, 1, 1}, {0, 0, 0}}));
    EXPECT_FALSE(axis_param_nearest_ray({0, 0, 0}, {0, 0, 0}, {{0, 1, 1}, {0, 0, 1}}));
}

TEST(PlaneHit, MeetsThePlaneOrNothingWhenParallel)
{
    const auto hit = ray_plane_hit({0, 0, 1}, {0, 0, 1}, {{1, 1, 5}, {0, 0, -2}});
    ASSERT_TRUE(hit);
    EXPECT_NEAR((*hit - QVector3D(1, 1, 1)).length(), 0, 1e-6);
    EXPECT_FALSE(ray_plane_hit({0, 0, 1}, {0, 0, 1}, {{1, 1, 5}, {1, 0, 0}}));
}

TEST(AngleOnPlane, SignedAboutTheNormalAndOnlyInThePlane)
{
    EXPECT_NEAR(*signed_angle_deg({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 90, 1e-9);
    EXPECT_NEAR(*signed_angle_deg({1, 0, 0}, {0, 1, 0}, {0, 0, -1}), -90, 1e-9);
    EXPECT_NEAR(std::abs(*signed_angle_deg({1, 0, 0}, {-1, 0, 0}, {0, 0, 1})), 180, 1e-9);
    // Heights above the plane do not change the angle.
    EXPECT_NEAR(*signed_angle_deg({1, 0, 3}, {1, 1, -2}, {0, 0, 1}), 45, 1e-9);
    // A vector on the normal has no angle in the plane.
    EXPECT_FALSE(signed_angle_deg({0, 0, 1}, {1, 0, 0}, {0, 0, 1}));
}

} // namespace
