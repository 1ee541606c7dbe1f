/*
 * Turns a HARDWARE_STATUS payload into a 32-bit word and then into its set flags; the PacketValue
 * overload converts to integers and defers to the vector one.
 */
#include "HC_Core/enums/hardware_status.h"

#include <cmath>

std::optional<uint32_t> hardware_status_word(const std::vector<int> &payload)
{
    if (payload.size() < 4)
        return std::nullopt;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        if (payload[i] < 0 || payload[i] > 255)
            return std::nullopt;
        // Widened before the shift, since 0x80 << 24 does not fit a signed int.
        word |= uint32_t(payload[i]) << (8 * i);
    }
    return word;
}

std::optional<uint32_t> hardware_status_word(const PacketValue &payload)
{
    std::vector<int> values;
    for (double v : payload.to_doubles()) {
        // NaN fails the first test because it never equals itself.
        if (v != std::floor(v) || v < 0 || v > 255)
            return std::nullopt;
        values.push_back(int(v));
    }
    return hardware_status_word(values);
}

std::vector<HardwareStatus> hardware_status_flags(uint32_t word)
{
    std::vector<HardwareStatus> flags;
    for (const auto &e : HardwareStatus_members)
        if (word & to_int(e.value))
            flags.push_back(e.value);
    return flags;
}
