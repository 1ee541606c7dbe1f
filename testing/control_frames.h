#pragma once
// What a product test's recording link carried as control frames: the frames of one control
// period of the virtual clock, and the value one board's frame of a packet carried in them.
#include "recording_connection.h"
#include "virtual_control_clock.h"

#include "HC_Core/enums/packets.h"

#include <optional>
#include <vector>

// Runs one control period and gives the control frames sent in it (what was sent before is dropped).
inline std::vector<RecordingConnection::Sent> control_frames_of_one_period(RecordingConnection &link,
                                                                           VirtualControlClock &clock)
{
    link.sent.clear();
    clock.tick();
    std::vector<RecordingConnection::Sent> out;
    for (const auto &s : link.sent)
        if (s.control)
            out.push_back(s);
    link.sent.clear();
    return out;
}

// Value `at` of the first frame of `packet` to `device`, or nothing when none was sent.
inline std::optional<double> value_sent(const std::vector<RecordingConnection::Sent> &frames, int device, PacketID packet,
                                        size_t at = 0)
{
    for (const auto &s : frames)
        if (s.device_id == device && s.packet_id == int(packet) && s.data.size() > at)
            return s.data.as_floats().at(at);
    return std::nullopt;
}
