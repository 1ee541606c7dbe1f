#pragma once
// A serial master arm and its paired slave arm, each on a bus of its own behind the real
// connection-server child: the master arm's boards (base 206, wrist 194, ...) keep what they are
// sent (a UdpDevice with keeps_writes) and start with a known base configuration; the slave is a
// second-line ProductMorvic7 on a plain UDP device. The master arm's parameters are known, so its
// gathering ends at once, and SetUp waits until the server forwards the master arm's frames to the
// slave (forwarded()). Include it only in tests built with the program (HC_HUD_PROGRAM).
#include "HC_Core/commconnection_methods.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_arm_configurations.h"
#include "known_master_arm.h"
#include "link_handle_fixture.h"
#include "products/master_arm/master_arm.h"
#include "products/product_classes.h"
#include "products/product_morvic.h"
#include "station_payload.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

class MasterArmOnTheLink : public LinkHandleTest {
protected:
    static constexpr int BASE = MABase::DEFAULT_ID;
    static constexpr int WRIST = 194;

    void SetUp() override
    {
        using namespace std::chrono_literals;
        start(true);
        use_built_arm_configurations();
        register_product_classes();
        arm_connection = udp_handle(arm_device);
        slave = std::make_unique<ProductMorvic7>();
        slave->name = QStringLiteral("Slave");
        slave->set_connection(arm_connection);

        const int SAVE = int(PacketID::SAVE);
        master_device.keeps_writes = true;
        put_list(int(PacketID::HC_BASE_EXT_DEVICE_IDS), PacketValue::ints({0, 193, 194, 195, 196, 197, 0, 202}));
        put_list(int(PacketID::HC_BASE_POSITION_SCALE), PacketValue::floats({1, 1, 1, 1, 1, 1, 1, 1}));
        put_list(int(PacketID::HC_BASE_VELOCITY_SCALE), PacketValue::floats({1, 20, -1, 1, 1, 1, 1, 1}));
        put_list(int(PacketID::HC_BASE_OPTIONS), PacketValue::ints({1, 1, 0, 15, 3, 1, 2, 0, 0, 0}));
        master_device.memory[{BASE, SAVE}] = UdpDevice::int_payload(0);
        master_device.memory[{WRIST, SAVE}] = UdpDevice::int_payload(0);
        master_device.memory[{WRIST, int(PacketID::DEVICE_TYPE)}] =
            payload_of(WRIST, int(PacketID::DEVICE_TYPE), PacketValue::ints({0}));

        master_connection = udp_handle(master_device);
        master = std::make_unique<MasterArm>();
        // What the boards hold is known, so the parameter gathering ends at once.
        KnownMasterArm{.velocity_scale = {1, 20, -1, 1, 1, 1, 1, 1},
                       .default_operating_mode = int(Mode::POSITION_VELOCITY_CONTROL)}
            .apply(*master);
        master->set_connection(master_connection);
        master->set_product(slave.get());
        ASSERT_TRUE(run_until([&] { return forwarded(); }, 10s)) << "the master arm's frames never reach the arm";
    }
    void TearDown() override
    {
        if (master)
            master->remove_self();
        master.reset();
        if (slave)
            slave->remove_self();
        slave.reset();
        LinkHandleTest::TearDown();
    }

    void put_list(int packet, const PacketValue &value) { master_device.memory[{BASE, packet}] = payload_of(BASE, packet, value); }
    // What a master-arm board keeps for the packet, decoded.
    std::vector<double> board(int device, int packet)
    {
        const auto it = master_device.memory.find({device, packet});
        return it == master_device.memory.end() ? std::vector<double>{} : decoded(device, packet, it->second).to_doubles();
    }
    static PacketValue decoded(int device, int packet, const QByteArray &payload)
    {
        QByteArray frame = zvl_packet_functions::encode_zvl_packet(device, packet, payload);
        frame.chop(1); // the terminator
        return commconnection_methods::parsepacket(frame).data;
    }
    // The master arm's wrist moves, as its operator would move it.
    void master_moves()
    {
        master_device.send(zvl_packet_functions::encode_zvl_packet(195, int(PacketID::INDEXED_POSITION),
                                                                   float_payload({0.25f})));
    }
    // True when a move of the master arm reaches the slave's bus.
    bool forwarded()
    {
        using namespace std::chrono_literals;
        arm_device.received.clear();
        master_moves();
        run_for(200ms);
        return std::any_of(arm_device.received.begin(), arm_device.received.end(),
                           [](const auto &p) { return p.packet_id == int(PacketID::INDEXED_POSITION); });
    }

    TempHome home;
    bool app_ = (qt_test_app(), true);
    UdpDevice arm_device;
    UdpDevice master_device;
    CommConnection *arm_connection = nullptr;
    CommConnection *master_connection = nullptr;
    std::unique_ptr<ProductMorvic7> slave;
    std::unique_ptr<MasterArm> master;
};
