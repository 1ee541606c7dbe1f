#pragma once
// The packet set that products keep for each board.
#include "HC_Core/packetid.h"

#include <optional>

class HS1_Actuator : public Packets {
public:
    std::optional<int> device_id;
    double time_last_received = 0.0;
    double time_last_heartbeat = 0.0;
};
