#pragma once
// The adapter on an open FTDI device. Driver reads block for up to the driver's read time-out,
// so they run on a worker thread of their own; what it reads is handed to the event loop by
// queued calls, and the callbacks run there as for every other transport.
#include "HC_Core/connections/ftdi_backend.h"
#include "HC_Core/connections/protocol_adapter.h"

#include <atomic>
#include <chrono>
#include <thread>

// Bytes asked of the driver per read.
inline constexpr int FTDI_READ_CHUNK = 1024;
// This many driver errors in a row mean the adapter is gone (a single one is ignored).
inline constexpr int FTDI_LOST_AFTER_ERRORS = 3;

class FtdiProtocol : public ProtocolAdapter {
    Q_OBJECT
public:
    explicit FtdiProtocol(std::unique_ptr<FtdiDevice> device);
    ~FtdiProtocol() override;

    bool connected() const override;
    qint64 write(const QByteArray &bytes) override;
    // Stops the reader (waiting for its current read to end) and closes the device; false when
    // the driver reported an error while closing.
    void close() override;
    bool close_failed() const { return close_failed_; }

    // Number of reader threads running in the process (tests check that none is left behind).
    static int running_readers();

private:
    void read_loop();
    void stop_reader();

    std::shared_ptr<FtdiDevice> device_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    bool closed_ = false;
    bool close_failed_ = false;
};
