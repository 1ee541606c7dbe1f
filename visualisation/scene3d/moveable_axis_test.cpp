#include "arrow.h"
#include "moveable_axis.h"

#include "pick_events.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace scene3d;

namespace {

struct Pose {
    Angles position, rotation;
};

// The gizmo hangs under a parent at (1, 0, 0) turned 90° about z, so the gizmo's x axis is the
// scene's y axis: moves are followed in the scene and reported in the parent's frame.
class MoveableAxisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        root.add(&parent);
        parent.set_position(1, 0, 0);
        parent.set_rotation(0, 0, 90);
    }

    MoveableAxis &make(bool rings = true, bool double_sided = true)
    {
        gizmo = std::make_unique<MoveableAxis>(&library, &parent, rings, double_sided);
        gizmo->set_pose_callback([this](const Angles &p, const Angles &r) { poses.push_back({p, r}); });
        gizmo->set_touch_callback([this] { ++touches; });
        gizmo->set_release_callback([this] { ++releases; });
        return *gizmo;
    }

    ObjectLibrary library;
    Object3D root;
    Object3D parent;
    std::unique_ptr<MoveableAxis> gizmo;
    std::vector<Pose> poses;
    int touches = 0;
    int releases = 0;
};

TEST_F(MoveableAxisTest, EveryHandleAnswersToItsOwnIdUntilTheGizmoGoes)
{
    auto &g = make(true, true);
    EXPECT_EQ(library.size(), 6u); // three arrows, three rings
    for (int axis = 0; axis < 3; ++axis) {
        for (bool turn : {false, true}) {
            auto *h = g.handle(axis, turn);
            ASSERT_TRUE(h);
            EXPECT_EQ(library.handler(h->color_id()), h);
        }
    }
    // Double-sided: two arrows answer to the x handle's id.
    int x_arrows = 0;
    for (auto *arrow : g.findChildren<Arrow *>())
        x_arrows += arrow->color_id() == g.handle(0, false)->color_id();
    EXPECT_EQ(x_arrows, 2);
    gizmo.reset();
    EXPECT_EQ(library.size(), 0u);

    auto &plain = make(false, false);
    EXPECT_EQ(library.size(), 3u);
    EXPECT_FALSE(plain.handle(0, true));
    EXPECT_FALSE(plain.has_rotation_handles());
}

TEST_F(MoveableAxisTest, AMoveFollowsThePointOfTheAxisNearestThePointer)
{
    auto &g = make();
    auto *x = g.handle(0, false);
    x->on_touch_down(pointer_above(1, 0.2f));
    EXPECT_TRUE(g.grabbed());
    EXPECT_EQ(touches, 1);
    // Sideways off the axis counts only along it: scene y 0.2 -> 0.5 is 0.3 along the gizmo's x.
    x->on_touch_move(pointer_above(1.4f, 0.5f));
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_NEAR(poses.back().position[0], 0.3, 1e-5);
    EXPECT_NEAR(poses.back().position[1], 0.0, 1e-5);
    EXPECT_NEAR((g.scenePosition() - QVector3D(1, 0.3f, 0)).length(), 0, 1e-5);

    // A ray parallel to the axis moves nothing.
    x->on_touch_move(pointer_ray(QVector3D(1, 5, 0), QVector3D(0, -1, 0)));
    EXPECT_EQ(poses.size(), 1u);
    EXPECT_NEAR(g.pos()[0], 0.3, 1e-5);

    x->on_touch_up(pointer_above(1, 0.5f));
    EXPECT_FALSE(g.grabbed());
    EXPECT_EQ(releases, 1);
}

TEST_F(MoveableAxisTest, ATurnFollowsTheAngleInThePlaneNormalToTheAxis)
{
    auto &g = make();
    auto *z = g.handle(2, true);
    // The gizmo sits at scene (1, 0, 0); its z is the scene's z.
    z->on_touch_down(pointer_above(2, 0));
    z->on_touch_move(pointer_above(1, 1));
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_NEAR(poses.back().rotation[2], 90, 1e-4);
    EXPECT_NEAR(poses.back().rotation[0], 0, 1e-4);
    z->on_touch_move(pointer_above(1 + 0.5f, -0.5f));
    EXPECT_NEAR(g.rot()[2], -45, 1e-4);
    // A ray in the plane of the turn gives no angle: nothing turns.
    z->on_touch_move(pointer_ray(QVector3D(0, 0, 0), QVector3D(1, 0, 0)));
    EXPECT_NEAR(g.rot()[2], -45, 1e-4);
    z->on_touch_up({});
    EXPECT_EQ(releases, 1);
}

TEST_F(MoveableAxisTest, AGrabTheToolkitCancelsEndsAsARelease)
{
    auto &g = make();
    auto *y = g.handle(1, false);
    y->on_touch_down(pointer_above(1, 0));
    ASSERT_TRUE(g.grabbed());
    const auto cancel = cancelled_touch();
    y->on_touch_up(cancel);
    EXPECT_FALSE(g.grabbed());
    EXPECT_EQ(releases, 1);
    // Nothing stays latched: later moves and a second up change nothing.
    y->on_touch_move(pointer_above(0, 0));
    y->on_touch_up(cancel);
    EXPECT_TRUE(poses.empty());
    EXPECT_EQ(releases, 1);
}

TEST_F(MoveableAxisTest, OnlyTheLeftButtonOrATouchGrabs)
{
    auto &g = make();
    auto *x = g.handle(0, false);
    x->on_touch_down(pointer_above(1, 0, 0, Qt::RightButton));
    EXPECT_FALSE(g.grabbed());
    x->on_touch_down(pointer_above(1, 0, 0, Qt::NoButton));
    EXPECT_TRUE(g.grabbed());
    // A second handle cannot start another drag while one runs.
    g.handle(2, true)->on_touch_down(pointer_above(2, 0));
    g.handle(2, true)->on_touch_move(pointer_above(1, 1));
    g.handle(2, true)->on_touch_up({});
    EXPECT_NEAR(g.rot()[2], 0, 1e-9);
    EXPECT_TRUE(poses.empty());
    EXPECT_TRUE(g.grabbed());
    x->on_touch_up({});
    EXPECT_FALSE(g.grabbed());
}

} // namespace
