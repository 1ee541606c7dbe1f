#pragma once
// Deadlines that travel with instructions from the GUI process to the connection server. Both
// read the machine's monotonic clock (steady_clock is CLOCK_MONOTONIC on Linux and the performance
// counter on Windows, each one clock for the whole machine), so a deadline set in one process
// means the same moment in the other.
#include <QtGlobal>

#include <chrono>

namespace link_clock {

// A request the server could not pass on within this long is dropped, not sent late: the poll it
// belongs to is answered by the next one (heartbeats poll at 20 Hz at most), and a caller waiting
// for its answer gave up after its own time-out.
inline constexpr std::chrono::milliseconds REQUEST_LIFETIME{250};

inline qint64 now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace link_clock
