/*
 * Drives single simulated boards directly, with no bus behind them. A test builds a board around a
 * callback that records outgoing packets, hands it packets through packet_received(), and for
 * joints advances simulated time one control-loop step at a time. Results are read from the
 * recorded packets or from the joint's public state. Nothing moves between steps, so a set-point
 * can be checked right after a demand, while positions and velocities need step() first.
 */
#include "HC_Core/connections/simulator_devices.h"

#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/packets.h"

#include "simulated_arm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr int ROTATE = int(DeviceType::ROTATE);
constexpr int LINEAR = int(DeviceType::LINEAR);

// Boards on a bus that records what they send.
class BoardTest : public ::testing::Test {
protected:
    // Captures the fixture, so a board must not outlive it; the boards here are locals of the test
    // bodies and end first. The callback touches sent only when called, which is why sent may be
    // declared after it.
    SimulatorSendFn send = [this](int device_id, int packet_id, const PacketValue &value) {
        sent.push_back({device_id, packet_id, value});
    };
    std::vector<SeenPacket> sent;

    // The maximum comes before the minimum, as in SimulatedJointSpec. The position limits are
    // passed twice, so the factory limits equal them.
    static SimulatedJointSpec joint_def(int id, int type, double initial, double max, double min, double max_vel = 1.0,
                                   double min_vel = -1.0)
    {
        return {id, type, initial, max, min, max, min, max_vel, min_vel};
    }

    // The device id is the one the packet is addressed to, which may differ from the board's own;
    // the addressing tests rely on that. Settings such as limits go through here too, as they are
    // also float lists.
    static void demand(SimulatorBaseDevice &board, int device_id, PacketID packet, std::vector<float> values)
    {
        board.packet_received(device_id, int(packet), PacketValue::floats(std::move(values)));
    }
    // The payload lists the packet ids being asked for, not values.
    static void request(SimulatorBaseDevice &board, int device_id, std::vector<int32_t> ids)
    {
        board.packet_received(device_id, int(PacketID::REQUEST), PacketValue::ints(std::move(ids)));
    }
    // One step is 0.05 s of simulated time, so 20 steps are one second.
    static void steps(SimulatorJoint &joint, int n)
    {
        for (int i = 0; i < n; ++i)
            joint.step();
    }
};

// ---- requests ----------------------------------------------------------------------------

TEST_F(BoardTest, RequestIsAnsweredIdByIdWithTheBoardsOwnId)
{
    SimulatorJoint joint(joint_def(2, ROTATE, 0.5, 3.0, 0.0), send);
    request(joint, 2, {int(PacketID::POSITION), int(PacketID::VELOCITY), 250 /* no answer */,
                       int(PacketID::POSITION_LIMIT)});
    // Four ids were asked and one has no answer, so three packets come back in the order asked.
    // ASSERT stops the test before the indexing below could run past the end.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].device_id, 2);
    EXPECT_EQ(sent[0].packet_id, int(PacketID::POSITION));
    EXPECT_EQ(sent[0].value, PacketValue::floats({0.5f}));
    EXPECT_EQ(sent[1].packet_id, int(PacketID::VELOCITY));
    EXPECT_EQ(sent[2].packet_id, int(PacketID::POSITION_LIMIT));
    // Limits travel maximum first: the joint was made with 3.0 and 0.0.
    EXPECT_EQ(sent[2].value, PacketValue::floats({3.0f, 0.0f}));
}

TEST_F(BoardTest, RequestsReachOnlyTheExactIdOrEveryBoard)
{
    SimulatorJoint joint(joint_def(2, ROTATE, 0.0, 3.0, 0.0), send);
    request(joint, 3, {int(PacketID::DEVICE_ID)});
    request(joint, 0x12, {int(PacketID::DEVICE_ID)}); // low four bits match: demands only
    EXPECT_TRUE(sent.empty());
    // The broadcast request is answered with the board's own id, 2, so the asker can tell boards
    // apart.
    request(joint, SimulatorBaseDevice::BROADCAST_ID, {int(PacketID::DEVICE_ID)});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, PacketValue::ints({2}));
}

// Calls answer() directly, so neither addressing nor the send callback plays a part.
TEST_F(BoardTest, AnswersOfEveryKindOfBoard)
{
    SimulatorJoint joint(joint_def(4, LINEAR, 1.0, 10.0, 0.0, 3.0, -3.0), send);
    SimulatorBaseCommsDevice comms(13, send);
    SimulatorComputeDevice compute(14, send);
    struct Case {
        SimulatorBaseDevice *board;
        PacketID packet;
        // Empty means the board gives no answer at all, which differs from an answer made of
        // zeros.
        std::optional<PacketValue> answer;
    };
    // The joint is built with velocity limits of 3 and -3, yet its factory velocity limits read 1
    // and -1: the two are separate values, and the joint's description carries no factory
    // velocity.
    const std::vector<Case> cases = {
        {&joint, PacketID::DEVICE_ID, PacketValue::ints({4})},
        {&joint, PacketID::SOFTWARE_VERSION, PacketValue::ints({9, 9, 9})},
        {&joint, PacketID::MODE, PacketValue::ints({int(Mode::STANDBY)})},
        {&joint, PacketID::DEVICE_TYPE, PacketValue::ints({LINEAR})},
        {&joint, PacketID::VELOCITY_LIMIT, PacketValue::floats({3.0f, -3.0f})},
        {&joint, PacketID::VELOCITY_LIMIT_FACTORY, PacketValue::floats({1.0f, -1.0f})},
        {&joint, PacketID::CURRENT_LIMIT, PacketValue::floats({2000.0f, -2000.0f})},
        {&joint, PacketID::MAX_ACCELERATION, PacketValue::floats({20.0f})},
        {&joint, PacketID::MECHANICAL_VERSION, PacketValue::ints({0, 1, 10})},
        {&joint, PacketID::LINK_ATTACHMENT_0, PacketValue::floats({0, 0, 0, 0, 0, 0, 0})},
        {&joint, PacketID::VELOCITY_SETPOINT, PacketValue::bytes({0, 0, 0, 0})},
        {&joint, PacketID::ETH_PORT, std::nullopt},
        {&comms, PacketID::DEVICE_TYPE, PacketValue::ints({0})},
        {&comms, PacketID::ETH_IP_ADDRESS, PacketValue::ints({0, 0, 0, 0})},
        {&comms, PacketID::ETH_PORT, PacketValue::floats({6789.0f})},
        {&comms, PacketID::POSITION, std::nullopt},
        {&compute, PacketID::DEVICE_ID, PacketValue::ints({14})},
        {&compute, PacketID::ETH_PORT, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.board->answer(int(c.packet)), c.answer) << "board " << c.board->device_id() << " packet "
                                                             << int(c.packet);

    // Checked apart from the table because only some of the 23 values are pinned down: the four
    // address parts at index 6 to 9 and the last flag.
    const auto eth = comms.answer(int(PacketID::ETH_PARAMETERS));
    ASSERT_TRUE(eth && eth->is_int_list());
    const auto &p = eth->as_ints();
    ASSERT_EQ(p.size(), 23u);
    EXPECT_EQ(std::vector<int32_t>(p.begin() + 6, p.begin() + 10), (std::vector<int32_t>{192, 168, 2, 4}));
    EXPECT_EQ(p.back(), 1); // static address

    // Run time differs from run to run, so only its form and sign can be checked.
    const auto run_time = joint.answer(int(PacketID::RUN_TIME));
    ASSERT_TRUE(run_time && run_time->is_float_list());
    EXPECT_GT(run_time->as_floats().at(0), 0.0f);
}

// ---- demands -----------------------------------------------------------------------------

TEST_F(BoardTest, VelocityDemandIsClampedAndReachedWithinTheAccelerationLimit)
{
    SimulatorJoint joint(joint_def(2, ROTATE, 1.0, 3.0, 0.0), send);
    // 5.0 is above the maximum velocity of 1.0, so the set-point becomes 1.0 while the velocity
    // itself waits for the next step.
    demand(joint, 2, PacketID::VELOCITY, {5.0f});
    EXPECT_EQ(joint.mode(), Mode::VELOCITY_CONTROL);
    EXPECT_DOUBLE_EQ(joint.velocity_setpoint, 1.0);
    joint.step();
    EXPECT_DOUBLE_EQ(joint.velocity, 1.0); // 20 per s² over 0.05 s
    // The step moves the joint with the velocity it has just reached: 1.0 + 1.0 * 0.05 = 1.05.
    EXPECT_NEAR(joint.position, 1.05, 1e-12);

    // At 4 per s² one step can change the velocity by 4 * 0.05 = 0.2, so on the way from 1.0 to
    // -1.0 it gets to 0.8 first.
    demand(joint, 2, PacketID::MAX_ACCELERATION, {4.0f});
    demand(joint, 2, PacketID::VELOCITY, {-5.0f});
    EXPECT_DOUBLE_EQ(joint.velocity_setpoint, -1.0);
    joint.step();
    EXPECT_NEAR(joint.velocity, 0.8, 1e-12);
}

TEST_F(BoardTest, PositionDemandIsReachedByTheControlLoop)
{
    // The velocity limits are uneven, 0.52 forwards and -0.7 backwards, so using the wrong one on
    // this forward move would show in the fastest speed.
    SimulatorJoint joint(joint_def(3, ROTATE, 0.0, 3.1, 0.0, 0.52, -0.7), send);
    demand(joint, 3, PacketID::POSITION, {1.5f});
    EXPECT_EQ(joint.mode(), Mode::POSITION_CONTROL);
    double fastest = 0;
    // 200 steps are 10 s. Covering 1.5 rad at 0.52 rad/s takes about 2.9 s, which leaves ample
    // time to settle.
    for (int i = 0; i < 200; ++i) {
        joint.step();
        fastest = std::max(fastest, joint.velocity);
    }
    EXPECT_NEAR(joint.position, 1.5, 1e-3);
    EXPECT_NEAR(joint.velocity, 0.0, 1e-3);
    EXPECT_LE(fastest, 0.52 + 1e-12);
    EXPECT_EQ(joint.current, 0.0);
}

TEST_F(BoardTest, DemandsReachJointsByTheLowFourBitsOrBroadcast)
{
    SimulatorJoint joint(joint_def(2, ROTATE, 0.0, 3.0, 0.0), send);
    // The low four bits of 3 differ from those of 2, so the joint must stay in its initial mode.
    demand(joint, 3, PacketID::VELOCITY, {0.5f});
    EXPECT_EQ(joint.mode(), Mode::STANDBY);
    // 0x12 is 18, and its low four bits are 2, the joint's id.
    demand(joint, 0x12, PacketID::VELOCITY, {0.5f});
    EXPECT_DOUBLE_EQ(joint.velocity_setpoint, 0.5);
    // The low four bits of the broadcast id are 15, not 2, so this demand cannot arrive by the bit
    // match and needs the broadcast rule.
    demand(joint, SimulatorBaseDevice::BROADCAST_ID, PacketID::POSITION, {1.0f});
    EXPECT_EQ(joint.mode(), Mode::POSITION_CONTROL);
}

// No step is taken here, so the position stays at 2.0 and each expected set-point follows from the
// demands alone.
TEST_F(BoardTest, RelativeAndIndexedDemandsStartFromThePresentPosition)
{
    SimulatorJoint joint(joint_def(1, LINEAR, 2.0, 10.0, 0.0, 3.0, -3.0), send);
    demand(joint, 1, PacketID::RELATIVE_POSITION, {1.0f});
    EXPECT_EQ(joint.mode(), Mode::RELATIVE_POSITION_CONTROL);
    EXPECT_DOUBLE_EQ(joint.position_setpoint, 3.0);
    demand(joint, 1, PacketID::RELATIVE_POSITION, {1.0f});
    EXPECT_DOUBLE_EQ(joint.position_setpoint, 4.0); // added to the set-point, not the position
    // 4.0 + 50.0 would be 54.0; the set-point stops at the maximum of 10.0, so a later demand
    // backwards acts at once.
    demand(joint, 1, PacketID::RELATIVE_POSITION, {50.0f});
    EXPECT_DOUBLE_EQ(joint.position_setpoint, 10.0); // never wound up past the limit

    // The first index in this mode is only a reference: 100 is tied to the present position, 2.0,
    // and causes no move.
    demand(joint, 1, PacketID::INDEXED_POSITION, {100.0f});
    EXPECT_EQ(joint.mode(), Mode::INDEXED_POSITION_CONTROL);
    EXPECT_DOUBLE_EQ(joint.position_setpoint, 2.0);
    // Measured from the reference: 101.5 - 100 = 1.5, added to 2.0 gives 3.5.
    demand(joint, 1, PacketID::INDEXED_POSITION, {101.5f});
    EXPECT_DOUBLE_EQ(joint.position_setpoint, 3.5);

    // Had the earlier index of 100 been kept, -1 would lie 101 below it and the set-point would be
    // clamped to 0 instead of staying at 2.0.
    demand(joint, 1, PacketID::POSITION_VELOCITY_DEMAND, {-1.0f, 0.5f});
    EXPECT_EQ(joint.mode(), Mode::POSITION_VELOCITY_CONTROL);
    EXPECT_DOUBLE_EQ(joint.position_setpoint, 2.0); // a new mode takes a new index
}

// ---- modes -------------------------------------------------------------------------------

TEST_F(BoardTest, TheStopModesHoldTheJointWithinOneStepAndIgnoreDemandsUntilAControlMode)
{
    for (const Mode stop : {Mode::DISABLED, Mode::STANDBY}) {
        // The joint's own id, an id sharing its low four bits, and the broadcast id: a stop has to
        // get through by each of these routes.
        for (const int addressed_to : {3, 0x13, int(SimulatorBaseDevice::BROADCAST_ID)}) {
            SCOPED_TRACE(std::string(*enum_name(stop)) + " to device " + std::to_string(addressed_to));
            SimulatorJoint joint(joint_def(3, ROTATE, 0.0, 3.1, 0.0, 1.0, -1.0), send);
            demand(joint, 3, PacketID::POSITION, {3.0f});
            steps(joint, 10); // on its way, at full speed
            // Makes sure the joint is really moving; otherwise the checks that it stops would pass
            // without proving anything.
            ASSERT_GT(joint.velocity, 0.5);
            const double at_stop = joint.position;
            joint.packet_received(addressed_to, int(PacketID::MODE), PacketValue::ints({int(stop)}));
            joint.step();
            // The allowance is the distance covered in one step at the full speed of 1.0, which is
            // 0.05.
            EXPECT_NEAR(joint.position, at_stop, 1.0 * SimulatorJoint::LOOP_STEP) << "more than one step late";
            const double stopped = joint.position;
            steps(joint, 20);
            // Compared exactly, since a held joint must not drift even by a rounding error.
            EXPECT_EQ(joint.position, stopped);
            EXPECT_EQ(joint.velocity, 0.0);

            // The joint has travelled at most 0.5 rad in its ten steps, so obeying a demand for
            // 2.0 would show clearly in its position.
            for (PacketID motion : {PacketID::POSITION, PacketID::VELOCITY, PacketID::RELATIVE_POSITION,
                                    PacketID::INDEXED_POSITION, PacketID::POSITION_VELOCITY_DEMAND})
                demand(joint, 3, motion, {2.0f, 0.5f});
            steps(joint, 20);
            EXPECT_EQ(joint.position, stopped) << "a motion demand moved a stopped joint";
            sent.clear();
            // The ignored demands must not have changed the reported mode either.
            request(joint, 3, {int(PacketID::MODE)});
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].value, PacketValue::ints({int(stop)}));

            // A control mode set again: the joint holds where it is until it is told to move.
            joint.packet_received(3, int(PacketID::MODE), PacketValue::ints({int(Mode::INDEXED_POSITION_CONTROL)}));
            steps(joint, 20);
            EXPECT_NEAR(joint.position, stopped, 1e-9);
            demand(joint, 3, PacketID::INDEXED_POSITION, {10.0f}); // the first index is where it stands
            EXPECT_NEAR(joint.position_setpoint, stopped, 1e-9);
            // 10.5 - 10.0 = 0.5 beyond the reference, reached well within the 2 s of the 40 steps.
            demand(joint, 3, PacketID::INDEXED_POSITION, {10.5f});
            steps(joint, 40);
            EXPECT_NEAR(joint.position, stopped + 0.5, 1e-3);
        }
    }
}

TEST_F(BoardTest, MalformedModePacketsChangeNothing)
{
    SimulatorJoint joint(joint_def(3, ROTATE, 0.0, 3.1, 0.0), send);
    SimulatorBaseCommsDevice base(15, send);
    // The unusable forms are an empty list, a number that is not accepted as a mode, a fraction
    // and a value that is not a number. Both kinds of board get each one.
    for (const PacketValue &bad : {PacketValue::ints({}), PacketValue::ints({16}), PacketValue::floats({1.5f}),
                                   PacketValue::floats({std::nanf("")})}) {
        joint.packet_received(3, int(PacketID::MODE), bad);
        base.packet_received(15, int(PacketID::MODE), bad);
    }
    // Reading the mode alone would not be enough. A new joint in STANDBY accepts this demand, but
    // one that was told to go to STANDBY ignores it, so success shows that no bad packet was taken
    // as a stop.
    demand(joint, 3, PacketID::VELOCITY, {0.5f});
    EXPECT_EQ(joint.mode(), Mode::VELOCITY_CONTROL);
    EXPECT_EQ(base.mode(), Mode::STANDBY);
    // A valid packet still works on the base board, so the unchanged mode above is not due to it
    // ignoring modes altogether.
    base.packet_received(255, int(PacketID::MODE), PacketValue::ints({int(Mode::DISABLED)}));
    EXPECT_EQ(base.mode(), Mode::DISABLED);
}

TEST_F(BoardTest, SettingsAreReplacedAndUnusableOnesIgnored)
{
    SimulatorJoint joint(joint_def(2, ROTATE, 0.0, 3.0, 0.0), send);
    // Usable settings go in first, so that the refused ones below have values other than the
    // initial ones to leave intact.
    demand(joint, 2, PacketID::VELOCITY_LIMIT, {2.0f, -0.5f});
    demand(joint, 2, PacketID::POSITION_LIMIT, {2.5f, 0.5f});
    demand(joint, 2, PacketID::LINK_ATTACHMENT_0, {7, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(joint.velocity_limit, std::pair(2.0, -0.5));
    EXPECT_EQ(joint.position_limit, std::pair(2.5, 0.5));
    EXPECT_EQ(joint.link_attachment_0[0], 7.0);
    EXPECT_EQ(joint.mode(), Mode::STANDBY); // settings are no demands

    demand(joint, 2, PacketID::VELOCITY_LIMIT, {-1.0f, 1.0f});           // maximum below minimum
    demand(joint, 2, PacketID::POSITION_LIMIT, {1.0f});                  // one value
    demand(joint, 2, PacketID::MAX_ACCELERATION, {-3.0f});               // negative
    demand(joint, 2, PacketID::LINK_ATTACHMENT_0, {1, 2});               // too short
    // A refused demand must not switch the mode either, which the last check confirms.
    demand(joint, 2, PacketID::VELOCITY, {std::nanf("")});               // not a number
    EXPECT_EQ(joint.velocity_limit, std::pair(2.0, -0.5));
    EXPECT_EQ(joint.position_limit, std::pair(2.5, 0.5));
    // Still the initial value, as no usable acceleration was sent.
    EXPECT_EQ(joint.max_acceleration, 20.0);
    EXPECT_EQ(joint.link_attachment_0[1], 1.0);
    EXPECT_EQ(joint.mode(), Mode::STANDBY);
}

// ---- limits and wrap-around --------------------------------------------------------------

TEST_F(BoardTest, PositionSetPointFollowsTheKindOfLimits)
{
    struct Case {
        const char *what;
        int type;
        double max, min;
        double demand;
        double setpoint;
    };
    // Two limits of 0 make a rotate joint endless, and its set-point is brought into one turn: 7.0
    // becomes about 0.717 and -1.0 about 5.283. A single limit of 0 is an ordinary limit, and a
    // linear joint with equal limits is neither wrapped nor clamped.
    const Case cases[] = {
        {"rotate without end wraps into one turn", ROTATE, 0.0, 0.0, 7.0, 7.0 - TWO_PI},
        {"rotate without end, negative demand", ROTATE, 0.0, 0.0, -1.0, TWO_PI - 1.0},
        {"limited rotate clamps above", ROTATE, 3.1, 0.0, 7.0, 3.1},
        {"limited rotate with maximum 0 clamps, never wraps", ROTATE, 0.0, -3.0, 7.0, 0.0},
        {"limited rotate with maximum 0, below", ROTATE, 0.0, -3.0, -4.0, -3.0},
        {"linear clamps", LINEAR, 10.0, 0.0, 12.0, 10.0},
        {"linear with equal limits is not wrapped", LINEAR, 0.0, 0.0, 7.0, 7.0},
    };
    for (const Case &c : cases) {
        SimulatorJoint joint(joint_def(1, c.type, 0.0, c.max, c.min), send);
        demand(joint, 1, PacketID::POSITION, {float(c.demand)});
        EXPECT_NEAR(joint.position_setpoint, c.setpoint, 1e-6) << c.what;
    }
}

TEST_F(BoardTest, EndlessRotateJointTurnsTheShortWayThroughZero)
{
    // From 6.2 to 0.1 is about 0.183 rad forwards through the wrap.
    SimulatorJoint joint(joint_def(2, ROTATE, 6.2, 0.0, 0.0), send);
    demand(joint, 2, PacketID::POSITION, {0.1f});
    joint.step();
    EXPECT_GT(joint.velocity, 0.0); // forwards through 2π, not 6.1 rad backwards
    bool wrapped = false;
    // The first step moves at most 0.05 rad, to 6.25, so the wrap at about 6.283 is still ahead
    // and happens inside this loop.
    for (int i = 0; i < 100; ++i) {
        const double before = joint.position;
        joint.step();
        // The position grows on the way forwards, so the wrap shows as a drop.
        wrapped = wrapped || joint.position < before;
        EXPECT_GE(joint.position, 0.0);
        EXPECT_LT(joint.position, TWO_PI);
        // No kick from the jump at the wrap: the set-point stays within the velocity limits.
        EXPECT_LE(std::abs(joint.velocity_setpoint), 1.0);
    }
    EXPECT_TRUE(wrapped);
    EXPECT_NEAR(joint.position, 0.1, 1e-3);
}

TEST_F(BoardTest, LimitedJointIsNeverWrappedOutsideItsLimits)
{
    // A rotate joint limited to [-3, 0]: the old rule (maximum 0 means endless) turned -0.1 into
    // 6.18 rad.
    SimulatorJoint joint(joint_def(2, ROTATE, -0.2, 0.0, -3.0), send);
    // A maximum of 0 alone must not make the joint endless, as its minimum is -3.
    EXPECT_FALSE(joint.continuous());
    demand(joint, 2, PacketID::VELOCITY, {1.0f});
    // 40 steps at 1 rad/s would cover 2 rad, but the limit is only 0.2 rad away, so the joint runs
    // into it early and has to stay there.
    for (int i = 0; i < 40; ++i) {
        joint.step();
        EXPECT_GE(joint.position, -3.0);
        EXPECT_LE(joint.position, 0.0);
    }
    EXPECT_DOUBLE_EQ(joint.position, 0.0); // held at the limit
    demand(joint, 2, PacketID::POSITION, {-2.9f});
    // 10 s, where 2.9 rad at 1 rad/s needs about 3 s.
    steps(joint, 200);
    EXPECT_NEAR(joint.position, -2.9, 1e-3); // the long way within the limits, not round the back
}

} // namespace
