/*
 * Turns packet data into finite doubles or into nothing, and sends what it turns down through one
 * refusal path that remembers which device and packet pairs were already logged.
 */
#include "visualisation/arms/device_values.h"

#include "HC_Core/enums/packet_value_at.h"
#include "hc_logging.h"

#include <cmath>

std::optional<std::vector<double>> DeviceValues::take(int device_id, int packet_id, const PacketValue &data,
                                                      std::size_t needed)
{
    std::vector<double> values = data.to_doubles();
    bool good = values.size() >= needed;
    if (good) {
        // Extra values are dropped before the finite test, so a NaN past the needed ones does not
        // spoil the packet.
        values.resize(needed);
        for (double v : values)
            good = good && std::isfinite(v);
    }
    if (good)
        return values;
    refuse(device_id, packet_id, data, needed);
    return std::nullopt;
}

std::optional<double> DeviceValues::take_first(int device_id, int packet_id, const PacketValue &data)
{
    if (data.size() >= 1)
        if (const double value = packet_value_at(data, 0); std::isfinite(value))
            return value;
    refuse(device_id, packet_id, data, 1);
    return std::nullopt;
}

void DeviceValues::refuse(int device_id, int packet_id, const PacketValue &data, std::size_t needed)
{
    // insert reports true only when the pair is new, so lookup and remembering are one step.
    if (logged_.insert({device_id, packet_id}).second) {
        hc_logging::getLogger(logger_name_)
            ->warn("Ignoring packet {} of device 0x{:02X}: {} (wanted {} finite values)", packet_id, device_id,
                   data.to_string(), needed);
    }
}
