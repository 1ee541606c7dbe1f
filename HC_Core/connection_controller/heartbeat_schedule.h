#pragma once
// Which packets a connection's heartbeat asks for, and when. Every (device, packet) key polls at
// the highest frequency any of its callbacks asked for, capped at the connection's maximum;
// keys that share a frequency are asked for together.
#include <chrono>
#include <optional>
#include <map>
#include <utility>
#include <vector>

class HeartbeatSchedule {
public:
    using Clock = std::chrono::steady_clock;
    // Ids asked for per REQUEST packet.
    static constexpr int REQUEST_CHUNK = 10;

    struct Request {
        int device_id;
        std::vector<int> packet_ids; // at most REQUEST_CHUNK
        bool operator==(const Request &) const = default;
    };

    // keys: (device id, packet id) -> highest frequency asked for, in Hz.
    // Gives the REQUEST packets due at `now` and moves their frequencies' due times on.
    std::vector<Request> due(const std::map<std::pair<int, int>, double> &keys, Clock::time_point now,
                             double max_frequency);
    // When the next pass is due: the earliest due time, or one period of the maximum frequency.
    // Due times already past are dropped here, so they are re-created at the next pass.
    Clock::time_point next_wake(Clock::time_point now, double max_frequency);

private:
    std::map<double, Clock::time_point> next_due_;
};
