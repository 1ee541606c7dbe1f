// An arm model on a second-line arm in simulator mode, through the real connection-server child:
// a velocity on a joint turns the model's joint, a touch on the model selects the arm, and the arm's
// removal leaves nothing of the model on the connection.
#ifndef HC_HUD_PROGRAM
#error "vis_arm_simulated_test needs HC_HUD_PROGRAM (the connection server)"
#endif

#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/picking/object_library.h"

#include "arm_link_fixture.h"

#include "HC_Core/enums/packets.h"

#include <cmath>

using namespace std::chrono_literals;

namespace {

class VisArmSimulated : public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(nullptr);
        library = std::make_unique<ObjectLibrary>();
    }
    void TearDown() override
    {
        ArmLinkTest::TearDown();
        vis_arms::uninstall_arm_models();
        library.reset();
    }
    static size_t callbacks_on(CommConnection *c) { return c->heartbeat_callback_count() + c->packet_callback_count(); }

    std::unique_ptr<ObjectLibrary> library;
};

TEST_F(VisArmSimulated, TheModelFollowsASimulatedJointIsSelectedByATouchAndLeavesNothing)
{
    ProductArm &arm = make("ProductMorvic7");
    auto &model = dynamic_cast<VisArm &>(*arm.visualisation);
    ASSERT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false));
    CommConnection *sim = arm.connection();
    const int elbow = arm.JOINT_TO_DEVICE_ID().at("morvic_axis_c");
    Device *board = arm.joint_dict().at(elbow);
    const auto model_joint = [&] { return model.arm()->joint("morvic_axis_c")->current_value(); };
    const auto board_position = [&] { return position_of(board); };
    ASSERT_TRUE(run_until([&] { return board_position().has_value(); }, LINK_TIMEOUT));
    // The model shows where the board says it is.
    ASSERT_TRUE(run_until([&] { return std::abs(model_joint() - *board_position()) < 1e-4; }, LINK_TIMEOUT));
    const double start = model_joint();

    arm.set_velocity(elbow, 0.5);
    EXPECT_TRUE(run_until([&] { return std::abs(model_joint() - start) > 0.02; }, LINK_TIMEOUT))
        << "the model's joint stayed at " << model_joint();
    arm.set_velocity(elbow, 0.0);

    // A touch on the model selects the arm.
    SelectedDeviceManager::instance->set_selected_device(nullptr);
    picking::PickHandler *handler = library->handler(model.color_id());
    ASSERT_TRUE(handler);
    picking::PickEvent touch;
    touch.button = Qt::LeftButton;
    handler->on_touch_down(touch);
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), &arm);

    model.change_joint_indicators("Temperature", false);
    model.show_joint_arrows();
    ASSERT_GT(callbacks_on(sim), 0u);
    const QPointer<CommConnection> simulated(sim);
    const int id = model.color_id();
    arm.remove_self();
    EXPECT_TRUE(run_until([&] { return !simulated || callbacks_on(simulated) == 0; }, LINK_TIMEOUT));
    EXPECT_EQ(callbacks_on(com3), 0u);
    EXPECT_FALSE(library->contains(id));
}

} // namespace
