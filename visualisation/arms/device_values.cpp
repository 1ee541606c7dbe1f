#include "visualisation/arms/device_values.h"

#include "hc_logging.h"

#include <cmath>

std::optional<std::vector<double>> DeviceValues::take(int device_id, int packet_id, const PacketValue &data,
                                                      std::size_t needed)
{
    std::vector<double> values = data.to_doubles();
    bool good = values.size() >= needed;
    if (good) {
        values.resize(needed);
        for (double v : values)
            good = good && std::isfinite(v);
    }
    if (good)
        return values;
    if (logged_.insert({device_id, packet_id}).second) {
        hc_logging::getLogger(logger_name_)
            ->warn("Ignoring packet {} of device 0x{:02X}: {} (wanted {} finite values)", packet_id, device_id,
                   data.to_string(), needed);
    }
    return std::nullopt;
}
