// The joint-limit bars of a real seven-function arm (its model built unseen) whose joints are
// boards with a memory that count their flash saves.
#include "visualisation/joint_limits/joint_limit_visualisation.h"

#include "HC_Core/enums/packets.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/scene3d/min_max_bar.h"

#include "arm_product_fixture.h"
#include "hc_logging.h"
#include "link_test_support.h"
#include "log_capture.h"
#include "saving_board_connection.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const int POSITION = int(PacketID::POSITION);
const int POSITION_LIMIT = int(PacketID::POSITION_LIMIT);
const int POSITION_LIMIT_FACTORY = int(PacketID::POSITION_LIMIT_FACTORY);

// All joints of the arm share one board, which tells them apart by device id.
class JointLimits : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        // Both makers have to be in place before the arm is made, since the arm gets its model and
        // its bars from them. The null view means that the limiters get no object library.
        vis_arms::install_arm_models(nullptr);
        JointLimitVisualisation::install(nullptr);
        arm = &make<ProductMorvic7>();
        bars = dynamic_cast<JointLimitVisualisation *>(arm->joint_limit_visualisation.get());
        ASSERT_TRUE(bars) << "the installed maker was not used";
        for (Device *d : arm->joints_list())
            d->set_connection(&board);
    }
    void TearDown() override
    {
        ArmProductTest::TearDown();
        // The maker is held outside the fixture and would otherwise serve arms made by later
        // tests.
        JointLimitVisualisation::uninstall();
        vis_arms::uninstall_arm_models();
    }
    void board_limits(int k, float fmax, float fmin, float max, float min, float position)
    {
        const int id = arm->joints_list().at(size_t(k))->device_id();
        // Both limit packets carry the maximum before the minimum.
        board.put(id, POSITION_LIMIT_FACTORY, PacketValue::floats({fmax, fmin}));
        board.put(id, POSITION_LIMIT, PacketValue::floats({max, min}));
        board.put(id, POSITION, PacketValue::floats({position}));
    }
    JointLimiter &limiter(int k) { return *bars->limiters().at(size_t(k)); }
    // The limiter reads its values in a coroutine, so the bar appears some time after set_show()
    // and has to be waited for.
    bool shows_bar(int k) { return run_until([&] { return limiter(k).bar_shown(); }, 5s); }

    ProductMorvic7 *arm = nullptr;
    JointLimitVisualisation *bars = nullptr;
    SavingBoardConnection board;
};

TEST_F(JointLimits, EveryJointGetsABarAndTheJawALinearOne)
{
    ASSERT_EQ(bars->limiters().size(), arm->joints_list().size());
    EXPECT_FALSE(limiter(0).circular());
    for (size_t k = 1; k < bars->limiters().size(); ++k)
        EXPECT_TRUE(limiter(int(k)).circular());
    // The jaw's numbers are in its own units, those of joint 1 in radians.
    board_limits(0, 30, 0, 25, 1, 10);
    board_limits(1, 3.1f, -3.1f, 1, -1, 0.5f);
    bars->show_joint_limits();
    ASSERT_TRUE(shows_bar(0));
    ASSERT_TRUE(shows_bar(1));
    // A linear bar takes the values unscaled; the circular one below shows 1 radian as 57.29578
    // degrees and the factory limit of 3.1 as 177.6169.
    EXPECT_NEAR(limiter(0).bar()->min(), 1, 1e-6);
    EXPECT_NEAR(limiter(0).bar()->max(), 25, 1e-6);
    EXPECT_NEAR(limiter(1).bar()->min(), -57.29578, 1e-4);
    EXPECT_NEAR(limiter(1).bar()->max(), 57.29578, 1e-4);
    EXPECT_NEAR(limiter(1).bar()->current_value(), 28.64789, 1e-3);
    EXPECT_NEAR(limiter(1).bar()->absolute_max(), 177.6169, 1e-3);
    bars->hide_joint_limits();
    EXPECT_FALSE(limiter(1).bar_shown());
}

TEST_F(JointLimits, ReleasingAnEndWritesRadiansAndSavesOrSaysItCouldNot)
{
    board_limits(1, 3.1f, -3.1f, 1, -1, 0);
    const int id = arm->joints_list().at(1)->device_id();
    bars->show_joint_limits();
    ASSERT_TRUE(shows_bar(1));
    // Called directly in place of a released end. The fallback is the opposite of the expected
    // result, here and in the refused write below, so a task that yields no value fails the check
    // too.
    ASSERT_TRUE(run_task(limiter(1).write_limit(true, 45)).value.value_or(false));
    const auto stored = board.at(id, POSITION_LIMIT)->to_doubles();
    EXPECT_NEAR(stored[0], 0.785398, 1e-6);
    // Both limits share a packet, so this shows that writing the maximum leaves the minimum as it
    // was.
    EXPECT_NEAR(stored[1], -1, 1e-6);
    EXPECT_EQ(board.saves(id), 1);

    board.refused_packets = {POSITION_LIMIT};
    LogCapture log(hc_logging::getLogger("visualisation.joint_limits"));
    EXPECT_FALSE(run_task(limiter(1).write_limit(true, 30)).value.value_or(true));
    const auto infos = log.at(spdlog::level::info);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Unable to set max limit"), infos.end());
    // Still the one save from before: a refused write must not reach the flash.
    EXPECT_EQ(board.saves(id), 1);
}

TEST_F(JointLimits, FactoryLimitsBelowZeroOrNarrowerThanADegreeShowNoBar)
{
    struct Case {
        const char *name;
        float fmax, fmin;
    };
    // The first case has a wide range of 2.9 but a maximum below zero. The second has a maximum
    // above zero but a range of 0.0087, half of MIN_FACTORY_RANGE.
    for (const Case &c : {Case{"factory maximum below zero", -0.1f, -3.0f},
                          Case{"half a degree of range", 0.3f, 0.3f - 0.5f * 0.0174533f}}) {
        SCOPED_TRACE(c.name);
        board_limits(2, c.fmax, c.fmin, c.fmax, c.fmin, c.fmin);
        limiter(2).set_show(true);
        // There is no event to wait for when no bar is expected, so the reads just get some time
        // to finish.
        run_for(50ms);
        EXPECT_FALSE(limiter(2).bar_shown());
        // Hidden first, so that the reset below triggers no update. The reset itself matters
        // because read_limits() asks only for missing values: without it the second case would be
        // judged by the factory limits of the first.
        limiter(2).set_show(false);
        arm->joints_list().at(2)->capability<Joint>()->factory_position_limit_max.reset();
    }
}

TEST_F(JointLimits, MissingValuesAreReadAgain)
{
    // Nothing has been put on the board yet, so the limiters start with requests instead of bars.
    bars->show_joint_limits();
    const int id = arm->joints_list().at(3)->device_id();
    ASSERT_TRUE(run_until([&] {
        return std::any_of(board.requests.begin(), board.requests.end(),
                           [&](const auto &r) { return r.device_id == id && r.packet_id == POSITION_LIMIT_FACTORY; });
    }, 5s));
    EXPECT_FALSE(limiter(3).bar_shown());
    // The board answers later; a change of any value brings the bar.
    board_limits(3, 2, -2, 1, -1, 0);
    // Only the soft limits are fetched here. Their change runs update(), which asks for whatever
    // is still missing.
    run_task(arm->joints_list().at(3)->capability<Joint>()->get_position_limits());
    EXPECT_TRUE(shows_bar(3));
}

} // namespace
