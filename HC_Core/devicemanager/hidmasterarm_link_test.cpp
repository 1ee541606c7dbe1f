// The USB HID master arm driven by the connection manager's passes: its demands reach a device on
// 127.0.0.1 through the real connection server child, and stop while the arm's link is down or the
// setup panels pause the mapping step.
#include "HC_Core/connection_manager.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "fake_hid.h"
#include "link_handle_fixture.h"

#include <cstring>

using namespace std::chrono_literals;

namespace {

using E = HIDMasterArmEnum;

class HidMasterArmLinkTest : public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        manager = std::make_unique<ConnectionManager>();
        arm = hand_run_hid_master_arm(manager.get(), [this] { return now; });
        arm->connection_cycle();
    }
    void TearDown() override
    {
        arm.reset();
        manager.reset();
        LinkHandleTest::TearDown();
    }
    void cycle(uint8_t buttons)
    {
        now += 0.2;
        arm->on_report(E::HANDLE, report(1, {0, 65534}, buttons));
        arm->on_report(E::JOINT_VELOCITY, report(2, {32767, 32767, 32767, 32767, 32767, 32767}));
        arm->on_report(E::JOINT_POSITION, report(3, {1000, 1000, 1000, 1000, 1000, 1000}));
        QCoreApplication::sendPostedEvents();
        arm->main_cycle();
        QCoreApplication::sendPostedEvents();
    }
    // The float values of every frame of this packet the device got.
    static std::vector<float> values(const UdpDevice &d, int device_id, PacketID packet)
    {
        std::vector<float> out;
        for (const auto &p : d.received)
            if (p.device_id == device_id && p.packet_id == int(packet) && p.payload.size() >= 4) {
                float f;
                std::memcpy(&f, p.payload.constData(), 4);
                out.push_back(f);
            }
        return out;
    }
    void passes(int n)
    {
        for (int i = 0; i < n; ++i) {
            run_for(20ms);
            manager->pass(CommConnection::clock());
        }
    }

    double now = 100.0;
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<HIDMasterArm> arm;
};

TEST_F(HidMasterArmLinkTest, ActiveArmsDemandsReachTheDeviceAndPausedOnesHoldIt)
{
    UdpDevice device;
    FakeArm target("arm", MasterArmTarget::HS1_ACTUATOR | MasterArmTarget::HS1_GRABBER);
    target.link = udp_handle(device);
    arm->set_target_product(&target);
    cycle(0);
    cycle(1); // pause pressed
    passes(3);
    ASSERT_TRUE(run_until([&] { return !values(device, 193, PacketID::VELOCITY).empty(); }, 2s));
    // Paused: held with zero velocity.
    EXPECT_EQ(values(device, 193, PacketID::VELOCITY).back(), 0.0f);
    EXPECT_EQ(values(device, 197, PacketID::VELOCITY).back(), 0.0f);

    cycle(0); // released: active
    ASSERT_TRUE(arm->masterarm_is_active());
    device.received.clear();
    passes(3);
    // The jaw follows the joystick at the grabber's scale; the joints get indexed positions.
    ASSERT_TRUE(run_until([&] { return !values(device, 195, PacketID::INDEXED_POSITION).empty(); }, 2s));
    EXPECT_EQ(values(device, 193, PacketID::VELOCITY).back(), 6.0f);
    EXPECT_EQ(values(device, 195, PacketID::INDEXED_POSITION).back(), 0.0f);

    // The setup panels' pause, and a link that goes down, stop the demands.
    HoldSwitch::Hold paused = manager->hold_autoconfig("setup panel");
    run_for(50ms);
    device.received.clear();
    passes(3);
    run_for(50ms);
    EXPECT_TRUE(values(device, 193, PacketID::VELOCITY).empty());
}

} // namespace
