/*
 * Works out which packet ids a polling pass asks for and when the next pass should come. Due times
 * are kept per frequency, not per key, so keys of equal frequency fire together and share
 * requests. A pass calls due() first, which rearms what fired, and then next_wake() for the time
 * to sleep until.
 */
#include "HC_Core/connection_controller/heartbeat_schedule.h"

#include <algorithm>

namespace {
// hz must be above zero; 20 Hz gives 50 ms.
HeartbeatSchedule::Clock::duration period_of(double hz)
{
    return std::chrono::duration_cast<HeartbeatSchedule::Clock::duration>(std::chrono::duration<double>(1.0 / hz));
}
} // namespace

std::vector<HeartbeatSchedule::Request> HeartbeatSchedule::due(const std::map<std::pair<int, int>, double> &keys,
                                                               Clock::time_point now, double max_frequency)
{
    std::map<int, std::vector<int>> ids; // per device, in key order
    std::vector<double> fired;
    for (const auto &[key, frequency] : keys) {
        if (frequency <= 0)
            continue;
        auto it = next_due_.find(frequency);
        if (it == next_due_.end())
            it = next_due_.emplace(frequency, now).first; // first seen: due at once
        if (it->second <= now) {
            ids[key.first].push_back(key.second);
            if (std::find(fired.begin(), fired.end(), frequency) == fired.end())
                fired.push_back(frequency);
        }
    }
    // Rearmed only after all keys were looked at, or a second key of the same frequency would find
    // its time already moved on. The entry keeps the uncapped frequency: 30 Hz under a cap of 20
    // comes back after 50 ms.
    for (double f : fired)
        next_due_[f] = now + period_of(std::min(f, max_frequency));
    std::vector<Request> out;
    for (const auto &[device, list] : ids)
        for (size_t i = 0; i < list.size(); i += REQUEST_CHUNK)
            out.push_back({device, std::vector<int>(list.begin() + long(i),
                                                    list.begin() + long(std::min(list.size(), i + REQUEST_CHUNK)))});
    return out;
}

HeartbeatSchedule::Clock::time_point HeartbeatSchedule::next_wake(Clock::time_point now, double max_frequency)
{
    std::optional<Clock::time_point> earliest;
    for (auto it = next_due_.begin(); it != next_due_.end();) {
        // A frequency nobody asks for any more is not rearmed by due(); left in, its old time
        // would be the earliest at every pass and the caller would never sleep.
        if (it->second < now) {
            it = next_due_.erase(it);
            continue;
        }
        if (!earliest || it->second < *earliest)
            earliest = it->second;
        ++it;
    }
    return earliest ? *earliest : now + period_of(max_frequency);
}
