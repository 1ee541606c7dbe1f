// A real pointer under Xvfb on the global frame gizmo of a seven-function arm's model, seen in a
// viewport: pressing its y arrow and moving along it, while the arm reports its end-effector pose,
// hands the arm model's global frame callback a y demand; every way the hand leaves the gizmo
// hands it six zeros once, and no later pose report starts the arm again. The gizmo is switched
// off and on between the ways, so each drag after the first is on a gizmo hung back in the scene.
#include "visualisation/control/kinematic_controllers/globalframe.h"

#include "HC_Core/enums/packets.h"
#include "products/product_morvic.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/picking/selection_widget.h"
#include "visualisation/scene3d/moveable_axis.h"

#include "arm_scene_fixture.h"

#include <QTest>
#include <QtQuick3D/private/qquick3dviewport_p.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using Six = BaseKinematicController::Six;

class FrameDrag : public ArmSceneTest {
protected:
    void SetUp() override
    {
        ArmSceneTest::SetUp();
        view = scene->add_viewport(QStringLiteral("view_1"), QRectF(0, 0, 1000, 700));
        view->orbit()->set_smooth(false);
    }
    QPointF seen(scene3d::Object3D &node, QVector3D local) const { return VisSceneFixture::seen_in(view, node, local); }
    std::optional<QPoint> pixel_of(int id, QPointF aim) const { return VisSceneFixture::pixel_of(view, id, aim); }

    ViewportWidget *view = nullptr;
};

TEST_F(FrameDrag, TheYArrowDrivesYAndEveryWayOfLettingGoStopsTheArm)
{
    ProductMorvic7 &arm = make<ProductMorvic7>();
    auto &model = dynamic_cast<VisArm &>(*arm.visualisation);
    std::vector<Six> demands;
    model.set_global_ik_control_command_callback([&](ProductArm &, const Six &d) { demands.push_back(d); });
    model.show_global_ik_arrows(true);
    GlobalFrame &frame = model.arm_controller()->global_frame();
    ASSERT_TRUE(frame.arrows_shown());
    scene3d::MoveableAxis &gizmo = frame.arrows();
    const int base = *arm.get_base_device_id();
    // The end effector well away from the arm (x, y, z mm, yaw, pitch, roll rad).
    const auto report = [&] {
        frame.feedback_callback(base, int(PacketID::KM_END_POS), PacketValue::floats({0, -900, 300, 0, 0, 0}));
    };
    report();
    // The camera close to the gizmo; its target is given in the view base's frame.
    view->orbit()->set_view({0.6, -0.5, 0.3, scene->main_view->base()->mapPositionFromScene(gizmo.scenePosition())});

    struct LettingGo {
        const char *name;
        std::function<void(QPoint at)> run;
    };
    const LettingGo ways[] = {
        {"release", [&](QPoint at) { QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, at); }},
        // The toolkit takes the pointer away (another item grabs it, the window loses it).
        {"cancelled grab", [&](QPoint) { view->selection_widget()->ungrabMouse(); }},
        {"gizmo switched off", [&](QPoint) { model.show_global_ik_arrows(false); }},
    };
    for (const LettingGo &way : ways) {
        SCOPED_TRACE(way.name);
        // Off and on again: the gizmo is taken out of the scene and hung back.
        model.show_global_ik_arrows(false);
        model.show_global_ik_arrows(true);
        report();
        const int y_id = gizmo.handle(1, false)->color_id();
        const QPointF aim = seen(gizmo, {0, 0.045f, 0});
        // A mesh hung back is picked again a frame or two after it is drawn again.
        std::optional<QPoint> on_shaft;
        for (int frame = 0; frame < 30 && !on_shaft; ++frame) {
            ASSERT_TRUE(scene->draw());
            on_shaft = pixel_of(y_id, aim);
        }
        ASSERT_TRUE(on_shaft) << "the viewport picks no y arrow near " << aim.x() << "," << aim.y();
        const QPoint further = *on_shaft + (seen(gizmo, {0, 0.085f, 0}) - aim).toPoint();

        QTest::mouseMove(&scene->window, *on_shaft);
        QTest::mousePress(&scene->window, Qt::LeftButton, {}, *on_shaft);
        ASSERT_TRUE(gizmo.grabbed());
        QTest::mouseMove(&scene->window, further);
        ASSERT_EQ(frame.axis, std::optional<int>(1));
        demands.clear();
        report();
        ASSERT_EQ(demands.size(), 1u);
        EXPECT_GT(demands[0][1], 0.2);
        for (size_t i : {0, 2, 3, 4, 5})
            EXPECT_EQ(demands[0][i], 0) << "slot " << i;
        if (&way == ways)
            scene->window.grabWindow().save(test_artifact(QStringLiteral("frame_drag.png")));

        demands.clear();
        way.run(further);
        ASSERT_EQ(demands.size(), 1u);
        EXPECT_EQ(demands[0], Six{});
        EXPECT_FALSE(gizmo.grabbed());
        // Neither a pose report nor the pointer going on moves the arm again.
        QTest::mouseMove(&scene->window, further + QPoint(0, 20));
        report();
        EXPECT_EQ(demands.size(), 1u);
        QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, further + QPoint(0, 20));
        report();
        EXPECT_EQ(demands.size(), 1u);
    }
}

} // namespace

namespace {

// An arm whose objects are given in the scene's frame hangs its gizmo in the view's own frame:
// it is drawn where the arm reports its end effector, and the viewport picks it.
TEST_F(FrameDrag, AnArmWithItsObjectsInTheScenesFrameShowsItsGizmoThere)
{
    ProductMorvic7 &arm = make<ProductMorvic7>();
    arm.global_frame_objects = true;
    auto &model = dynamic_cast<VisArm &>(*arm.visualisation);
    scene3d::Object3D *attachment = model.get_attachment_object();
    ASSERT_TRUE(attachment) << "nothing to hang the arm's objects in";
    EXPECT_EQ(attachment->parentItem(), scene->main_view->base());
    model.show_global_ik_arrows(true);
    GlobalFrame &frame = model.arm_controller()->global_frame();
    ASSERT_TRUE(frame.arrows_shown());
    frame.feedback_callback(*arm.get_base_device_id(), int(PacketID::KM_END_POS), PacketValue::floats({0, -900, 300, 0, 0, 0}));
    scene3d::MoveableAxis &gizmo = frame.arrows();
    const QVector3D at = scene->main_view->base()->mapPositionFromScene(gizmo.scenePosition());
    EXPECT_NEAR(at.y(), -0.9, 1e-4);
    EXPECT_NEAR(at.z(), 0.3, 1e-4);
    view->orbit()->set_view({0.6, -0.5, 0.3, at});
    std::optional<QPoint> on_shaft;
    for (int frame_drawn = 0; frame_drawn < 30 && !on_shaft; ++frame_drawn) {
        ASSERT_TRUE(scene->draw());
        on_shaft = pixel_of(gizmo.handle(1, false)->color_id(), seen(gizmo, {0, 0.045f, 0}));
    }
    EXPECT_TRUE(on_shaft) << "the viewport picks no y arrow of the gizmo";
}

} // namespace
