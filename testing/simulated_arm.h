#pragma once
// What the simulated-board tests share: a small arm to simulate, and the record of a packet as the
// bus or the station saw it.
#include "HC_Core/connections/simulator_settings.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/packet_value.h"

// One packet in the order it was seen.
struct SeenPacket {
    int device_id;
    int packet_id;
    PacketValue value;
};

// Linear joint 1 (0..10, from 0), endless wrist 2, base comms 13, compute 14.
inline SimulatorSettings small_simulated_arm()
{
    constexpr int ROTATE = int(DeviceType::ROTATE);
    constexpr int LINEAR = int(DeviceType::LINEAR);
    SimulatorSettings s;
    s.joints = {{1, LINEAR, 0.0, 10.0, 0.0, 30.0, 0.0, 3.0, -3.0}, {2, ROTATE, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, -1.0}};
    s.base_comms_device_id = 13;
    s.compute_device_id = 14;
    return s;
}
