#pragma once
// Restarting the station when the link between its two processes broke. The failed process ends
// with a non-zero status, and restarts back off: each quick restart waits longer before the new
// process starts, and after MAX_RESTARTS_PER_MINUTE restarts within a minute there is none.
#include <QString>

#include <chrono>
#include <functional>

namespace recovery {

// Exit status of a process that ended to be restarted.
inline constexpr int RECOVERY_EXIT_CODE = 75;
inline constexpr int MAX_RESTARTS_PER_MINUTE = 3;
inline constexpr std::chrono::seconds RESTART_WINDOW{60};
// Environment of a restarted process: the times of the recent restarts (seconds since the epoch,
// comma separated) and how long to wait before starting up.
inline constexpr const char *RESTART_HISTORY_ENV = "HC_RESTART_HISTORY";
inline constexpr const char *RESTART_DELAY_ENV = "HC_RESTART_DELAY_MS";

struct RestartPlan {
    bool restart = false;
    std::chrono::milliseconds delay{0};
    QString history; // to hand to the new process
};

// What to do, given the restart history of the failed process and the time now.
RestartPlan plan_restart(const QString &history, qint64 now_seconds);

// Closes the window (close_window), starts the program again with the same arguments (never
// through a shell) unless it restarted too often, and ends this process at once with
// RECOVERY_EXIT_CODE.
[[noreturn]] void recover_application(const std::function<void()> &close_window = {});

// At start-up: waits the back-off a restart asked for.
void apply_restart_delay();

} // namespace recovery

using recovery::recover_application;
