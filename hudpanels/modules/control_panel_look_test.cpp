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
#include "visualisation/control/kinematic_controllers/globalframe.h"

#include "arm_product_fixture.h"
#include "control_frames.h"
#include "control_panel_screen.h"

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
        screen = std::make_unique<ControlPanelScreen>(*scene);
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(scene->main_view);
        link->is_connected = true;
    }
    void TearDown() override
    {
        screen.reset();
        panel.reset();
        ArmProductTest::TearDown();
        vis_arms::uninstall_arm_models();
        scene.reset();
    }
    std::vector<Sent> one_period() { return control_frames_of_one_period(*link, *clock); }

    std::unique_ptr<VisSceneFixture> scene;
    std::unique_ptr<ControlPanelScreen> screen;
    PanelSection section{QStringLiteral("section_control")};
    std::unique_ptr<HUD3DArmControlPanel> panel;
};

TEST_F(ControlPanelLook, TheOperatorDrivesAnArmFromTheScreenInVelocityJogAndGlobalModes)
{
    ProductMorvic7 &arm = make<ProductMorvic7>();
    arm.set_connection(link.get());
    SelectedDeviceManager::instance->set_selected_device(&arm);
    panel = std::make_unique<HUD3DArmControlPanel>(&section, nullptr);
    panel->open_panel();
    screen->load_layout(*panel);
    auto &model = dynamic_cast<VisArm &>(*arm.visualisation);

    const int joint_id = arm.joint_device_ids().at(3);
    const QString joint_name = arm.DEVICE_ID_TO_JOINT().at(joint_id);
    // Presses one of the joint's arrows with the pointer: what the link carries while held and
    // after the release.
    struct Pressed {
        std::optional<double> held, released;
    };
    const auto press_arrow = [&](const QString &picture) -> Pressed {
        const auto at = screen->joint_arrow(model, joint_name);
        if (!at) {
            ADD_FAILURE() << "the viewport picks no arrow of " << joint_name.toStdString();
            return {};
        }
        screen->press(*at);
        Pressed out;
        const PacketID packet = panel->control_mode() == QLatin1String("jog") ? PacketID::INDEXED_POSITION : PacketID::VELOCITY;
        out.held = value_sent(one_period(), joint_id, packet);
        screen->shoot(picture);
        screen->release(*at);
        out.released = value_sent(one_period(), joint_id, packet);
        return out;
    };

    screen->tick(QStringLiteral("velocity_check"));
    ASSERT_EQ(panel->control_mode(), "velocity");
    const Pressed velocity = press_arrow(QStringLiteral("control_panel_velocity.png"));
    ASSERT_TRUE(velocity.held && velocity.released);
    EXPECT_NEAR(std::abs(*velocity.held), 0.5, 1e-6);
    EXPECT_EQ(*velocity.released, 0);

    screen->tick(QStringLiteral("position_check"));
    ASSERT_EQ(panel->control_mode(), "jog");
    const Pressed jog = press_arrow(QStringLiteral("control_panel_jog.png"));
    ASSERT_TRUE(jog.held && jog.released);
    EXPECT_NEAR(std::abs(*jog.held), 5 * std::numbers::pi / 180, 1e-6);
    // The release holds the arm where the jog took it.
    EXPECT_EQ(*jog.released, *jog.held);

    screen->tick(QStringLiteral("kinematics_check"));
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
    const auto y = screen->gizmo_y(gizmo);
    ASSERT_TRUE(y) << "the viewport picks no y arrow";
    const auto [on_shaft, further] = *y;
    screen->press(on_shaft);
    screen->move(further);
    report();
    const auto driving = one_period();
    EXPECT_GT(value_sent(driving, base, PacketID::KM_END_VEL, 1).value_or(0), 0);
    EXPECT_EQ(value_sent(driving, base, PacketID::KM_END_VEL, 0).value_or(-1), 0);
    screen->shoot(QStringLiteral("control_panel_global.png"));
    screen->release(further);
    const auto stopped = one_period();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(value_sent(stopped, base, PacketID::KM_END_VEL, i).value_or(-1), 0) << "value " << i;
}

} // namespace
