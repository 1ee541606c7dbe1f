// The emergency stop against master arms of both kinds, through the real connection-server child:
// a USB HID master arm (fake HID back end) and a serial master arm each drive an arm whose device
// sits on 127.0.0.1. From the stop until its release nothing but MODE frames and the station's
// requests (the arm is still read) reaches the arm's device; after the release the master arm stays stopped until its operator resumes it on the
// master arm itself.
#include "HC_Core/connection_controller/ma_passthrough.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_arm_configurations.h"
#include "fake_hid.h"
#include "known_master_arm.h"
#include "hudpanels/hud_emergency_stop.h"
#include "hudpanels/station_services.h"
#include "link_handle_fixture.h"
#include "products/master_arm/master_arm.h"
#include "products/product_classes.h"
#include "products/product_velto.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace std::chrono_literals;

namespace {

using E = HIDMasterArmEnum;
constexpr int MODE = int(PacketID::MODE);

// The one little-endian 32-bit integer of an INT packet.
QByteArray int_payload(int32_t value)
{
    QByteArray out(4, '\0');
    std::memcpy(out.data(), &value, 4);
    return out;
}

class StopMasterArmsOnTheLink : public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        use_built_arm_configurations();
        register_product_classes();
        HUDEmergencyStop::STOP_PERIOD = 50ms;
        HUDEmergencyStop::STANDBY_PERIOD = 50ms;
        arm_connection = udp_handle(arm_device);
        arm = std::make_unique<ProductVelto5>();
        arm->name = QStringLiteral("Slave");
        arm->set_connection(arm_connection);
        services = station_services();
    }
    void TearDown() override
    {
        estop.reset();
        hid.reset();
        serial.reset();
        arm.reset();
        manager.reset();
        HUDEmergencyStop::STOP_PERIOD = 300ms;
        HUDEmergencyStop::STANDBY_PERIOD = 300ms;
        LinkHandleTest::TearDown();
    }

    // Frames the arm's device got that are neither MODE nor a request (the stop holds demands, not
    // the reading of the arm), as "packet@device".
    std::vector<std::string> not_mode() const
    {
        std::vector<std::string> out;
        for (const auto &p : arm_device.received)
            if (p.packet_id != MODE && p.packet_id != int(PacketID::REQUEST))
                out.push_back(std::to_string(p.packet_id) + "@" + std::to_string(p.device_id));
        return out;
    }
    long count_mode(Mode m) const
    {
        return std::count_if(arm_device.received.begin(), arm_device.received.end(), [m](const auto &p) {
            return p.device_id == 255 && p.packet_id == MODE && !p.payload.isEmpty() && quint8(p.payload[0]) == int(m);
        });
    }
    long count(PacketID packet) const
    {
        return std::count_if(arm_device.received.begin(), arm_device.received.end(),
                             [packet](const auto &p) { return p.packet_id == int(packet); });
    }
    // Every VELOCITY the device got is a zero.
    bool only_zero_velocities() const
    {
        for (const auto &p : arm_device.received) {
            if (p.packet_id != int(PacketID::VELOCITY) || p.payload.size() < 4)
                continue;
            float f;
            std::memcpy(&f, p.payload.constData(), 4);
            if (f != 0.0f)
                return false;
        }
        return true;
    }
    // Engages the stop and lets frames already under way arrive.
    void engage()
    {
        estop = std::make_unique<HUDEmergencyStop>(services, nullptr);
        estop->enable_estop();
        run_for(100ms);
        arm_device.received.clear();
    }
    void release()
    {
        estop->disable_estop();
        ASSERT_TRUE(run_until([&] { return estop->phase() == "released"; }, 3s));
        run_for(100ms);
        EXPECT_EQ(count_mode(Mode::STANDBY), 3);
    }

    // The devices' sockets need the application object first.
    bool app_ = (qt_test_app(), true);
    UdpDevice arm_device;
    CommConnection *arm_connection = nullptr;
    std::unique_ptr<ProductVelto5> arm;
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<HIDMasterArm> hid;
    std::unique_ptr<MasterArm> serial;
    MainScreenServices services;
    std::unique_ptr<HUDEmergencyStop> estop;
};

class StopHidMasterArm : public StopMasterArmsOnTheLink {
protected:
    void SetUp() override
    {
        StopMasterArmsOnTheLink::SetUp();
        manager = std::make_unique<ConnectionManager>();
        hid = hand_run_hid_master_arm(manager.get(), [this] { return now; });
        hid->connection_cycle();
        hid->set_target_product(arm.get());
    }
    // One cycle of the HID arm's main loop with these buttons; the operator moves joint 3 a little
    // every cycle.
    void cycle(uint8_t buttons)
    {
        now += 0.2;
        position += 300;
        hid->on_report(E::HANDLE, report(1, {0, 65534}, buttons));
        hid->on_report(E::JOINT_VELOCITY, report(2, {32767, 40000, 32767, 32767, 32767, 32767}));
        hid->on_report(E::JOINT_POSITION, report(3, {1000, position, 1000, 1000, 1000, 1000}));
        QCoreApplication::sendPostedEvents();
        hid->main_cycle();
        QCoreApplication::sendPostedEvents();
    }
    // The connection manager's passes, with the operator's hand on the master arm.
    void drive(int n, uint8_t buttons = 0)
    {
        for (int i = 0; i < n; ++i) {
            cycle(buttons);
            run_for(20ms);
            manager->pass(CommConnection::clock());
        }
    }

    double now = 100.0;
    uint16_t position = 1000;
};

TEST_F(StopHidMasterArm, OnlyModeFramesReachTheArmUntilReleaseAndThenTheOperatorMustResume)
{
    cycle(0);
    cycle(1);
    cycle(0); // a click of pause: active
    ASSERT_TRUE(hid->masterarm_is_active());
    drive(5);
    ASSERT_TRUE(run_until([&] { return count(PacketID::INDEXED_POSITION) > 0; }, 2s)) << "the master arm drives nothing";

    engage();
    EXPECT_FALSE(hid->masterarm_is_active());
    // The operator keeps moving and even clicks pause: nothing but the stop reaches the arm.
    drive(3);
    drive(1, 1);
    drive(3);
    run_for(100ms);
    EXPECT_EQ(not_mode(), std::vector<std::string>{});
    EXPECT_GE(count_mode(Mode::DISABLED), 3);

    release();
    arm_device.received.clear();
    drive(8);
    run_for(100ms);
    EXPECT_EQ(count(PacketID::INDEXED_POSITION), 0) << "the master arm drove again on its own";
    EXPECT_TRUE(only_zero_velocities());
    EXPECT_FALSE(hid->masterarm_is_active());

    // The operator's click of pause: driving again.
    cycle(1);
    cycle(0);
    drive(5);
    EXPECT_TRUE(run_until([&] { return count(PacketID::INDEXED_POSITION) > 0; }, 2s));
}

class StopSerialMasterArm : public StopMasterArmsOnTheLink {
protected:
    void SetUp() override
    {
        StopMasterArmsOnTheLink::SetUp();
        master_connection = udp_handle(master_device);
        serial = std::make_unique<MasterArm>();
        // Its configuration is known, so reading it ends at once and the link to the slave comes up.
        KnownMasterArm{.model_number = 512}.apply(*serial);
        serial->set_connection(master_connection);
        serial->set_product(arm.get());
    }
    // The master arm's joint frame, as the master arm sends it.
    void master_moves()
    {
        master_device.send(zvl_packet_functions::encode_zvl_packet(195, int(PacketID::INDEXED_POSITION),
                                                                   float_payload({0.25f})));
    }
    void master_mode(Mode m)
    {
        master_device.send(zvl_packet_functions::encode_zvl_packet(MAPassthrough::MASTER_BASE_DEVICE_ID, MODE,
                                                                   int_payload(int(m))));
    }
    bool forwarded()
    {
        arm_device.received.clear();
        master_moves();
        run_for(200ms);
        return count(PacketID::INDEXED_POSITION) > 0;
    }

    UdpDevice master_device;
    CommConnection *master_connection = nullptr;
};

TEST_F(StopSerialMasterArm, OnlyModeFramesReachTheArmUntilReleaseAndThenTheOperatorMustResume)
{
    ASSERT_TRUE(run_until([&] { return !master_device.received.empty(); }, 2s)) << "the master arm was never read";
    ASSERT_TRUE(run_until([&] { return forwarded(); }, 5s)) << "the master arm's frames never reach the arm";

    engage();
    for (int i = 0; i < 3; ++i)
        master_moves();
    run_for(300ms);
    EXPECT_EQ(not_mode(), std::vector<std::string>{});
    EXPECT_GE(count_mode(Mode::DISABLED), 3);

    release();
    EXPECT_FALSE(forwarded()) << "the master arm drove again on its own";
    master_mode(Mode::INDEXED_POSITION_CONTROL); // still in the mode it drove in: no resume
    run_for(100ms);
    EXPECT_FALSE(forwarded());

    // The operator pauses the master arm and drives again.
    master_mode(Mode::ZERO_VELOCITY);
    run_for(100ms);
    master_mode(Mode::INDEXED_POSITION_CONTROL);
    EXPECT_TRUE(run_until([&] { return !serial->force_stop(); }, 2s));
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 3s));
}

} // namespace
