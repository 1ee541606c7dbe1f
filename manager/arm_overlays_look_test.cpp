// What the arm overlays look like under Xvfb, kept as pictures in test_artifacts: the global and
// local frame gizmos of a seven-function arm (with rotation rings), limit bars on every joint (the
// jaw's linear), the tool marker with its editor, a DH chain and the mounting gizmo. A real pointer
// then drags the tool and mounting gizmos: only a drag let go over the view writes the arm.
#include "manager/mounting_position_manager.h"
#include "manager/tool_visualisation_manager.h"

#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/control/kinematic_controllers/globalframe.h"
#include "visualisation/control/kinematic_controllers/localframe.h"
#include "visualisation/dh_parameters/dh_parameter_chain.h"
#include "visualisation/joint_limits/joint_limit_visualisation.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/picking/selection_widget.h"
#include "visualisation/scene3d/moveable_axis.h"
#include "visualisation/tool/tool_editor.h"
#include "visualisation/tool/tool_visualisation.h"

#include "arm_product_fixture.h"
#include "board_memory_connection.h"
#include "vis_scene_fixture.h"

#include <QTest>
#include <gtest/gtest.h>
#include <QtQuick3D/private/qquick3dviewport_p.h>

#include <functional>

#include <numbers>

namespace {

constexpr double RAD = std::numbers::pi / 180;

// Sets up one seven-function arm with a gripper in a drawn scene. The makers are installed before
// the arm is made, because only products made afterwards get the overlays under test.
class OverlaysLook : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        scene = std::make_unique<VisSceneFixture>();
        // The fixture's own model would otherwise stand in the pictures and add to the coloured
        // pixels.
        if (scene->model)
            scene->model->setVisible(false);
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(scene->main_view);
        JointLimitVisualisation::install(scene->main_view);
        ToolVisualisationManager::install(scene->main_view);
        MountingPositionManager::install(scene->main_view);
        view = scene->add_viewport(QStringLiteral("look"), QRectF(0, 0, 1000, 700));
        // Smoothing is off so that a picture does not depend on how far a camera move has got.
        view->orbit()->set_smooth(false);
        arm = &make<ProductMorvic7>();
        arm->set_end_effector(EndEffectors::MORVIC_GRIPPER_V10);
        // A cast to a reference throws if the arm got another kind of visualisation, so a failed
        // installation shows up here and not as a null pointer later.
        model = &dynamic_cast<VisArm &>(*arm->visualisation);
    }
    void TearDown() override
    {
        // The base teardown runs while the makers are still installed, and the scene goes last
        // because they were given its main view.
        ArmProductTest::TearDown();
        MountingPositionManager::uninstall();
        ToolVisualisationManager::uninstall();
        JointLimitVisualisation::uninstall();
        vis_arms::uninstall_arm_models();
        scene.reset();
    }
    // Draws, keeps the picture and counts its strongly coloured pixels.
    int shoot(const QString &name, QVector3D target, double radius)
    {
        view->orbit()->set_view({radius, -0.6, 0.35, target});
        EXPECT_TRUE(scene->draw());
        EXPECT_TRUE(scene->draw());
        const QImage image = scene->window.grabWindow();
        image.save(test_artifact(name + ".png"));
        // With HC_SHOTS_DIR set, a second copy goes there. The folder must exist, as saving an
        // image does not create it.
        if (const QByteArray dir = qgetenv("HC_SHOTS_DIR"); !dir.isEmpty())
            image.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
        // Looks at every second pixel both ways, a quarter of the picture, so a solid patch of 40
        // by 40 pixels counts as 400. Greys have no saturation and drop out, which leaves the
        // bright colours of the overlays.
        int coloured = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                coloured += c.hsvSaturationF() > 0.6 && c.valueF() > 0.5;
            }
        return coloured;
    }

    std::unique_ptr<VisSceneFixture> scene;
    // These three pointers are borrowed: the view comes from the scene, and the model is the arm's
    // own visualisation. They must not be used after TearDown.
    ViewportWidget *view = nullptr;
    ProductMorvic7 *arm = nullptr;
    VisArm *model = nullptr;
};

// Shows one overlay at a time and hides it again before the next picture, so that a pixel count
// speaks for that overlay. The counts are only lower bounds that catch an overlay that is not
// drawn; how it looks is left to the saved pictures.
TEST_F(OverlaysLook, FrameGizmosLimitBarsToolDHChainAndMountingGizmo)
{
    const int base = *arm->get_base_device_id();
    model->show_global_ik_arrows(true);
    model->show_local_ik_arrows(true);
    // One pose serves both frames. Calling the callbacks directly delivers it without a
    // connection.
    const auto report = PacketValue::floats({450, 150, 450, 0.3f, 0.2f, 0.1f});
    model->arm_controller()->global_frame().feedback_callback(base, int(PacketID::KM_END_POS), report);
    model->arm_controller()->local_frame().feedback_callback(base, int(PacketID::KM_END_POS), report);
    EXPECT_GT(shoot("frames_global_local", QVector3D(0.4f, 0.1f, 0.4f), 0.45), 300);
    model->show_global_ik_arrows(false);
    model->show_local_ik_arrows(false);

    // Limits straight into the joints' values, as the boards would report them.
    double position = 0.2;
    for (Device *d : arm->joints_list()) {
        // The result is used unchecked, so every device in joints_list() must have the Joint
        // capability.
        Joint &j = *d->capability<Joint>();
        // The jaw comes first in the list and gets its own scale, 0 to 30 against -3 to 3 for the
        // others.
        const bool jaw = d == arm->joints_list().front();
        j.factory_position_limit_max = jaw ? 30.0 : 3.0;
        j.factory_position_limit_min = jaw ? 0.0 : -3.0;
        j.position_limit_max = jaw ? 25.0 : 1.5;
        j.position_limit_min = jaw ? 2.0 : -1.0;
        // The other joints get 0.35, 0.5, 0.65 and so on, so their bars differ. Up to eight of
        // them stay below the limit of 1.5.
        j.position = jaw ? 12.0 : (position += 0.15);
    }
    arm->joint_limit_visualisation->show_joint_limits();
    auto &bars = dynamic_cast<JointLimitVisualisation &>(*arm->joint_limit_visualisation);
    // Checked bar by bar, because the pixel total below could pass with one of them hidden.
    for (const auto &l : bars.limiters())
        EXPECT_TRUE(l->bar_shown()) << l->index;
    EXPECT_GT(shoot("limit_bars", QVector3D(0.15f, 0, 0.3f), 0.5), 300);
    arm->joint_limit_visualisation->hide_joint_limits();

    auto &tool = dynamic_cast<ToolVisualisationManager &>(*arm->tool_visualisation_manager);
    tool.set_mode(QStringLiteral("edit"));
    EXPECT_TRUE(tool.tool().shown());
    EXPECT_TRUE(tool.editor().shown());
    // The tool pictures have no pixel check; the two shown() calls above are what can fail here.
    shoot("tool_editor", QVector3D(0.4f, 0, 0.45f), 0.25);
    tool.set_mode(QStringLiteral("on"));
    shoot("tool_marker", QVector3D(0.4f, 0, 0.45f), 0.25);
    tool.set_mode(QStringLiteral("off"));

    // A small chain of four links, the second turned by its joint.
    auto *chain = new DHParameterObject(120, 0, -90 * RAD, 0, -3, 3, 20);
    chain->setParentItem(scene->main_view->base());
    DHParameterObject *last = chain;
    // Each new link hangs on the one before it, so the root and these three make four. The next
    // one must be added to last before last moves on.
    for (const auto &[d, a, alpha] : {std::tuple{0.0, 200.0, 0.0}, {0.0, 180.0, 90 * RAD}, {150.0, 0.0, 0.0}}) {
        auto *next = new DHParameterObject(d, a, alpha, 0, -3, 3, 15, last);
        last->add_link(next);
        last = next;
    }
    // The root's child is the second link. It gets its position through the same callback a packet
    // would use, and the links after it should turn along.
    static_cast<DHParameterObject *>(chain->child_link())
        ->position_callback(0, int(PacketID::POSITION), PacketValue::floats({0.6f}));
    // Hidden so that the coloured pixels come from the chain and not from the arm.
    arm->visualisation->scene_object()->setProperty("visible", false);
    EXPECT_GT(shoot("dh_chain", QVector3D(0.1f, 0, 0.2f), 0.5), 300);
    arm->visualisation->scene_object()->setProperty("visible", true);
    // Held by a raw pointer, so it is deleted by hand once its picture is taken.
    delete chain;

    auto &mounting = dynamic_cast<MountingPositionManager &>(*arm->mounting_position_manager);
    mounting.set_edit(true);
    EXPECT_GT(shoot("mounting_gizmo", QVector3D(0, 0, 0.1f), 0.5), 300);
    mounting.set_edit(false);
}

// A real pointer presses a gizmo's arrow where the viewport's picker finds it, drags it 30 mm
// (of the gizmo's own frame) out along it, and ends the drag in each way: let go over the view, the
// arm gets the new pose; let go outside the view, Escape, the grab taken away, or the gizmo hidden
// under the pointer, the gizmo goes back and nothing is written.
TEST_F(OverlaysLook, ARealPointerDragsTheToolAndMountingGizmosAndOnlyAReleaseOverTheViewWrites)
{
    using namespace std::chrono_literals;
    BoardMemoryConnection board;
    Device *joint = arm->joints_list().front();
    Device *mounting_board = arm->mounting_position_device();
    // Both devices share one connection, so the writes of both gizmos land in board.writes and are
    // told apart by packet id.
    joint->set_connection(&board);
    mounting_board->set_connection(&board);
    board.put(joint->device_id(), int(PacketID::LINK_END_EFFECTOR_OFFSET), PacketValue::floats({0, 0, 0, 0, 0, 0}));
    // Shortened so that a write made by mistake would turn up within the 100 ms that each
    // abandoned drag is watched.
    MountingPositionManager::save_delay = 1ms;
    auto &tool = dynamic_cast<ToolVisualisationManager &>(*arm->tool_visualisation_manager);
    auto &mounting = dynamic_cast<MountingPositionManager &>(*arm->mounting_position_manager);
    SelectionWidget *picker = view->selection_widget();
    // Goes from a 3D scene point to a place in the viewport, then to window coordinates, which the
    // mouse events need. The picker wants its own coordinates, so the search below maps back.
    const auto on_screen = [&](const QVector3D &scene_point) {
        auto *renderer = qobject_cast<QQuick3DViewport *>(view->renderer());
        const QVector3D at = renderer->mapFrom3DScene(scene_point);
        return renderer->mapToScene(QPointF(at.x(), at.y()));
    };
    const auto writes_of = [&](int packet) {
        return std::count_if(board.writes.begin(), board.writes.end(), [&](const auto &w) { return w.packet_id == packet; });
    };

    struct Gizmo {
        const char *name;
        scene3d::MoveableAxis *axis;
        std::function<void(bool)> show;
        int packet;
        double radius;
    };
    // For the tool, show(false) goes to "on" and not "off": the editor closes while the marker
    // stays.
    const Gizmo gizmos[] = {
        {"tool", tool.editor().gizmo(),
         [&](bool on) { tool.set_mode(on ? QStringLiteral("edit") : QStringLiteral("on")); },
         int(PacketID::LINK_END_EFFECTOR_OFFSET), 0.5},
        {"mounting", mounting.gizmo(), [&](bool on) { mounting.set_edit(on); }, int(PacketID::KM_MOUNT_POS_ROT), 0.6},
    };
    for (const Gizmo &g : gizmos) {
        SCOPED_TRACE(g.name);
        g.show(true);
        // Drawn once first: the view takes its layout's camera when it is first shown.
        EXPECT_TRUE(scene->draw());
        // Aims the camera at the gizmo. Its scene position is first converted to the frame of the
        // main view's base, in which the target is given.
        view->orbit()->set_view({g.radius, -0.6, 0.35, scene->main_view->base()->mapPositionFromScene(g.axis->scenePosition())});
        scene3d::MoveableAxis &axis = *g.axis;
        // Pressed on the first arrow the view shows unhidden and dragged out along it; where the
        // pointer then is.
        const auto drag_out = [&]() -> std::optional<QPoint> {
            std::optional<QPoint> on_arrow;
            QPointF aim, further_aim;
            // Draws up to 30 frames, since an arrow may not be pickable in the first ones.
            for (int frame = 0; frame < 30 && !on_arrow; ++frame) {
                EXPECT_TRUE(scene->draw());
                for (int a = 0; a < 3 && !on_arrow; ++a)
                    for (float side : {1.0f, -1.0f}) {
                        // The handle's colour id is what the picker reports, so a match proves
                        // that this arrow, and nothing in front of it, lies under the pixel.
                        const int id = axis.handle(a, false)->color_id();
                        QVector3D unit;
                        unit[a] = side;
                        // Two points on the same arrow, 0.06 and 0.09 out from the centre; the
                        // 0.03 between them is the 30 mm of the drag.
                        aim = on_screen(axis.mapPositionToScene(unit * 0.06f));
                        further_aim = on_screen(axis.mapPositionToScene(unit * 0.09f));
                        // Searches squares growing around the aimed pixel, up to 7 by 7, since a
                        // thin arrow can miss the exact rounded point.
                        for (int r = 0; r <= 3 && !on_arrow; ++r)
                            for (int dx = -r; dx <= r && !on_arrow; ++dx)
                                for (int dy = -r; dy <= r && !on_arrow; ++dy) {
                                    const QPoint p = aim.toPoint() + QPoint(dx, dy);
                                    if (picker->pick(picker->mapFromScene(p)).id == id)
                                        on_arrow = p;
                                }
                        // Leaves at once so that aim and further_aim still belong to the arrow
                        // found; the next side would overwrite them with the opposite direction.
                        if (on_arrow)
                            break;
                    }
            }
            if (!on_arrow) {
                scene->window.grabWindow().save(test_artifact(QStringLiteral("gizmo_drag_missed_%1.png").arg(QString::fromLatin1(g.name))));
                ADD_FAILURE() << "no arrow of the gizmo is pickable where it is drawn";
                return std::nullopt;
            }
            // Shifts from the pixel actually pressed: with the aim at (500, 300), the further
            // point at (540, 280) and a press at (501, 300), the drag ends at (541, 280).
            const QPoint further = *on_arrow + (further_aim - aim).toPoint();
            QTest::mouseMove(&scene->window, *on_arrow);
            QTest::mousePress(&scene->window, Qt::LeftButton, {}, *on_arrow);
            EXPECT_TRUE(axis.grabbed()) << "the press did not take the arrow";
            // Goes there in two moves, so the gizmo has to follow a drag in progress and not just
            // one jump.
            QTest::mouseMove(&scene->window, (*on_arrow + further) / 2);
            QTest::mouseMove(&scene->window, further);
            return further;
        };

        // Taken once before the first drag. Every later check measures against it, so a gizmo that
        // fails to go back also spoils the ways after it.
        const scene3d::Angles start = axis.pos();
        // Distance in position only; the rotation part of the pose is not compared.
        const auto moved = [&] {
            const scene3d::Angles p = axis.pos();
            return std::hypot(p[0] - start[0], p[1] - start[1], p[2] - start[2]);
        };
        // Ways to give up a drag. The viewport is 1000 wide, so x = 1060 lies outside it. The
        // other three still release the button over the view, which must not count as letting go
        // of the arrow.
        const struct {
            const char *name;
            std::function<void(QPoint at)> end;
        } ways[] = {
            {"let go outside the view", [&](QPoint) { QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, QPoint(1060, 350)); }},
            {"Escape",
             [&](QPoint at) {
                 QTest::keyClick(&scene->window, Qt::Key_Escape);
                 EXPECT_EQ(picker->grabbed_id(), picking::NO_PICK_ID) << "Escape left the arrow grabbed";
                 QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, at);
             }},
            {"grab taken away",
             [&](QPoint at) {
                 picker->ungrabMouse();
                 QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, at);
             }},
            {"hidden under the pointer",
             [&](QPoint at) {
                 // Hidden while the button is down, then moved and released, so the leftover mouse
                 // events meet a gizmo that is gone. It is shown again because the next drag needs
                 // it.
                 g.show(false);
                 QTest::mouseMove(&scene->window, at + QPoint(30, 0));
                 QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, at + QPoint(30, 0));
                 g.show(true);
             }},
        };
        for (const auto &way : ways) {
            SCOPED_TRACE(way.name);
            // Emptied first, so that the count below covers this drag alone.
            board.writes.clear();
            const auto at = drag_out();
            ASSERT_TRUE(at);
            // A third of the 30 mm drag is enough to show that the gizmo follows; without this
            // check, a gizmo that never moved would pass the return check below.
            EXPECT_GT(moved(), 0.01) << "the gizmo does not follow the arrow";
            way.end(*at);
            EXPECT_FALSE(axis.grabbed());
            // One more move with the button up: a gizmo still tied to the pointer would follow it
            // and fail the distance check.
            QTest::mouseMove(&scene->window, *at + QPoint(-20, 10));
            // A hundred times save_delay, so a delayed save has time to show up before the writes
            // are counted.
            run_for(100ms);
            EXPECT_LT(moved(), 1e-6) << "the gizmo stayed where the drag left it";
            EXPECT_EQ(writes_of(g.packet), 0) << "a drag given up wrote the arm";
        }

        // The accepted drag comes last because it changes the pose, and the ways above need the
        // gizmo back at its start.
        board.writes.clear();
        const auto at = drag_out();
        ASSERT_TRUE(at);
        EXPECT_GT(moved(), 0.01);
        QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, *at);
        // Waits for the delayed save and passes as soon as exactly one write of this packet is
        // seen.
        ASSERT_TRUE(run_until([&] { return writes_of(g.packet) == 1; }, 5s)) << "the release wrote nothing";
        g.show(false);
    }
    // save_delay is static and outlives this test, so later tests in the same process would keep
    // the 1 ms.
    MountingPositionManager::save_delay = 500ms;
}

} // namespace
