#pragma once
// The small driver interface under the FTDI transport: list the adapters, open one by its USB
// serial number, set its line, latency timer and time-outs, read, write, close. libftdi serves
// it on Linux, the D2XX library on Windows, and tests put a fake behind it.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class FtdiDevice {
public:
    virtual ~FtdiDevice() = default;

    // Driver codes: byte size 7 or 8; stop bits 0 (one) or 2 (two); parity 0 none, 1 odd,
    // 2 even, 3 mark, 4 space.
    virtual bool set_baud_rate(int baudrate) = 0;
    virtual bool set_line_property(int bytesize, int stopbits, int parity) = 0;
    virtual bool set_latency_timer(int milliseconds) = 0;
    virtual bool set_timeouts(int read_ms, int write_ms) = 0;

    // Up to size bytes; waits at most the read time-out for the first. Bytes read (0 when none
    // came), or -1 on a driver error. read() may run on a worker thread while write() runs on
    // another; nothing else runs concurrently.
    virtual int read(char *buffer, int size) = 0;
    // Bytes written, or -1.
    virtual int write(const char *data, int size) = 0;
    // False once the driver says the adapter is gone.
    virtual bool present() { return true; }
    // False when the driver reported an error while closing.
    virtual bool close() = 0;
    virtual QString error_string() const = 0;
};

class FtdiBackend {
public:
    virtual ~FtdiBackend() = default;

    virtual QString name() const = 0;
    // USB serial numbers of the adapters present now; nothing when the driver fails.
    virtual std::optional<QStringList> list_adapters(QString *error) = 0;
    // The adapter with that serial number, opened; null with error set when it cannot be.
    virtual std::unique_ptr<FtdiDevice> open(const QString &usb_serial, QString *error) = 0;
    // Some drivers run the bus at one rate whatever is configured.
    virtual std::optional<int> fixed_baud_rate() const { return std::nullopt; }
    // Read time-out given to the driver, in milliseconds.
    virtual int read_timeout_ms() const = 0;
};

// The back end of this platform: libftdi on Linux, D2XX on Windows; null where there is none.
std::unique_ptr<FtdiBackend> make_default_ftdi_backend();
