#pragma once
// Holds back repeated warnings about one source (a link's peer sending bad frames): a peer that
// streams garbage must not fill the disk with log lines or keep the station busy writing them.
// The first BURST warnings of each PERIOD are let through; the rest are counted, and the next
// warning let through says how many were held back. Time is given by the caller, so a test moves it.
#include <chrono>
#include <cstdint>
#include <optional>

class WarningGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int BURST = 5;
    static constexpr std::chrono::milliseconds PERIOD{1000};

    // When this warning may be logged: how many were held back since the last one that was.
    // Nothing when it is to be held back (and counted).
    std::optional<std::uint64_t> admit(Clock::time_point now)
    {
        if (!window_start_ || now - *window_start_ >= PERIOD) {
            window_start_ = now;
            in_window_ = 0;
        }
        if (in_window_ >= BURST) {
            ++held_;
            return std::nullopt;
        }
        ++in_window_;
        const std::uint64_t held = held_;
        held_ = 0;
        return held;
    }
    // Warnings held back and not yet reported.
    std::uint64_t held() const { return held_; }

private:
    std::optional<Clock::time_point> window_start_;
    int in_window_ = 0;
    std::uint64_t held_ = 0;
};
