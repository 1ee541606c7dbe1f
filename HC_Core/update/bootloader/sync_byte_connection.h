#pragma once
// What the firmware writer's blocking command layer needs of a port: the serial, FTDI and UDP
// wrappers give these calls. read_raw returns what has arrived (possibly nothing) and never
// blocks for long, so the layer's own deadline decides when a board is silent.
#include <QByteArray>

#include <stdexcept>

// A write the port refused or that timed out.
class SyncWriteError : public std::runtime_error {
public:
    explicit SyncWriteError(const std::string &what, bool timed_out) : std::runtime_error(what), timed_out(timed_out) {}
    bool timed_out;
};

class SyncByteConnection {
public:
    virtual ~SyncByteConnection() = default;
    virtual bool connected() const = 0;
    // Throws SyncWriteError.
    virtual void send_raw(const QByteArray &bytes) = 0;
    virtual QByteArray read_raw(int size = 4096) = 0;
    virtual void close() = 0;
    virtual bool connect() = 0;
};
