// The one sending switch: off until an owner is installed, off while anyone holds it, and with
// sending off nothing but override frames leaves the GUI process for a device behind the real
// connection server.
#include "HC_Core/sending_switch.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "link_handle_fixture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(SendingSwitch, OffWithoutAnOwnerAndWhileAnyHoldRemains)
{
    sending_switch::uninstall();
    EXPECT_FALSE(sending_switch::installed());
    sending_switch::set_enabled(true);
    EXPECT_FALSE(sending_switch::enabled()) << "nobody owns the switch: nothing may be sent";

    sending_switch::install_plain(true);
    EXPECT_TRUE(sending_switch::enabled());
    HoldSwitch::Hold tool = sending_switch::hold("factory tool");
    EXPECT_FALSE(sending_switch::enabled());
    sending_switch::set_enabled(true); // the owner cannot undo a hold
    EXPECT_FALSE(sending_switch::enabled());
    tool.release();
    EXPECT_TRUE(sending_switch::enabled());
    sending_switch::uninstall();
}

class NothingLeavesWithSendingOff : public LinkHandleTest {
protected:
    void SetUp() override { start(true); }
};

TEST_F(NothingLeavesWithSendingOff, OnlyOverrideFramesReachTheDeviceWhenNoOwnerIsInstalled)
{
    UdpDevice device;
    CommConnection *c = udp_handle(device);
    // No settings object and no switch owner, as in a process that never loaded the station.
    sending_switch::uninstall();
    const int MODE = int(PacketID::MODE);
    const int VELOCITY = int(PacketID::VELOCITY);
    c->add_heartbeat_callback(1, int(PacketID::POSITION), [](int, int, const PacketValue &) {}, 20.0);
    c->send(1, VELOCITY, PacketValue::floats({0.5f}));
    c->send(1, VELOCITY, PacketValue::floats({0.5f}), true); // queued
    c->send_control(1, VELOCITY, PacketValue::floats({0.5f}));
    const auto reply = run_task(c->request_value(1, int(PacketID::POSITION), 0.05s));
    EXPECT_FALSE(reply.value && *reply.value) << "a request while sending is off gives nothing";
    c->send(255, MODE, PacketValue::ints({int(Mode::DISABLED)}), false, false, /*override=*/true);
    run_for(300ms);
    ASSERT_EQ(device.received.size(), 1u) << "only the override frame may reach the device";
    EXPECT_EQ(device.received[0].device_id, 255);
    EXPECT_EQ(device.received[0].packet_id, MODE);
}

} // namespace
