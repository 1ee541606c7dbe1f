/*
 * Checks who may drive the slave arm as the master drives, pauses, moves its joystick or falls
 * silent. Each test feeds encoded frames into a loopback master, then looks at what the loopback
 * slave was sent and at the passthrough's state. Time comes from a variable the tests move
 * forward, so the silence cases need no waiting.
 */
#include "HC_Core/connection_controller/ma_passthrough.h"

#include "HC_Core/connection_controller/comms_instruction_id.h"
#include "HC_Core/connection_controller/managed_connection.h"
#include "loopback_transport.h"
#include "in_process_server.h"

using namespace std::chrono_literals;

namespace {

constexpr int MODE = static_cast<int>(PacketID::MODE);
constexpr int VELOCITY = static_cast<int>(PacketID::VELOCITY);

QByteArray frame(int device, int packet, const QByteArray &payload) { return zvl_protocol::encode_packet(device, packet, payload); }
QByteArray mode_frame(Mode m) { return frame(206, MODE, QByteArray(1, char(m))); }

class Passthrough : public InProcessServer {
protected:
    Passthrough()
    {
        master = add(0);
        slave = add(1);
        // Both transports must be in place first, because the passthrough hooks onto the protocols
        // it finds when constructed. The clock reads now on each call, so changing the variable
        // moves its time.
        passthrough = std::make_unique<MAPassthrough>(server->connection(0), server->connection(1), [this] { return now; });
    }
    LoopbackEnd *add(int id)
    {
        instruct(id, to_int(CommsInstructionID::SET_CONNECTION_NONE));
        auto t = std::make_unique<LoopbackEnd>();
        // The managed connection takes ownership; the plain pointer stays usable only as long as
        // that transport is installed.
        LoopbackEnd *raw = t.get();
        server->connection(id)->set_connection(std::move(t));
        return raw;
    }
    bool control(int device = 0xC1) { return passthrough->send_control_packet(device, VELOCITY, PacketValue::floats({0.1f})); }
    // The frames the slave got, decoded.
    std::vector<zvl_protocol::ParsedPacket> slave_frames() const
    {
        std::vector<zvl_protocol::ParsedPacket> out;
        // The sent pieces are joined before splitting, so the result does not depend on how the
        // writes were cut up.
        for (const QByteArray &f : zvl_protocol::packet_splitter(joined(slave->sent)).frames)
            out.push_back(zvl_protocol::parse_packet(f));
        return out;
    }

    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    LoopbackEnd *master = nullptr;
    LoopbackEnd *slave = nullptr;
    std::unique_ptr<MAPassthrough> passthrough;
};

TEST_F(Passthrough, ANewPassthroughStartsPausedAndTakesControlPackets)
{
    // The mode starts as DISABLED, which is one of the pause modes.
    EXPECT_TRUE(passthrough->is_paused());
    EXPECT_TRUE(control());
    EXPECT_TRUE(passthrough->passthrough_disabled());
    ASSERT_EQ(slave_frames().size(), 1u);
    EXPECT_EQ(slave_frames()[0].device_id, 0xC1);
}

TEST_F(Passthrough, ADrivingMasterRefusesControlUntilItFallsSilent)
{
    master->receive(mode_frame(Mode::POSITION_CONTROL));
    EXPECT_FALSE(passthrough->is_paused());
    EXPECT_FALSE(control());
    // Exactly the time-out already counts as silent, since the comparison includes equality.
    now += MAPassthrough::MA_TIMEOUT;
    EXPECT_TRUE(control());
    EXPECT_TRUE(passthrough->passthrough_disabled());
}

TEST_F(Passthrough, TheJoystickOfAPausedMasterOwnsItsJoint)
{
    master->receive(frame(0xC2, VELOCITY, float_payload({0.4f})));
    EXPECT_EQ(passthrough->override_set(), std::set<int>{2});
    ASSERT_FALSE(slave_frames().empty());
    EXPECT_EQ(slave_frames().back().device_id, 0xC2);
    // 0x12 has the low bits 2, the joint claimed by 0xC2; 0x13 has 3 and is free.
    EXPECT_FALSE(control(0x12));
    EXPECT_TRUE(control(0x13));
    master->receive(frame(0xC2, VELOCITY, float_payload({0.0f})));
    EXPECT_TRUE(control(0x12));
}

// Stale joystick claims must not block the station's control after the master left its pause
// or fell silent.
TEST_F(Passthrough, TheOverrideSetIsClearedWhenTheMasterLeavesPauseOrFallsSilent)
{
    master->receive(frame(0xC2, VELOCITY, float_payload({0.4f})));
    master->receive(mode_frame(Mode::POSITION_CONTROL));
    EXPECT_TRUE(passthrough->override_set().empty());

    // Back into a pause first, because a joystick claims joints only while its master is paused.
    master->receive(mode_frame(Mode::STANDBY));
    master->receive(frame(0xC3, VELOCITY, float_payload({0.4f})));
    EXPECT_FALSE(control(0x03));
    // The mode stays STANDBY here, so the silence alone clears the claim on joint 3.
    now += MAPassthrough::MA_TIMEOUT;
    EXPECT_TRUE(control(0x03));
    EXPECT_TRUE(passthrough->override_set().empty());
}

TEST_F(Passthrough, AMasterLeavingPauseTakesOverAgain)
{
    // Accepting this packet turned forwarding off, which is the state the mode frame must undo.
    EXPECT_TRUE(control());
    master->receive(mode_frame(Mode::POSITION_CONTROL));
    EXPECT_FALSE(passthrough->passthrough_disabled());
}

TEST_F(Passthrough, MasterFramesReachTheSlaveWholeAndUnchanged)
{
    master->receive(mode_frame(Mode::POSITION_CONTROL)); // forwarding is on
    // Leaves out whatever the mode frame itself caused to be sent.
    slave->sent.clear();
    // A zero byte ends a frame: ab00 goes out at once, while cd is held until ef00 completes it.
    master->receive(QByteArray::fromHex("ab00cd"));
    master->receive(QByteArray::fromHex("ef00"));
    EXPECT_EQ(slave->sent, (std::vector<QByteArray>{QByteArray::fromHex("ab00"), QByteArray::fromHex("cdef00")}));
}

TEST_F(Passthrough, FilteredSlaveFramesGoBackToTheMaster)
{
    passthrough->set_filtered_bidirectional(true);
    // Against the prefix 192, 0x42 keeps the bit 64 and passes; 0x02 on the next line keeps none.
    slave->receive(frame(0x42, 3, float_payload({1.0f})));
    slave->receive(frame(0x02, 3, float_payload({1.0f})));
    const auto frames = zvl_protocol::packet_splitter(joined(master->sent)).frames;
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(zvl_protocol::parse_packet(frames[0]).device_id, 0x42);
}

} // namespace
