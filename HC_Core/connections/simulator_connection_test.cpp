/*
 * Drives simulated boards through a real station protocol and checks what comes back. The
 * fixture's open() puts a ZVLPacketProtocol on a new SimulatorConnection and records each decoded
 * packet in received, in order of arrival. Answers arrive during the send, so those tests need no
 * waiting; motion happens only when a test ticks the manual clock. The last test uses the timer
 * clock and the event loop instead.
 */
#include "HC_Core/connections/simulator_connection.h"

#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"

#include "built_codec_library.h"
#include "manual_simulator_clock.h"
#include "qt_test_support.h"
#include "simulated_arm.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int ROTATE = int(DeviceType::ROTATE);
constexpr int LINEAR = int(DeviceType::LINEAR);

// The station's protocol on a simulated connection, as the connection server sets it up.
class SimulatorConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        use_built_codec_library();
    }

    void open(SimulatorSettings settings = small_simulated_arm())
    {
        connection = std::make_unique<SimulatorConnection>(std::move(settings), clocks.make());
        station = std::make_unique<ZVLPacketProtocol>(connection.get());
        // Any device and any packet, so an answer that should not have come shows up in the counts
        // too.
        station->add_packet_callback(ZVLProtocol::ANY_DEVICE, ZVLProtocol::ANY_PACKET,
                                     [this](int device_id, int packet_id, const PacketValue &value) {
                                         received.push_back({device_id, packet_id, value});
                                     });
    }

    void request(int device_id, std::vector<int32_t> ids)
    {
        station->send_packet(device_id, int(PacketID::REQUEST), PacketValue::ints(std::move(ids)));
    }

    std::vector<int> senders() const
    {
        std::vector<int> ids;
        for (const auto &r : received)
            ids.push_back(r.device_id);
        return ids;
    }

    // Members are destroyed in reverse order: the station goes before the connection it was given
    // a pointer to, and the connection before the clocks it runs on.
    ManualClockSet clocks;
    std::unique_ptr<SimulatorConnection> connection;
    std::unique_ptr<ZVLPacketProtocol> station;
    std::vector<SeenPacket> received;
};

TEST_F(SimulatorConnectionTest, RequestOfSeveralPacketsIsAnsweredBeforeTheSendReturns)
{
    open();
    request(2, {int(PacketID::POSITION), int(PacketID::VELOCITY), int(PacketID::DEVICE_ID), int(PacketID::MODE)});
    // One answer for each id, in the order the ids were asked.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(senders(), (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(received[0].packet_id, int(PacketID::POSITION));
    EXPECT_EQ(received[0].value, PacketValue::floats({0.0f}));
    EXPECT_EQ(received[1].packet_id, int(PacketID::VELOCITY));
    EXPECT_EQ(received[2].value, PacketValue::ints({2}));
    EXPECT_EQ(received[3].value, PacketValue::ints({int(Mode::STANDBY)}));

    // The station's own request with its time-out gets the answer too.
    const PacketValue limit = QCoro::waitFor(station->request(1, int(PacketID::POSITION_LIMIT_FACTORY)));
    // Limits travel as maximum, then minimum.
    EXPECT_EQ(limit, PacketValue::floats({30.0f, 0.0f}));
}

TEST_F(SimulatorConnectionTest, TwoByteRequestIdsAreNotReadAsTwoOneByteIds)
{
    open();
    // 259 travels as the bytes 3, 1 with the PROTOCOL_V2 option: no POSITION (3) or MODE (1).
    request(2, {259, int(PacketID::DEVICE_TYPE)});
    // No board answers 259, so it is passed over without stopping the id after it. Split into
    // bytes it would have brought a POSITION and a MODE answer as well.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].packet_id, int(PacketID::DEVICE_TYPE));
}

TEST_F(SimulatorConnectionTest, BroadcastRequestIsAnsweredByEveryBoard)
{
    open();
    request(SimulatorBaseDevice::BROADCAST_ID, {int(PacketID::DEVICE_ID)});
    // The order is that of build_boards, joints first, because a broadcast goes through boards_
    // from front to back.
    EXPECT_EQ(senders(), (std::vector<int>{1, 2, 13, 14}));
    for (const auto &r : received)
        EXPECT_EQ(r.value, PacketValue::ints({r.device_id}));
}

TEST_F(SimulatorConnectionTest, PositionDemandIsReachedAsTheClockTicks)
{
    open();
    station->send_packet(1, int(PacketID::POSITION), PacketValue::floats({2.5f}));
    // At 20 per second squared and 0.05 s a step, the velocity is at most 1, 2 and 3 after the
    // three steps. The joint has then moved no more than 0.05 + 0.10 + 0.15 = 0.3, well short of
    // 2.5.
    clocks.tick(3);
    const double early = connection->joint(1)->position;
    EXPECT_GT(early, 0.0);
    EXPECT_LT(early, 2.5);
    // 200 steps are 10 s of model time, enough to settle on the set-point.
    clocks.tick(200);
    received.clear();
    request(1, {int(PacketID::POSITION), int(PacketID::MODE)});
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NEAR(received[0].value.as_floats().at(0), 2.5, 1e-3);
    // No MODE packet was sent: the POSITION demand itself moved the board out of its first
    // STANDBY.
    EXPECT_EQ(received[1].value, PacketValue::ints({int(Mode::POSITION_CONTROL)}));
}

TEST_F(SimulatorConnectionTest, ConnectAndDisconnectOnlySwitchTheReportedState)
{
    open();
    std::vector<bool> states;
    connection->add_connected_callback([&](bool on) { states.push_back(on); });
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(QCoro::waitFor(connection->connect()), std::nullopt);
    // The second call finds the connection already up, so the callback below sees a single true.
    EXPECT_EQ(QCoro::waitFor(connection->connect()), std::nullopt);
    EXPECT_TRUE(connection->connected());
    connection->disconnect();
    EXPECT_FALSE(connection->connected());
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

TEST_F(SimulatorConnectionTest, SecondConfigurationReconfiguresTheSameConnection)
{
    open();
    station->send_packet(1, int(PacketID::POSITION), PacketValue::floats({1.0f}));
    clocks.tick(100);
    ASSERT_NEAR(connection->joint(1)->position, 1.0, 1e-3);

    // The same settings again (a repeated instruction) leave the boards where they are.
    EXPECT_TRUE(connection->reconfigure(small_simulated_arm().to_params()));
    EXPECT_NEAR(connection->joint(1)->position, 1.0, 1e-3);

    // Unusable ones change nothing.
    EXPECT_FALSE(connection->reconfigure(QVariantList{QStringLiteral("no joints")}));
    EXPECT_NEAR(connection->joint(1)->position, 1.0, 1e-3);

    // Other settings replace the boards, and the loops go on with the new ones.
    SimulatorSettings other;
    // The joint starts at 0.5 with a velocity limit of 0.7 either way.
    other.joints = {{3, ROTATE, 0.5, 3.1, 0.0, 3.1, 0.0, 0.7, -0.7}};
    EXPECT_TRUE(connection->reconfigure(other.to_params()));
    EXPECT_EQ(connection->settings(), other);
    EXPECT_EQ(connection->joint(1), nullptr);
    request(SimulatorBaseDevice::BROADCAST_ID, {int(PacketID::DEVICE_ID)});
    // received was never cleared, but demands and settings draw no answers, so only the
    // broadcast's answer is in it.
    EXPECT_EQ(senders(), (std::vector<int>{3}));
    station->send_packet(3, int(PacketID::VELOCITY), PacketValue::floats({0.7f}));
    // A step may change the velocity by 1.0, so 0.7 is reached in the first one: the position goes
    // from 0.5 to 0.535 and then 0.57.
    clocks.tick(2);
    EXPECT_GT(connection->joint(3)->position, 0.5);
    // The replaced boards must be freed, not just taken out of the list.
    EXPECT_EQ(SimulatorBaseDevice::live_count(), 1);
}

TEST_F(SimulatorConnectionTest, RemovedConnectionsLeaveNoClocksOrBoards)
{
    const int boards_before = SimulatorBaseDevice::live_count();
    for (int i = 0; i < 20; ++i) {
        open();
        EXPECT_EQ(clocks.running(), 1);
        EXPECT_EQ(SimulatorBaseDevice::live_count(), boards_before + 4);
        // The station was given a plain pointer to the connection, so it goes first.
        station.reset();
        connection.reset();
        EXPECT_EQ(clocks.alive(), 0);
        EXPECT_EQ(SimulatorBaseDevice::live_count(), boards_before);
    }
}

TEST_F(SimulatorConnectionTest, ConnectionRemovedByAReceiverMidAnswerStopsTheAnswers)
{
    open();
    // With the station gone, the callback below is the only receiver, and nothing is left pointing
    // at the connection when that callback destroys it.
    station.reset();
    int answers = 0;
    connection->add_bytes_callback([&](const QByteArray &) {
        ++answers;
        connection.reset();
    });
    const auto frame = zvl_protocol::encode_packet(
        SimulatorBaseDevice::BROADCAST_ID, int(PacketID::REQUEST),
        QByteArray::fromRawData("\x64\x67\x6c", 3)); // DEVICE_ID, DEVICE_TYPE, SOFTWARE_VERSION
    connection->send_bytes(frame);
    // Four boards with three ids each would give twelve answers. The first one destroys the
    // connection, so the first board's other two are not sent and the other boards are not asked.
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(SimulatorBaseDevice::live_count(), 0);
}

TEST(SimulatorConnectionTimer, LoopsRunOnTheEventLoopAndEndWithTheConnection)
{
    qt_test_app();
    use_built_codec_library();
    SimulatorSettings s;
    s.joints = {{1, LINEAR, 0.0, 10.0, 0.0, 10.0, 0.0, 3.0, -3.0}};
    auto connection =
        std::make_unique<SimulatorConnection>(s, std::make_unique<TimerSimulatorClock>(std::chrono::milliseconds(1)));
    ZVLPacketProtocol station(connection.get());
    station.send_packet(1, int(PacketID::VELOCITY), PacketValue::floats({3.0f}));
    // Each tick advances the model by 0.05 s however short the timer period is. The velocities 1,
    // 2, 3, 3, 3 give positions 0.05, 0.15, 0.30, 0.45 and 0.60, so the fifth tick passes 0.5.
    EXPECT_TRUE(run_until([&] { return connection->joint(1)->position > 0.5; }));
    connection.reset();
    EXPECT_EQ(SimulatorBaseDevice::live_count(), 0);
    run_for(std::chrono::milliseconds(5)); // no tick reaches the removed boards
}

} // namespace
