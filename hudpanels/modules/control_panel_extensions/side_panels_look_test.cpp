// The side panels drawn under Xvfb beside a viewport of the 3D view, driven with a real pointer
// through the viewport's picker: the target-pose panel with the faint triad on the end effector
// and the target gizmo dragged away from it; then a set work frame shown as its ghost, the ghost let
// go of, and the work-frame gizmo dragged, which drives the arm in the frame until the hand or
// the panel goes. The pictures are kept in test_artifacts.
#include "hudpanels/modules/control_panel_extensions/kinematic_control_panel.h"
#include "hudpanels/modules/control_panel_extensions/work_frame_control_panel.h"

#include "products/product_morvic.h"
#include "side_panel_fixture.h"
#include "visualisation/control/kinematic_controllers/workframe.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/scene3d/arrow.h"
#include "visualisation/scene3d/moveable_axis.h"

#include <QQmlComponent>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Six = BaseKinematicController::Six;
constexpr QRectF VIEW{0, 0, 1000, 700};

class SidePanelsLook : public SidePanelTest {
protected:
    void SetUp() override
    {
        SidePanelTest::SetUp();
        scene->window.resize(1420, 700);
        view = scene->add_viewport(QStringLiteral("view_1"), VIEW);
        view->orbit()->set_smooth(false);
        arm = &make_arm<ProductMorvic7>();
        select(arm);
    }
    void drop_panels() override
    {
        delete layout;
        kinematic.reset();
        work.reset();
    }
    // The panel's layout file beside the view, as the main screen loads it.
    void show_layout(QObject *controller, const QString &file)
    {
        QQmlComponent component(scene->engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(file)));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        layout = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(controller)}}));
        ASSERT_TRUE(layout);
        layout->setParentItem(scene->window.contentItem());
        layout->setPosition({VIEW.width() + 10, 200});
    }
    void look_at(scene3d::Object3D &node)
    {
        view->orbit()->set_view({0.7, -0.6, 0.35, scene->main_view->base()->mapPositionFromScene(node.scenePosition())});
    }
    QPointF seen(scene3d::Object3D &node, QVector3D local) const { return VisSceneFixture::seen_in(view, node, local); }
    // The window pixel on which the picker finds the y arrow of `gizmo`, after the frames it takes
    // for a newly hung mesh to be picked.
    std::optional<QPoint> y_arrow(scene3d::MoveableAxis &gizmo)
    {
        const int id = gizmo.handle(1, false)->color_id();
        for (int frame = 0; frame < 30; ++frame) {
            if (!scene->draw())
                return std::nullopt;
            if (const auto at = VisSceneFixture::pixel_of(view, id, seen(gizmo, {0, 0.045f, 0})))
                return at;
        }
        return std::nullopt;
    }
    // Presses on the y arrow and moves the pointer along it; gives where the pointer is.
    std::optional<QPoint> drag_y(scene3d::MoveableAxis &gizmo)
    {
        const auto on = y_arrow(gizmo);
        if (!on)
            return std::nullopt;
        const QPoint further = *on + (seen(gizmo, {0, 0.085f, 0}) - seen(gizmo, {0, 0.045f, 0})).toPoint();
        QTest::mouseMove(&scene->window, *on);
        QTest::mousePress(&scene->window, Qt::LeftButton, {}, *on);
        QTest::mouseMove(&scene->window, further);
        return further;
    }
    void keep_picture(const char *name)
    {
        ASSERT_TRUE(scene->draw());
        scene->window.grabWindow().save(test_artifact(QString::fromLatin1(name)));
    }

    ViewportWidget *view = nullptr;
    ProductMorvic7 *arm = nullptr;
    QQuickItem *layout = nullptr;
    std::unique_ptr<KinematicControlPanel> kinematic;
    std::unique_ptr<WorkFrameControlPanel> work;
};

TEST_F(SidePanelsLook, TheTargetGizmoIsDraggedAwayFromTheTriadOnTheEndEffector)
{
    kinematic = std::make_unique<KinematicControlPanel>();
    kinematic->place();
    show_layout(kinematic.get(), KinematicControlPanel::LAYOUT);
    report_pose(*arm, {0, -450, 350, 0, 0, 0});
    ASSERT_TRUE(kinematic->gizmo());
    look_at(*kinematic->gizmo());
    const auto at = drag_y(*kinematic->gizmo());
    ASSERT_TRUE(at) << "the viewport picks no y arrow of the target gizmo";
    EXPECT_GT(kinematic->km_pos_y(), -450 + 10) << "dragged along y";
    EXPECT_TRUE(kinematic->go_attention());
    QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, *at);
    keep_picture("kinematic_panel.png");
    EXPECT_NEAR(kinematic->triad()->pos()[1], -0.45, 1e-6) << "the triad stays on the end effector";
}

TEST_F(SidePanelsLook, ASetFrameShowsAsItsGhostAndLettingGoOfItDrivesInTheFrame)
{
    work = std::make_unique<WorkFrameControlPanel>();
    int transitions = 0;
    work->transition_to_work_controls = [&] { ++transitions; };
    work->place();
    show_layout(work.get(), WorkFrameControlPanel::LAYOUT);
    // The arm control panel's scaling stands in here: the demand latched as it comes.
    const int base = arm->kinematics()->get_kinematics_base_device_id();
    model_of(*arm).set_work_ik_control_command_callback([base](ProductArm &a, const Six &d) {
        a.set_km_end_vel_work(base, {d[0] * 150, d[1] * 150, d[2] * 150, d[3] * 0.5, d[4] * 0.5, d[5] * 0.5});
    });
    const auto report = [&] { report_pose(*arm, {0, -450, 350, 0, 0, 0}); };
    report();
    work->update_value(QStringLiteral("w_yaw"), QStringLiteral("30"));
    work->update_value(QStringLiteral("w_z"), QStringLiteral("250"));
    work->set_axis();
    ASSERT_TRUE(work->axis_set());
    look_at(*work->axis_base());
    keep_picture("work_frame_ghost.png");

    // The ghost does not move; letting go of it switches to driving.
    auto at = drag_y(*work->ghost());
    ASSERT_TRUE(at) << "the viewport picks no y arrow of the ghost";
    EXPECT_EQ(work->ghost()->pos(), (scene3d::Angles{0, 0, 0}));
    QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, *at);
    EXPECT_EQ(transitions, 1);
    WorkFrame &frame = *work->work_frame_controller();
    ASSERT_TRUE(frame.arrows_shown());
    report();

    at = drag_y(frame.arrows());
    ASSERT_TRUE(at) << "the viewport picks no y arrow of the work-frame gizmo";
    report();
    take_sent();
    clock->tick();
    std::vector<double> demand;
    for (const auto &s : sent_of(PacketID::KM_END_VEL_WORK))
        demand = s.data.to_doubles();
    ASSERT_EQ(demand.size(), 6u) << "no KM_END_VEL_WORK";
    EXPECT_GT(demand[1], 20) << "y of the work frame";
    EXPECT_EQ(demand[0], 0);
    keep_picture("work_frame_driving.png");

    // The panel leaves while the hand is on the gizmo: the arm stops.
    work->take_off();
    clock->tick();
    std::vector<double> after;
    for (const auto &s : sent_of(PacketID::KM_END_VEL_WORK))
        after = s.data.to_doubles();
    EXPECT_EQ(after, std::vector<double>(6, 0.0));
    QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, *at);
    report();
    clock->tick();
    for (const auto &s : sent_of(PacketID::KM_END_VEL_WORK))
        EXPECT_EQ(s.data.to_doubles(), std::vector<double>(6, 0.0));
}

} // namespace
