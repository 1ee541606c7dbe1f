#pragma once
// The simulated bootloader as a blocking port, for the writer's command layer: answers are there
// as soon as the write returns, and an empty read moves a hand-held clock on instead of waiting,
// so a silent board reaches the layer's deadline at once.
#include "simulated_bootloader.h"

#include "HC_Core/update/bootloader/sync_byte_connection.h"

#include <chrono>

class InProcessSyncBootloaderConnection final : public SyncByteConnection {
public:
    using Clock = std::chrono::steady_clock;

    explicit InProcessSyncBootloaderConnection(SimulatedBootloaderBus &bus) : bus_(bus) {}

    bool connected() const override { return open; }
    void send_raw(const QByteArray &bytes) override
    {
        if (write_error)
            throw SyncWriteError("refused", write_timeout);
        written += bytes;
        for (const auto &reply : bus_.receive(bytes))
            rx_ += reply.bytes;
    }
    QByteArray read_raw(int size) override
    {
        ++reads;
        if (rx_.isEmpty()) {
            now += std::chrono::milliseconds(10);
            return {};
        }
        const QByteArray out = whole_chunks ? rx_ : rx_.left(size);
        rx_.remove(0, out.size());
        return out;
    }
    void close() override
    {
        open = false;
        ++closes;
    }
    bool connect() override { return open = true; }

    // Bytes as if a board had sent them.
    void inject(const QByteArray &bytes) { rx_ += bytes; }

    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    QByteArray written;
    bool open = true;
    // Reads give everything that came, whatever size was asked (as a datagram port does).
    bool whole_chunks = false;
    bool write_error = false;
    bool write_timeout = false;
    int reads = 0;
    int closes = 0;

private:
    SimulatedBootloaderBus &bus_;
    QByteArray rx_;
};
