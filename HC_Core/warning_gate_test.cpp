// Warnings about one source: a few a second get through, the rest are counted and the count is
// given with the next one let through.
#include "HC_Core/warning_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace std::chrono_literals;

TEST(WarningGate, LetsABurstThroughEachPeriodAndCountsTheRest)
{
    WarningGate gate;
    const WarningGate::Clock::time_point t0{};
    std::vector<std::optional<std::uint64_t>> got;
    for (int i = 0; i < WarningGate::BURST + 3; ++i)
        got.push_back(gate.admit(t0 + 1ms * i));
    for (int i = 0; i < WarningGate::BURST; ++i)
        EXPECT_EQ(got[size_t(i)], std::optional<std::uint64_t>(0)) << i;
    for (size_t i = WarningGate::BURST; i < got.size(); ++i)
        EXPECT_EQ(got[i], std::nullopt) << i;
    EXPECT_EQ(gate.held(), 3u);
    // Still inside the period: held back.
    EXPECT_EQ(gate.admit(t0 + WarningGate::PERIOD - 1ms), std::nullopt);
    // The next period's first warning carries the count.
    EXPECT_EQ(gate.admit(t0 + WarningGate::PERIOD), std::optional<std::uint64_t>(4));
    EXPECT_EQ(gate.held(), 0u);
    EXPECT_EQ(gate.admit(t0 + WarningGate::PERIOD + 1ms), std::optional<std::uint64_t>(0));
}
