#pragma once
// The GUI process from its first line to its last: process set-up, the connection-server child,
// the application run, the crash path and the shutdown that follows every run.
#include "hc_hud_app/hc_hud_app.h"

#include "hc_hud_app/termination_signals.h"

#include <QString>

#include <chrono>

namespace hc_hud {

class ConnectionServerProcess;

// The blocking pause after starting the connection server, before its client is made.
inline constexpr std::chrono::milliseconds SERVER_START_PAUSE{100};
// The blocking pause before the crash window opens (HC_HUD_CRASH_WINDOW_DELAY_MS shortens it in
// a build with the test switches, HC_TEST_SWITCHES).
inline constexpr std::chrono::milliseconds CRASH_WINDOW_DELAY{3000};

// Toolkit and process settings, made once before any window: the program's folder becomes the
// working folder, frames are capped near 30 per second without multisampling, and the loggers of
// the core, the panels, the 3D view and the selected-device manager log from INFO up.
void configure_process(const QString &program_folder);

// Runs the application and owns the shutdown: on an unhandled error the crash path (sending
// stopped, every master-arm passthrough stopped and the connection server terminated, then the
// crash window); afterwards, always, the data loggers saved and closed and the server terminated.
int main_program(ConnectionServerProcess *csp, HCHUDApp::Options options);

// A termination request (SIGTERM, SIGINT, SIGHUP) ends the running application as a window close
// would, or the crash window; the shutdown steps follow as after every run.
void end_on_termination_signals(TerminationSignals &termination);

// The shutdown steps that follow every run.
void shutdown(ConnectionServerProcess *csp);

// How long the shutdown waits for the server to take the last demands.
inline constexpr std::chrono::milliseconds SHUTDOWN_SETTLE_LIMIT{1000};

// First step of the shutdown after a normal run: every product's control task ends and sends its
// final zero demands, and the server has taken them before anything closes the channel to it.
void stop_driving(std::chrono::milliseconds limit = SHUTDOWN_SETTLE_LIMIT);

// The GUI process's entry (after the role dispatch of main()).
int gui_main(int argc, char *argv[]);

} // namespace hc_hud
