// What the arm overlays look like under Xvfb, kept as pictures in test_artifacts: the global and
// local frame gizmos of a seven-function arm (with rotation rings), limit bars on every joint (the
// jaw's linear), the tool marker with its editor, a DH chain and the mounting gizmo.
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
#include "visualisation/tool/tool_editor.h"
#include "visualisation/tool/tool_visualisation.h"

#include "arm_product_fixture.h"
#include "vis_scene_fixture.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

constexpr double RAD = std::numbers::pi / 180;

class OverlaysLook : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        scene = std::make_unique<VisSceneFixture>();
        if (scene->model)
            scene->model->setVisible(false);
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(scene->main_view);
        JointLimitVisualisation::install(scene->main_view);
        ToolVisualisationManager::install(scene->main_view);
        MountingPositionManager::install(scene->main_view);
        view = scene->add_viewport(QStringLiteral("look"), QRectF(0, 0, 1000, 700));
        view->orbit()->set_smooth(false);
        arm = &make<ProductMorvic7>();
        arm->set_end_effector(EndEffectors::MORVIC_GRIPPER_V10);
        model = &dynamic_cast<VisArm &>(*arm->visualisation);
    }
    void TearDown() override
    {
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
        if (const QByteArray dir = qgetenv("HC_SHOTS_DIR"); !dir.isEmpty())
            image.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
        int coloured = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                coloured += c.hsvSaturationF() > 0.6 && c.valueF() > 0.5;
            }
        return coloured;
    }

    std::unique_ptr<VisSceneFixture> scene;
    ViewportWidget *view = nullptr;
    ProductMorvic7 *arm = nullptr;
    VisArm *model = nullptr;
};

TEST_F(OverlaysLook, FrameGizmosLimitBarsToolDHChainAndMountingGizmo)
{
    const int base = *arm->get_base_device_id();
    model->show_global_ik_arrows(true);
    model->show_local_ik_arrows(true);
    const auto report = PacketValue::floats({450, 150, 450, 0.3f, 0.2f, 0.1f});
    model->arm_controller()->global_frame().feedback_callback(base, int(PacketID::KM_END_POS), report);
    model->arm_controller()->local_frame().feedback_callback(base, int(PacketID::KM_END_POS), report);
    EXPECT_GT(shoot("frames_global_local", QVector3D(0.4f, 0.1f, 0.4f), 0.45), 300);
    model->show_global_ik_arrows(false);
    model->show_local_ik_arrows(false);

    // Limits straight into the joints' values, as the boards would report them.
    double position = 0.2;
    for (Device *d : arm->joints_list()) {
        Joint &j = *d->capability<Joint>();
        const bool jaw = d == arm->joints_list().front();
        j.factory_position_limit_max = jaw ? 30.0 : 3.0;
        j.factory_position_limit_min = jaw ? 0.0 : -3.0;
        j.position_limit_max = jaw ? 25.0 : 1.5;
        j.position_limit_min = jaw ? 2.0 : -1.0;
        j.position = jaw ? 12.0 : (position += 0.15);
    }
    arm->joint_limit_visualisation->show_joint_limits();
    auto &bars = dynamic_cast<JointLimitVisualisation &>(*arm->joint_limit_visualisation);
    for (const auto &l : bars.limiters())
        EXPECT_TRUE(l->bar_shown()) << l->index;
    EXPECT_GT(shoot("limit_bars", QVector3D(0.15f, 0, 0.3f), 0.5), 300);
    arm->joint_limit_visualisation->hide_joint_limits();

    auto &tool = dynamic_cast<ToolVisualisationManager &>(*arm->tool_visualisation_manager);
    tool.set_mode(QStringLiteral("edit"));
    EXPECT_TRUE(tool.tool().shown());
    EXPECT_TRUE(tool.editor().shown());
    shoot("tool_editor", QVector3D(0.4f, 0, 0.45f), 0.25);
    tool.set_mode(QStringLiteral("on"));
    shoot("tool_marker", QVector3D(0.4f, 0, 0.45f), 0.25);
    tool.set_mode(QStringLiteral("off"));

    // A small chain of four links, the second turned by its joint.
    auto *chain = new DHParameterObject(120, 0, -90 * RAD, 0, -3, 3, 20);
    chain->setParentItem(scene->main_view->base());
    DHParameterObject *last = chain;
    for (const auto &[d, a, alpha] : {std::tuple{0.0, 200.0, 0.0}, {0.0, 180.0, 90 * RAD}, {150.0, 0.0, 0.0}}) {
        auto *next = new DHParameterObject(d, a, alpha, 0, -3, 3, 15, last);
        last->add_link(next);
        last = next;
    }
    static_cast<DHParameterObject *>(chain->child_link())
        ->position_callback(0, int(PacketID::POSITION), PacketValue::floats({0.6f}));
    arm->visualisation->scene_object()->setProperty("visible", false);
    EXPECT_GT(shoot("dh_chain", QVector3D(0.1f, 0, 0.2f), 0.5), 300);
    arm->visualisation->scene_object()->setProperty("visible", true);
    delete chain;

    auto &mounting = dynamic_cast<MountingPositionManager &>(*arm->mounting_position_manager);
    mounting.set_edit(true);
    EXPECT_GT(shoot("mounting_gizmo", QVector3D(0, 0, 0.1f), 0.5), 300);
    mounting.set_edit(false);
}

} // namespace
