#pragma once
// An FTDI USB-serial adapter driven through its driver (libftdi on Linux, D2XX on Windows)
// instead of the operating system's serial port, with a 2 ms latency timer and short read
// time-outs, which cuts the delay between a device's reply and its arrival.
//
// The adapter is chosen by the serial port name the port list shows for it (COM7,
// /dev/ttyUSB0): that entry's USB serial number names the driver device. The number is kept
// once found, because the port vanishes from the list while the driver holds the adapter.
// Like the other transports it reopens a lost adapter every reconnect_period, and it keeps
// looking for one that is not plugged in yet.
#include "HC_Core/connections/event_loop_connection.h"
#include "HC_Core/connections/ftdi_backend.h"

#include <QVariant>

#include <functional>

// Driver read and write time-out, in milliseconds.
inline constexpr int FTDI_TIMEOUT = 2;
// Latency timer of the adapter, in milliseconds.
inline constexpr int FTDI_LATENCY_TIMER = 2;

// Settings as driver codes (see FtdiDevice).
struct FtdiSettings {
    QString port;
    int baudrate = 115200;
    int bytesize = 8;
    int parity = 2; // even
    int stopbits = 0; // one
    bool operator==(const FtdiSettings &) const = default;

    // Serial-port form or driver codes: stop bits 1 -> 0, 2 -> 2; parity "N" 0, "O" 1, "E" 2,
    // "M" 3, "S" 4; byte size 8 and 7 stay. Any other value is taken as a driver code already.
    static int stopbits_code(const QVariant &value);
    static int parity_code(const QVariant &value);
    static int bytesize_code(const QVariant &value);
    // [port, baud rate, byte size, parity, stop bits]; everything after the port is optional.
    static std::optional<FtdiSettings> from_params(const QVariantList &params);
};

// One entry of the operating system's serial port list.
struct SerialPortEntry {
    QString name;            // "COM7", "ttyUSB0"
    QString system_location; // "\\.\COM7", "/dev/ttyUSB0"
    QString serial_number;   // USB serial number as the port list gives it
    QString manufacturer;
};
using SerialPortLister = std::function<QList<SerialPortEntry>()>;
// The port list of this machine.
QList<SerialPortEntry> system_serial_ports();
// The one port list the station reads (the connection set-up, a master arm's port serial number,
// the master-arm detection prompts): this machine's, unless a test puts a stand-in here.
SerialPortLister &station_port_lister();

// The entry whose name or location is the port, if any.
std::optional<SerialPortEntry> get_serial_device_matching_port(const QList<SerialPortEntry> &ports, const QString &port);
// Position of the first driver adapter with the entry's USB serial number. The port list may
// show the serial number with the adapter's channel letter appended ("A12345BCA" for adapter
// "A12345BC"); that counts as the same adapter.
std::optional<int> get_libftdi_device_number(const QStringList &adapter_serials, const QString &usb_serial);
// The USB serial number in a hardware id text: the word after the first "SER=", less its last
// character (the channel letter). Empty when there is none.
QString usb_serial_from_hardware_id(const QString &hardware_id);

class SerialFTDIConnection : public EventLoopConnection {
    Q_OBJECT
public:
    // backend and port lister default to this machine's; tests give their own.
    explicit SerialFTDIConnection(FtdiSettings settings, std::shared_ptr<FtdiBackend> backend = nullptr,
                                  SerialPortLister ports = {}, QObject *parent = nullptr);
    ~SerialFTDIConnection() override;

    const FtdiSettings &settings() const { return settings_; }

    bool reconfigure(const QVariantList &params) override;
    // Equal settings (after conversion to driver codes) change nothing; changed ones reopen.
    void reconfigure(const FtdiSettings &settings);

    // Writes when connected; gives no value.
    std::optional<int> send_bytes(const QByteArray &bytes) override;
    void disconnect() override;

    // For callers without an event loop (the firmware writer): opens the adapter without
    // callbacks and without the reader thread. 0 when opened, -1 on a driver error, no value
    // when no adapter matches the port.
    std::optional<int> connect_no_async();
    // Up to count bytes straight from the adapter, for a caller that opened it with
    // connect_no_async(); empty on a driver error or while the reader thread owns the reads.
    QByteArray read_bytes(int count = 4096);
    // Writes to an adapter opened with connect_no_async(): bytes written, or -1.
    int write_no_async(const QByteArray &bytes);
    bool direct_open() const { return direct_ != nullptr; }

protected:
    QCoro::Task<OpenResult> open_port() override;
    std::optional<int> opened_code() const override { return ConnectResult::FTDI_OPENED; }
    std::optional<int> already_connected_code() override;
    void log_reopen_failure(const OpenResult &result) override;

private:
    // The driver device, configured; null with result.error set when it cannot be opened.
    std::unique_ptr<FtdiDevice> open_device(OpenResult &result);

    FtdiSettings settings_;
    std::shared_ptr<FtdiBackend> backend_;
    SerialPortLister ports_;
    QString usb_serial_; // remembered once the port list gave it
    std::unique_ptr<FtdiDevice> direct_; // opened by connect_no_async()
};
