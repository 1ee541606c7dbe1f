#pragma once
// The body of a firmware writer: every line of an image in order, data records written with the
// blocking command layer. A failed line is tried again, with the port reopened, until the retry
// time-out has passed since the last line that succeeded, so a long image never fails for its
// total length and a board that comes back in time is written on from where it stopped.
#include "HC_Core/update/bootloader/bootloader_commands.h"
#include "HC_Core/update/bootloader/hex_parse.h"

#include <chrono>
#include <functional>

struct FirmwareWriteHooks {
    using Clock = std::chrono::steady_clock;
    // Called on every pass, retries included, with the percentage written so far.
    std::function<void(double)> progress;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Pause on each side of reopening the port after a failed line.
inline constexpr std::chrono::milliseconds REOPEN_PAUSE{100};

// Returns when every line is written (after progress 100); otherwise throws the error that ended
// it, a HEXParseException or a bootloader command error.
void write_firmware_lines(SyncByteConnection &port, NonAsyncBootloader &bootloader, const HexImage &lines,
                          std::chrono::duration<double> retry_timeout, const FirmwareWriteHooks &hooks);
