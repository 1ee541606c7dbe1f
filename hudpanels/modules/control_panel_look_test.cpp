// The arm control panel drawn beside a viewport under Xvfb, driven from the screen alone: the
// operator ticks a mode on the panel with the pointer, then presses a joint arrow or drags the
// global gizmo on a seven-function arm's model through the viewport's real pick. What the arm's
// link carries proves each step: velocity while the arrow is held and 0 after, a jog by the
// increment, and a Cartesian velocity while the gizmo is dragged and zeros after. The pictures of
// the three modes are kept.
#include "hudpanels/modules/control_panel.h"

#include "HC_Core/enums/packets.h"
#include "hudpanels/panel_section.h"
#include "products/product_morvic.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/control/joint_arrows.h"
#include "visualisation/control/kinematic_controllers/globalframe.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/picking/selection_widget.h"
#include "visualisation/scene3d/moveable_axis.h"

#include "arm_product_fixture.h"
#include "control_frames.h"
#include "vis_scene_fixture.h"

#include <QQmlComponent>
#include <QTest>
#include <QtQuick3D/private/qquick3dviewport_p.h>

#include <gtest/gtest.h>

#include <numbers>
#include <optional>

namespace {

using Sent = RecordingConnection::Sent;
int pid(PacketID p) { return int(p); }

class ControlPanelLook : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        scene = std::make_unique<VisSceneFixture>();
        scene->window.resize(1400, 800);
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(scene->main_view);
        view = scene->add_viewport(QStringLiteral("view_1"), QRectF(420, 0, 980, 800));
        view->orbit()->set_smooth(false);
        link->is_connected = true;
    }
    void TearDown() override
    {
        layout.reset();
        panel.reset();
        ArmProductTest::TearDown();
        vis_arms::uninstall_arm_models();
        scene.reset();
    }

    void load_layout()
    {
        QQmlComponent component(scene->engine.get(),
                                QUrl::fromLocalFile(QDir::current().absoluteFilePath(HUD3DArmControlPanel::LAYOUT)));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        layout.reset(component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject *>(panel.get())}}));
        auto *item = qobject_cast<QQuickItem *>(layout.get());
        ASSERT_TRUE(item);
        item->setParentItem(scene->window.contentItem());
        item->setPosition({10, 10});
        item->setZ(5);
    }
    QQuickItem *item_named(const QString &name) const
    {
        return qobject_cast<QQuickItem *>(layout.get())->findChild<QQuickItem *>(name);
    }
    // A click on the check box of a mode check, as the operator gives it.
    void tick_mode(const QString &name)
    {
        QQuickItem *check = item_named(name);
        ASSERT_TRUE(check) << name.toStdString();
        auto *box = qobject_cast<QQuickItem *>(qvariant_cast<QObject *>(check->property("checkbox")));
        ASSERT_TRUE(box);
        ASSERT_TRUE(scene->draw());
        const QPoint at = box->mapToScene(QPointF(box->width() / 2, box->height() / 2)).toPoint();
        QTest::mouseClick(&scene->window, Qt::LeftButton, {}, at);
    }
    QPointF seen(scene3d::Object3D &node, QVector3D local = {}) const
    {
        auto *renderer = qobject_cast<QQuick3DViewport *>(view->renderer());
        const QVector3D at = renderer->mapFrom3DScene(node.mapPositionToScene(local));
        return renderer->mapToScene(QPointF(at.x(), at.y()));
    }
    // The window pixel nearest `aim` on which the viewport's picker finds `id`, drawing a few
    // frames first (an object hung in is picked a frame or two after it is drawn).
    std::optional<QPoint> pixel_of(int id, QPointF aim, int reach = 40)
    {
        SelectionWidget *picker = view->selection_widget();
        for (int frame = 0; frame < 30; ++frame) {
            if (!scene->draw())
                return std::nullopt;
            for (int r = 0; r <= reach; r += 2)
                for (int dx = -r; dx <= r; dx += 2)
                    for (int dy = -r; dy <= r; dy += 2) {
                        if (std::max(std::abs(dx), std::abs(dy)) != r)
                            continue;
                        const QPoint p = aim.toPoint() + QPoint(dx, dy);
                        if (picker->pick(picker->mapFromScene(p)).id == id)
                            return p;
                    }
        }
        return std::nullopt;
    }
    std::vector<Sent> one_period() { return control_frames_of_one_period(*link, *clock); }

    std::unique_ptr<VisSceneFixture> scene;
    ViewportWidget *view = nullptr;
    PanelSection section{QStringLiteral("section_control")};
    std::unique_ptr<HUD3DArmControlPanel> panel;
    std::unique_ptr<QObject> layout;
};

TEST_F(ControlPanelLook, TheOperatorDrivesAnArmFromTheScreenInVelocityJogAndGlobalModes)
{
    ProductMorvic7 &arm = make<ProductMorvic7>();
    arm.set_connection(link.get());
    SelectedDeviceManager::instance->set_selected_device(&arm);
    panel = std::make_unique<HUD3DArmControlPanel>(&section, nullptr);
    panel->open_panel();
    load_layout();
    auto &model = dynamic_cast<VisArm &>(*arm.visualisation);

    const int joint_id = arm.joint_device_ids().at(3);
    const QString joint_name = arm.DEVICE_ID_TO_JOINT().at(joint_id);
    // Presses one of the joint's arrows with the pointer: what the link carries while held and
    // after the release.
    struct Pressed {
        std::optional<double> held, released;
    };
    const auto press_arrow = [&](const QString &picture) -> Pressed {
        JointController *joint = model.arm_controller()->joint_controller(joint_name);
        if (!joint || !joint->arrows()) {
            ADD_FAILURE() << "no arrows on " << joint_name.toStdString();
            return {};
        }
        scene3d::Object3D *half = joint->arrows()->half(0);
        view->orbit()->set_view({0.7, -0.6, 0.35, scene->main_view->base()->mapPositionFromScene(half->scenePosition())});
        const auto at = pixel_of(picking::pick_id_of(half), seen(*half));
        if (!at) {
            ADD_FAILURE() << "the viewport picks no arrow of " << joint_name.toStdString();
            return {};
        }
        QTest::mouseMove(&scene->window, *at);
        QTest::mousePress(&scene->window, Qt::LeftButton, {}, *at);
        Pressed out;
        const PacketID packet = panel->control_mode() == QLatin1String("jog") ? PacketID::INDEXED_POSITION : PacketID::VELOCITY;
        out.held = value_sent(one_period(), joint_id, packet);
        scene->draw();
        scene->window.grabWindow().save(test_artifact(picture));
        QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, *at);
        out.released = value_sent(one_period(), joint_id, packet);
        return out;
    };

    tick_mode(QStringLiteral("velocity_check"));
    ASSERT_EQ(panel->control_mode(), "velocity");
    const Pressed velocity = press_arrow(QStringLiteral("control_panel_velocity.png"));
    ASSERT_TRUE(velocity.held && velocity.released);
    EXPECT_NEAR(std::abs(*velocity.held), 0.5, 1e-6);
    EXPECT_EQ(*velocity.released, 0);

    tick_mode(QStringLiteral("position_check"));
    ASSERT_EQ(panel->control_mode(), "jog");
    const Pressed jog = press_arrow(QStringLiteral("control_panel_jog.png"));
    ASSERT_TRUE(jog.held && jog.released);
    EXPECT_NEAR(std::abs(*jog.held), 5 * std::numbers::pi / 180, 1e-6);
    // The release holds the arm where the jog took it.
    EXPECT_EQ(*jog.released, *jog.held);

    tick_mode(QStringLiteral("kinematics_check"));
    ASSERT_EQ(panel->control_mode(), "global");
    GlobalFrame &frame = model.arm_controller()->global_frame();
    ASSERT_TRUE(frame.arrows_shown());
    EXPECT_TRUE(model.arm_controller()->joint_controller(joint_name)->arrows() == nullptr);
    scene3d::MoveableAxis &gizmo = frame.arrows();
    const int base = arm.kinematics()->get_kinematics_base_device_id();
    const auto report = [&] {
        frame.feedback_callback(base, pid(PacketID::KM_END_POS), PacketValue::floats({0, -900, 300, 0, 0, 0}));
    };
    report();
    view->orbit()->set_view({0.6, -0.5, 0.3, scene->main_view->base()->mapPositionFromScene(gizmo.scenePosition())});
    const QPointF aim = seen(gizmo, {0, 0.045f, 0});
    const auto on_shaft = pixel_of(gizmo.handle(1, false)->color_id(), aim, 6);
    ASSERT_TRUE(on_shaft) << "the viewport picks no y arrow";
    const QPoint further = *on_shaft + (seen(gizmo, {0, 0.085f, 0}) - aim).toPoint();
    QTest::mouseMove(&scene->window, *on_shaft);
    QTest::mousePress(&scene->window, Qt::LeftButton, {}, *on_shaft);
    QTest::mouseMove(&scene->window, further);
    report();
    const auto driving = one_period();
    EXPECT_GT(value_sent(driving, base, PacketID::KM_END_VEL, 1).value_or(0), 0);
    EXPECT_EQ(value_sent(driving, base, PacketID::KM_END_VEL, 0).value_or(-1), 0);
    scene->draw();
    scene->window.grabWindow().save(test_artifact(QStringLiteral("control_panel_global.png")));
    QTest::mouseRelease(&scene->window, Qt::LeftButton, {}, further);
    const auto stopped = one_period();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(value_sent(stopped, base, PacketID::KM_END_VEL, i).value_or(-1), 0) << "value " << i;
}

} // namespace
