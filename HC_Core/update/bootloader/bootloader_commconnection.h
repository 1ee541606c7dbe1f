#pragma once
// The firmware writer's byte layer: writes frames, and gathers replies against a 2 s deadline.
// Bytes beyond what a read asked for are kept for the next read, because a blocking writer reads
// each reply in the pieces the command layer asks for.
#include "HC_Core/update/bootloader/sync_byte_connection.h"

#include <chrono>
#include <functional>
#include <stdexcept>

class BootloaderCommconnectionException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace nonasync {

class BootloaderCommconnection {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds RECEIVE_DEADLINE{2000};

    explicit BootloaderCommconnection(SyncByteConnection &connection,
                                      std::function<Clock::time_point()> now = [] { return Clock::now(); })
        : connection_(connection), now_(std::move(now))
    {
    }

    // Nothing is sent while the port is not connected. A failed write closes the port.
    void send_data(const QByteArray &bytes);
    // Exactly `size` bytes, or BootloaderCommconnectionException "read timeout".
    QByteArray receive_data(int size);

    SyncByteConnection &connection() const { return connection_; }
    qsizetype surplus() const { return surplus_.size(); }

private:
    SyncByteConnection &connection_;
    std::function<Clock::time_point()> now_;
    QByteArray surplus_;
};

} // namespace nonasync
