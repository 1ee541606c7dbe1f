// The jaw manager of a seven-function arm in simulator mode, through the real connection-server
// child: the simulated jaw reports a mechanical version the manager refuses, so a choice of jaw
// writes nothing and leaves the controls free, while a model number written into the jaw's link
// attachment still names the jaw the arm and its model show.
#ifndef HC_HUD_PROGRAM
#error "morvic_jaw_manager_simulated_test needs HC_HUD_PROGRAM (the connection server)"
#endif

#include "manager/morvic_jaw_manager.h"

#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/end_effectors.h"
#include "visualisation/arms/vis_arm.h"

#include "arm_link_fixture.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "temp_home.h"

namespace {

struct HomeFirst {
    TempHome home;
};

class JawSimulated : public HomeFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        MorvicJawManager::install();
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(nullptr);
    }
    void TearDown() override
    {
        ArmLinkTest::TearDown();
        vis_arms::uninstall_arm_models();
        MorvicJawManager::uninstall();
    }
};

TEST_F(JawSimulated, AnInvalidVersionRefusesTheChoiceButTheModelNumberStillNamesTheJaw)
{
    auto &arm = dynamic_cast<ProductMorvic7 &>(make("ProductMorvic7"));
    auto *mjm = dynamic_cast<MorvicJawManager *>(arm.mjm.get());
    ASSERT_TRUE(mjm);
    ASSERT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false));
    auto &jaw = dynamic_cast<AdvancedJoint &>(mjm->jaw());
    ASSERT_TRUE(run_until([&] {
        return jaw.joint.mechanical_version.has_value() && jaw.software_version.get().has_value() &&
               jaw.link_attachments[0].has_value();
    }, LINK_TIMEOUT)) << "the persistent requests got no answer from the simulated jaw";
    EXPECT_EQ(*jaw.joint.mechanical_version.get(), (std::vector<int>{0, 1, 10}));
    ASSERT_TRUE(run_task(jaw.joint.get_position_limits()).value.value_or(std::nullopt));
    const auto limits_before = jaw.joint.position_limits();
    const auto attachment_before = jaw.link_attachments[0].get();

    LogCapture log(hc_logging::getLogger("manager.morvic_jaw_manager"));
    run_task(mjm->async_set_end_effector(EndEffectors::MORVIC_CUTTER));
    const auto warnings = log.at(spdlog::level::warn);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string &w) {
        return w.find("MorvicJawManager found invalid mechanical version=(0, 1, 10)") != std::string::npos;
    }));
    EXPECT_FALSE(arm.control_holds().held());
    // Nothing was written: the board still reports what it had.
    jaw.joint.position_limit_max.reset();
    jaw.link_attachments[0].reset();
    ASSERT_TRUE(run_task(jaw.joint.get_position_limits()).value.value_or(std::nullopt));
    ASSERT_TRUE(run_task(jaw.get_link_attachment(0)).value.value_or(std::nullopt));
    EXPECT_EQ(jaw.joint.position_limits(), limits_before);
    EXPECT_EQ(jaw.link_attachments[0].get(), attachment_before);

    // A cutter's model number in the jaw's attachment: the arm and its model follow.
    FloatValues cutter(AdvancedJoint::LINK_ATTACHMENT_VALUES, 0.0);
    cutter[0] = 1042;
    ASSERT_TRUE(run_task(jaw.set_link_attachment(0, cutter)).value.value_or(false));
    ASSERT_TRUE(run_until([&] { return arm.end_effector() == EndEffectors::MORVIC_CUTTER; }, LINK_TIMEOUT));
    auto &model = dynamic_cast<VisArm &>(*arm.visualisation);
    ASSERT_TRUE(model.end_effector_model());
    const arm_tables::EffectorEntry *cutter_entry = arm_tables::effector_entry_for(EndEffectors::MORVIC_CUTTER);
    ASSERT_TRUE(cutter_entry);
    EXPECT_EQ(model.end_effector_model()->objectName(), cutter_entry->name);
}

} // namespace
