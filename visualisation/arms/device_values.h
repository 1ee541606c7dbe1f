#pragma once
// Device values the 3D model acts on. A value that is short or not a finite number moves, scales
// or colours nothing: it is logged, once per device and packet, so a board sending rubbish does not
// flood the log.
#include "HC_Core/enums/packet_value.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DeviceValues {
public:
    explicit DeviceValues(std::string logger_name) : logger_name_(std::move(logger_name)) {}

    // The first `needed` values of the packet, or nothing.
    std::optional<std::vector<double>> take(int device_id, int packet_id, const PacketValue &data, std::size_t needed);
    // The first value, without copying the packet's list (every joint's every reply comes here).
    std::optional<double> take_first(int device_id, int packet_id, const PacketValue &data);

private:
    void refuse(int device_id, int packet_id, const PacketValue &data, std::size_t needed);

    std::string logger_name_;
    std::set<std::pair<int, int>> logged_;
};
