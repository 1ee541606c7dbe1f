// Simulated boards through the real connection server child: what the station sends on a
// connection of the simulator type reaches the boards in the server, and their answers come back
// through the data channel, as from a real bus.
#include "HC_Core/commconnection.h"
#include "HC_Core/connections/simulator_settings.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/packets.h"
#include "link_handle_fixture.h"
#include "simulated_arm.h"

#include <QCborArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

using namespace std::chrono_literals;

namespace {

constexpr int ROTATE = int(DeviceType::ROTATE);
constexpr int ANY = 255;
constexpr int ANY_PACKET = 4095;
constexpr int REQUEST = int(PacketID::REQUEST);
constexpr int POSITION = int(PacketID::POSITION);
constexpr int VELOCITY = int(PacketID::VELOCITY);
constexpr int DEVICE_ID = int(PacketID::DEVICE_ID);
constexpr int VELOCITY_SETPOINT = int(PacketID::VELOCITY_SETPOINT);

class SimulatedLink : public LinkHandleTest {
protected:
    void SetUp() override { start(true); }

    QCoro::Task<bool> configure(CommConnection *c, const SimulatorSettings &s)
    {
        const QVariantList params = s.to_params();
        return c->set_simulator(QCborArray::fromVariantList(params[0].toList()), s.base_comms_device_id,
                                s.compute_device_id);
    }

    // A started simulated connection whose every packet is recorded.
    CommConnection *simulated(const SimulatorSettings &s = small_simulated_arm())
    {
        CommConnection *c = new_handle();
        c->set_type(CommType::SIMULATOR);
        EXPECT_TRUE(run_until([&] { return c->linked(); }, 10s));
        const auto configured = run_task(configure(c, s));
        EXPECT_FALSE(configured.error);
        EXPECT_TRUE(configured.value.value_or(false));
        EXPECT_EQ(run_task(c->start()).value, 1);
        EXPECT_TRUE(run_until([&] { return c->connected(); }, 5s));
        c->add_packet_callback(ANY, ANY_PACKET, [this](int d, int p, const PacketValue &v) {
            received.push_back({d, p, v});
        });
        return c;
    }

    std::vector<SeenPacket> from(int packet_id) const
    {
        std::vector<SeenPacket> out;
        std::copy_if(received.begin(), received.end(), std::back_inserter(out),
                     [&](const SeenPacket &r) { return r.packet_id == packet_id; });
        return out;
    }

    double ask(CommConnection *c, int device_id, int packet_id)
    {
        const auto reply = run_task(c->request(device_id, packet_id, 1.0, false));
        EXPECT_TRUE(reply.value && reply.value->status == RequestStatus::Reply) << device_id << " " << packet_id;
        if (!reply.value)
            return std::nan("");
        const PacketValue &data = reply.value->data;
        // The velocity set-point has no row in the packet table: its four bytes (one little-endian
        // float) arrive as a list of byte values.
        if (packet_id == VELOCITY_SETPOINT && data.to_doubles().size() == 4) {
            uint8_t bytes[4];
            for (int i = 0; i < 4; ++i)
                bytes[i] = uint8_t(data.to_doubles()[size_t(i)]);
            float f;
            std::memcpy(&f, bytes, 4);
            return f;
        }
        const auto values = data.to_doubles();
        return values.empty() ? std::nan("") : values.front();
    }

    // Asks until the answer satisfies `done` or a few seconds passed; gives the last answer.
    // (Demands travel through the server's send queue, requests straight through the data channel,
    // so a request right after a demand may overtake it.)
    double ask_until(CommConnection *c, int device_id, int packet_id, const std::function<bool(double)> &done)
    {
        double value = ask(c, device_id, packet_id);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done(value) && std::chrono::steady_clock::now() < deadline) {
            run_for(20ms);
            value = ask(c, device_id, packet_id);
        }
        return value;
    }

    std::vector<SeenPacket> received;
};

TEST_F(SimulatedLink, RequestOfSeveralPacketsIsAnsweredIdByIdByTheAddressedJoint)
{
    CommConnection *c = simulated();
    c->send(2, REQUEST, PacketValue::ints({POSITION, VELOCITY, DEVICE_ID}));
    ASSERT_TRUE(run_until([&] { return received.size() >= 3; }, 3s));
    run_for(20ms);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].packet_id, POSITION);
    EXPECT_EQ(received[1].packet_id, VELOCITY);
    EXPECT_EQ(received[2].packet_id, DEVICE_ID);
    for (const auto &r : received)
        EXPECT_EQ(r.device_id, 2);
    EXPECT_EQ(received[2].value.to_doubles(), std::vector<double>{2.0});
}

TEST_F(SimulatedLink, BroadcastRequestIsAnsweredByEveryBoard)
{
    CommConnection *c = simulated();
    c->send(ANY, REQUEST, PacketValue::ints({DEVICE_ID}));
    ASSERT_TRUE(run_until([&] { return from(DEVICE_ID).size() >= 4; }, 3s));
    std::set<int> senders;
    for (const auto &r : from(DEVICE_ID))
        senders.insert(r.device_id);
    EXPECT_EQ(senders, (std::set<int>{1, 2, 13, 14}));
}

TEST_F(SimulatedLink, VelocityDemandIsClampedToTheJointsLimits)
{
    CommConnection *c = simulated();
    c->send(2, VELOCITY, PacketValue::floats({5.0f}));
    EXPECT_DOUBLE_EQ(ask_until(c, 2, VELOCITY_SETPOINT, [](double v) { return v != 0.0; }), 1.0);
    c->send(2, VELOCITY, PacketValue::floats({-5.0f}));
    EXPECT_DOUBLE_EQ(ask_until(c, 2, VELOCITY_SETPOINT, [](double v) { return v < 0.0; }), -1.0);
    // The motor never goes faster than the limit either.
    EXPECT_LE(std::abs(ask(c, 2, VELOCITY)), 1.0);
}

TEST_F(SimulatedLink, PositionDemandIsReachedByTheControlLoop)
{
    CommConnection *c = simulated();
    c->send(1, POSITION, PacketValue::floats({1.0f}));
    // The loop closes the error at 5 per second: about a second to come within 0.01.
    EXPECT_NEAR(ask_until(c, 1, POSITION, [](double p) { return std::abs(p - 1.0) < 0.01; }), 1.0, 0.01);
}

TEST_F(SimulatedLink, ASecondConfigurationReplacesTheBoardsWithoutLeavingTheCallerWaiting)
{
    CommConnection *c = simulated();
    SimulatorSettings other;
    other.joints = {{5, ROTATE, 0.5, 3.0, 0.0, 3.0, 0.0, 1.0, -1.0}};
    const auto again = run_task(configure(c, other));
    ASSERT_FALSE(again.error);
    EXPECT_TRUE(again.value.value_or(false));
    EXPECT_NEAR(ask(c, 5, POSITION), 0.5, 1e-6);
    received.clear();
    c->send(ANY, REQUEST, PacketValue::ints({DEVICE_ID}));
    ASSERT_TRUE(run_until([&] { return !received.empty(); }, 3s));
    run_for(50ms);
    ASSERT_EQ(received.size(), 1u) << "the first boards are gone";
    EXPECT_EQ(received[0].device_id, 5);
}

} // namespace
