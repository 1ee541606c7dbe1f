#pragma once
// Boards of the factory's production tests, hosted on a memory-board bus (UdpDevice::host):
//  - a climate board: answers its internal temperature, pressure and humidity and its factory
//    climate; FACTORY_CLIMATE [0, 0, 0] stores the present climate as the factory climate only
//    while the board is in FACTORY (a faulty board never changes it);
//  - a force-torque board: answers ATI_FT_READING with its raw reading minus its zero; an
//    ATI_FT_READING it is sent (the reading as the station saw it) moves its zero by that much.
#include "HC_Core/connections/simulator_devices.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/enums/packets.h"

#include <array>
#include <vector>

class ClimateTestBoard : public SimulatorBaseDevice {
public:
    ClimateTestBoard(int device_id, SimulatorSendFn send) : SimulatorBaseDevice(device_id, std::move(send)) {}

    std::array<float, 3> present{24.5f, 0.62f, 33.0f}; // temperature, pressure, humidity
    std::array<float, 3> factory{21.0f, 0.5f, 30.0f};
    bool faulty = false;
    int captures = 0;

    void packet_received(int device_id, int packet_id, const PacketValue &data) override
    {
        SimulatorBaseDevice::packet_received(device_id, packet_id, data);
        if (device_id != device_id_ || packet_id != int(PacketID::FACTORY_CLIMATE))
            return;
        if (mode() == Mode::FACTORY && !faulty) {
            factory = present;
            ++captures;
        }
    }
    std::optional<PacketValue> answer(int packet_id) const override
    {
        switch (PacketID(packet_id)) {
        case PacketID::INTERNAL_TEMPERATURE: return PacketValue::floats({present[0]});
        case PacketID::INTERNAL_PRESSURE: return PacketValue::floats({present[1]});
        case PacketID::INTERNAL_HUMIDITY: return PacketValue::floats({present[2]});
        case PacketID::FACTORY_CLIMATE: return PacketValue::floats({factory[0], factory[1], factory[2]});
        default: return SimulatorBaseDevice::answer(packet_id);
        }
    }
};

class ForceTorqueTestBoard : public SimulatorBaseDevice {
public:
    ForceTorqueTestBoard(int device_id, SimulatorSendFn send) : SimulatorBaseDevice(device_id, std::move(send)) {}

    std::array<float, 6> raw{3.0f, -4.0f, -30.0f, 0.5f, 0.25f, -1.0f};
    std::array<float, 6> zero{};
    std::vector<std::vector<double>> tares;

    void packet_received(int device_id, int packet_id, const PacketValue &data) override
    {
        SimulatorBaseDevice::packet_received(device_id, packet_id, data);
        if (device_id != device_id_ || packet_id != int(PacketID::ATI_FT_READING))
            return;
        const std::vector<double> values = data.to_doubles();
        if (values.size() < 6)
            return;
        tares.push_back(values);
        for (std::size_t i = 0; i < 6; ++i)
            zero[i] += float(values[i]);
    }
    std::optional<PacketValue> answer(int packet_id) const override
    {
        if (packet_id != int(PacketID::ATI_FT_READING))
            return SimulatorBaseDevice::answer(packet_id);
        PacketValue::FloatList out;
        for (std::size_t i = 0; i < 6; ++i)
            out.push_back(raw[i] - zero[i]);
        return PacketValue::floats(out);
    }
};
