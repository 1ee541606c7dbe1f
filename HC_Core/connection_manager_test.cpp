// The connection manager's loop against the real connection server child and UDP devices on
// 127.0.0.1; passes are driven with a hand-moved clock where timing matters.
#include "HC_Core/connection_manager.h"
#include "HC_Core/enums/packets.h"
#include "link_handle_fixture.h"

#include <cmath>
#include <functional>

using namespace std::chrono_literals;

namespace {

// Packet ids as plain ints, the form that send_packet and the device's received frames are
// compared in.
constexpr int POSITION = static_cast<int>(PacketID::POSITION);
constexpr int MODE = static_cast<int>(PacketID::MODE);
constexpr int REQUEST = static_cast<int>(PacketID::REQUEST);

class ConnectionManagerTest : public LinkHandleTest {
protected:
    // The hand-moved clock goes in last, once the base fixture has started and the manager exists.
    // From then on time moves only through fake, unless a test installs another clock.
    void SetUp() override
    {
        start(true);
        manager = std::make_unique<ConnectionManager>();
        CommConnection::clock = [this] { return fake.now; };
    }
    // Reverse order of SetUp: the manager goes before the base fixture takes down what it started.
    void TearDown() override
    {
        manager.reset();
        LinkHandleTest::TearDown();
    }
    // Frames of this packet the device got.
    static long count(const UdpDevice &d, int device_id, int packet_id)
    {
        // Counts only what has arrived so far, so callers wait with run_until for an expected
        // frame, or with run_for before claiming that one did not come.
        return std::count_if(d.received.begin(), d.received.end(),
                             [&](const auto &p) { return p.device_id == device_id && p.packet_id == packet_id; });
    }
    // Moves the clock and runs one pass at the new time. It does not wait for delivery; a frame
    // sent by the pass has to be awaited before the device is looked at.
    void pass_after(double seconds)
    {
        fake.advance(seconds);
        manager->pass(fake.now);
    }

    FakeClock fake;
    std::unique_ptr<ConnectionManager> manager;
};

TEST_F(ConnectionManagerTest, TheSwitchHoldsQueuedPacketsAndTheOverrideSendsThem)
{
    UdpDevice device;
    CommConnection *c = udp_handle(device);
    // The real loop sleeps in real time, so it needs the real clock; with the hand-moved one
    // standing still, no later tick would fall due.
    CommConnection::clock = [] { return CommConnection::Clock::now(); };
    // While sending is off the loop looks at the switch once per idle_check. At 20 ms it gets
    // about five looks in the 100 ms wait below, and notices the switch going on well within 2 s.
    ConnectionManager::idle_check = 20ms;
    manager->set_run_connection_loop(false);
    EXPECT_FALSE(sending_switch::enabled());
    // The returned task is not awaited: the coroutine runs on beside the test until remove_self.
    manager->communication_loop();

    commconnection_methods::send_packet(*c, 5, POSITION, PacketValue::floats({1.0f}));
    run_for(100ms);
    EXPECT_EQ(count(device, 5, POSITION), 0);

    manager->set_run_connection_loop(true);
    ASSERT_TRUE(run_until([&] { return count(device, 5, POSITION) == 1; }, 2s));

    // Called directly it sends at once, switch or not.
    manager->set_run_connection_loop(false);
    // Lets the loop notice the switch and go idle. Otherwise it could drain the next packet itself
    // and the direct call would find nothing to send.
    run_for(50ms);
    commconnection_methods::send_packet(*c, 6, POSITION, PacketValue::floats({2.0f}));
    const auto [sent, ids] = manager->send_queued_packets(c);
    EXPECT_TRUE(sent);
    EXPECT_EQ(ids, 0);
    ASSERT_TRUE(run_until([&] { return count(device, 6, POSITION) == 1; }));
    // The loop ends at its next look, at most 20 ms away; the wait lets it finish before TearDown
    // destroys the manager.
    manager->remove_self();
    run_for(50ms);
}

TEST_F(ConnectionManagerTest, QueuedDuplicatesCollapseExceptRequests)
{
    UdpDevice device;
    device.answer = false;
    CommConnection *c = udp_handle(device);
    commconnection_methods::send_packet(*c, 5, POSITION, PacketValue::floats({1.0f}));
    commconnection_methods::send_packet(*c, 5, POSITION, PacketValue::floats({2.0f}));
    commconnection_methods::send_packet(*c, 5, REQUEST, PacketValue::ints({MODE}));
    commconnection_methods::send_packet(*c, 5, REQUEST, PacketValue::ints({MODE}));
    // Four packets were queued: the two POSITION packets become one frame, while both identical
    // requests leave, each carrying one id, hence 2.
    const auto [sent, ids] = manager->send_queued_packets(c);
    EXPECT_TRUE(sent);
    EXPECT_EQ(ids, 2);
    ASSERT_TRUE(run_until([&] { return count(device, 5, REQUEST) == 2; }));
    // Gives a surplus second POSITION frame time to show up before the count is taken.
    run_for(50ms);
    ASSERT_EQ(count(device, 5, POSITION), 1);
    EXPECT_FALSE(manager->send_queued_packets(c).first);
}

TEST_F(ConnectionManagerTest, HalfDuplexRestsAfterARequestBatchAndReportsOnlyMissingReplies)
{
    UdpDevice device;
    device.answer = false;
    CommConnection *c = udp_handle(device, true);
    // The first pass sets the time base. The next one comes 0.02 s later, more than the 1/60 s
    // tick, so it may send.
    manager->pass(fake.now);
    commconnection_methods::send_packet(*c, 3, REQUEST, PacketValue::ints({POSITION}));
    pass_after(0.02);
    ASSERT_TRUE(run_until([&] { return count(device, 3, REQUEST) == 1; }));

    // Resting: nothing more leaves for 0.1 s.
    commconnection_methods::send_packet(*c, 3, MODE, PacketValue::ints({1}));
    // The request left at 0.02 s, so this pass is 0.05 s into the 0.1 s rest and MODE has to stay
    // queued.
    pass_after(0.05);
    run_for(30ms);
    EXPECT_EQ(count(device, 3, MODE), 0);
    // Now 0.11 s after the request: the rest has timed out with its reply missing, which gives the
    // one report. MODE leaves on the following tick.
    pass_after(0.06);
    ASSERT_EQ(manager->printed.size(), 1u);
    EXPECT_EQ(manager->printed[0].rfind("### Missed request from products on connection", 0), 0u);
    pass_after(0.02);
    ASSERT_TRUE(run_until([&] { return count(device, 3, MODE) == 1; }));

    // Every reply came: the rest ends without a report.
    device.answer = true;
    commconnection_methods::send_packet(*c, 3, REQUEST, PacketValue::ints({POSITION}));
    pass_after(0.02);
    // The reply must be in before the clock passes the 0.1 s rest, or it would be reported as
    // missing.
    ASSERT_TRUE(run_until([&] { return c->loop.awaited_replies.empty(); }));
    pass_after(0.11);
    EXPECT_EQ(manager->printed.size(), 1u);
}

TEST_F(ConnectionManagerTest, ArmsOnADownLinkAreSwitchedOffEveryTickAndStaleRequestsDropped)
{
    CommConnection *down = new_handle();
    down->set_type(CommType::UDP);
    // Both products share the unconnected link; only the arm may have its controls switched off,
    // the other kind is left alone.
    FakeProduct arm(down), camera(down, LinkedProduct::Kind::Other);
    manager->pass(fake.now);
    EXPECT_EQ(arm.controls_off, 1);
    EXPECT_EQ(camera.controls_off, 0);
    EXPECT_GT(arm.limits_cleared, 0);
    // 5 ms is less than the 16.7 ms tick, so nothing is repeated; the next 15 ms bring the total
    // to 20 ms and the second switch-off.
    pass_after(0.005);
    EXPECT_EQ(arm.controls_off, 1); // within the tick
    pass_after(0.015);
    EXPECT_EQ(arm.controls_off, 2);

    // Requests on a link that is down are dropped at the next tick, but the MODE command stays
    // queued: 51 sends leave one packet.
    for (int i = 0; i < 50; ++i)
        commconnection_methods::send_packet(*down, 3, REQUEST, PacketValue::ints({POSITION}));
    commconnection_methods::send_packet(*down, 3, MODE, PacketValue::ints({1}));
    pass_after(0.02);
    ASSERT_EQ(down->send_queue().size(), 1u);
    EXPECT_EQ(down->send_queue().front().packet_id, MODE);
}

TEST_F(ConnectionManagerTest, LegacyPollingAsksAtMostEveryTwoSeconds)
{
    UdpDevice device;
    device.answer = false;
    CommConnection *c = udp_handle(device);
    FakeProduct camera(c, LinkedProduct::Kind::Other, {7});
    camera.heartbeat_packets = {{POSITION, MODE}};
    manager->pass(fake.now);
    // Sixty passes make one simulated second, within the 2 s heartbeat timeout, so only the first
    // request goes out.
    for (int i = 0; i < 60; ++i)
        pass_after(1.0 / 60.0);
    ASSERT_TRUE(run_until([&] { return count(device, 7, REQUEST) == 1; }));
    const auto it = std::find_if(device.received.begin(), device.received.end(),
                                 [](const auto &p) { return p.packet_id == REQUEST; });
    // Both polled ids travel in a single request, one byte each, in list order.
    EXPECT_EQ(it->payload, QByteArray::fromHex("0301"));
    // Seventy more passes bring the time to 130/60, about 2.17 s, just past the timeout: exactly
    // one more request is due.
    for (int i = 0; i < 70; ++i)
        pass_after(1.0 / 60.0);
    ASSERT_TRUE(run_until([&] { return count(device, 7, REQUEST) == 2; }));
    run_for(30ms);
    EXPECT_EQ(count(device, 7, REQUEST), 2);
}

// Claims to be paired in every case, so only the link state and the autoconfiguration hold decide
// whether it is stepped.
class FakeHidArm : public HidMasterArmStep {
public:
    LinkedProduct *target = nullptr;
    int steps = 0;
    LinkedProduct *target_product() const override { return target; }
    bool paired_with_target() const override { return true; }
    void handle_hid_masterarm(CommConnection *, double) override { ++steps; }
};

TEST_F(ConnectionManagerTest, HidMasterArmIsSteppedOnlyWhileItsArmsLinkIsUp)
{
    UdpDevice device;
    CommConnection *up = udp_handle(device);
    CommConnection *down = new_handle();
    FakeProduct arm_up(up), arm_down(down);
    FakeHidArm a, b;
    a.target = &arm_up;
    b.target = &arm_down;
    manager->add_hid_master_arm(&a);
    manager->add_hid_master_arm(&b);
    manager->pass(fake.now);
    // 1 ms is far below a tick, yet the arm is stepped again: HID stepping runs on every pass, not
    // once per tick.
    pass_after(0.001);
    EXPECT_EQ(a.steps, 2);
    EXPECT_EQ(b.steps, 0);
    // The pause lasts as long as this object lives, so it has to be kept in a variable.
    HoldSwitch::Hold paused = manager->hold_autoconfig("a tool");
    pass_after(0.001);
    EXPECT_EQ(a.steps, 2);
}

TEST_F(ConnectionManagerTest, TheLoopSleepsUntilTheEarliestConnectionIsDue)
{
    UdpDevice device, other;
    CommConnection *full = udp_handle(device);
    CommConnection *half = udp_handle(other, true);
    CommConnection *down = new_handle();
    FakeProduct arm_up(full), arm_down(down);
    FakeHidArm on_up_link, on_down_link;
    on_up_link.target = &arm_up;
    on_down_link.target = &arm_down;
    // 16.67 ms rounded up to 17. Sleeps are rounded up to whole milliseconds so that the loop does
    // not wake just before a connection is due; 4.5 ms likewise gives 5.
    const auto tick = std::chrono::milliseconds(int(std::ceil(FIXED_LOOP_PERIOD * 1000)));
    struct Case {
        const char *name;
        std::function<void()> setup;
        std::chrono::milliseconds sleep;
    };
    // Declared outside the cases so that a hold taken in a setup lambda survives until next_sleep
    // is asked.
    HoldSwitch::Hold paused;
    const std::vector<Case> cases{
        {"nothing due before the next tick", [] {}, tick},
        {"a connection due in 4.5 ms", [&] { full->loop.wait_for_request_timer = 0.0045; }, 5ms},
        {"a connection overdue", [&] { full->loop.wait_for_request_timer = -0.002; }, ConnectionManager::pass_sleep},
        {"a tick due but the half-duplex rest lasts 5.5 ms more",
         [&] {
             half->loop.wait_for_request_timer = 0.001;
             half->loop.requests_queue_remaining = 1;
             // The rest began 94.5 ms ago and lasts 100 ms, so 5.5 ms remain, rounded up to 6.
             // This outweighs the tick due in 1 ms.
             half->loop.receive_wait_start_time = fake.now - std::chrono::microseconds(94500);
         },
         6ms},
        {"a HID master arm with its arm linked", [&] { manager->add_hid_master_arm(&on_up_link); },
         ConnectionManager::pass_sleep},
        {"a HID master arm whose arm's link is down", [&] { manager->add_hid_master_arm(&on_down_link); }, tick},
        {"a linked HID master arm while autoconfiguration is paused",
         [&] {
             manager->add_hid_master_arm(&on_up_link);
             paused = manager->hold_autoconfig("a tool");
         },
         tick},
    };
    for (const Case &c : cases) {
        // The earliest connection decides the sleep, so every one is put back to a full tick with
        // no replies outstanding, including those a case does not name.
        for (CommConnection *each : CommConnection::connections()) {
            each->loop.wait_for_request_timer = FIXED_LOOP_PERIOD;
            each->loop.requests_queue_remaining = 0;
        }
        // Also runs before either arm was added, so removing an absent arm has to be harmless.
        manager->remove_hid_master_arm(&on_up_link);
        manager->remove_hid_master_arm(&on_down_link);
        paused.release();
        c.setup();
        EXPECT_EQ(manager->next_sleep(fake.now), c.sleep) << c.name;
    }
}

} // namespace
