/*
 * Checks the heartbeat scheduling on simulated time points, so nothing sleeps and the results are
 * exact. Where time has to pass, a test moves its clock to what next_wake() returns, as a polling
 * loop would.
 */
#include "HC_Core/connection_controller/heartbeat_schedule.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Clock = HeartbeatSchedule::Clock;
using Request = HeartbeatSchedule::Request;

namespace {

// How often (device, packet) is asked for within one simulated second.
int requests_in_a_second(const std::map<std::pair<int, int>, double> &keys, double max_f)
{
    HeartbeatSchedule s;
    Clock::time_point t{};
    const auto end = t + 1s;
    int n = 0;
    // The end is excluded: at 20 Hz the passes fall at 0, 50 and so on to 950 ms, which makes 20.
    while (t < end) {
        for (const auto &r : s.due(keys, t, max_f))
            n += int(r.packet_ids.size());
        t = s.next_wake(t, max_f);
    }
    return n;
}

TEST(HeartbeatSchedule, TheHighestFrequencyIsCappedAtTheMaximum)
{
    // Two callbacks for (1, 3) at 5 and 30 Hz: the key polls at 30, capped at 20 (10 in half duplex).
    const std::map<std::pair<int, int>, double> keys{{{1, 3}, 30.0}};
    EXPECT_EQ(requests_in_a_second(keys, 20.0), 20);
    EXPECT_EQ(requests_in_a_second(keys, 10.0), 10);
    // Below the cap the key keeps its own rate, with passes at 0, 200, 400, 600 and 800 ms.
    EXPECT_EQ(requests_in_a_second({{{1, 3}, 5.0}}, 20.0), 5);
}

TEST(HeartbeatSchedule, TwelveKeysOfOneDeviceGoInChunksOfTen)
{
    std::map<std::pair<int, int>, double> keys;
    for (int id = 1; id <= 12; ++id)
        keys[{2, id}] = 10.0;
    HeartbeatSchedule s;
    const auto due = s.due(keys, Clock::time_point{}, 20.0);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].packet_ids.size(), 10u);
    // The map keeps the ids in ascending order, so the two left over are the highest.
    EXPECT_EQ(due[1], (Request{2, {11, 12}}));
}

TEST(HeartbeatSchedule, OneRequestPerDevice)
{
    HeartbeatSchedule s;
    const auto due = s.due({{{1, 3}, 10.0}, {{2, 3}, 10.0}, {{2, 4}, 10.0}}, Clock::time_point{}, 20.0);
    EXPECT_EQ(due, (std::vector<Request>{{1, {3}}, {2, {3, 4}}}));
}

TEST(HeartbeatSchedule, KeysOfOtherFrequenciesWaitForTheirTurn)
{
    HeartbeatSchedule s;
    const std::map<std::pair<int, int>, double> keys{{{1, 3}, 10.0}, {{1, 4}, 2.0}};
    Clock::time_point t{};
    EXPECT_EQ(s.due(keys, t, 20.0), (std::vector<Request>{{1, {3, 4}}}));
    t = s.next_wake(t, 20.0);
    // After the joint first pass the 10 Hz key is due at 100 ms and the 2 Hz key at 500 ms, so the
    // earlier one sets the wake time and fires alone.
    EXPECT_EQ(t, Clock::time_point{} + 100ms);
    EXPECT_EQ(s.due(keys, t, 20.0), (std::vector<Request>{{1, {3}}}));
}

} // namespace
