/*
 * Reaches a serial adapter through an FTDI driver backend instead of the system's serial port.
 * open_device() does the shared work: it turns the port name into a USB serial number, finds that
 * number among the backend's adapters, then opens and configures the device. The device ends up
 * either in an FtdiProtocol adapter, through open_port(), or in direct_, through
 * connect_no_async(), for calls without an event loop. While direct_ is set, open_port() refuses
 * and send_bytes() writes to it.
 */
#include "HC_Core/connections/serial_ftdi_connection.h"

#include "HC_Core/connections/ftdi_protocol.h"

#include <QSerialPortInfo>

// One stop bit is code 0 here and two are code 2, so 1 becomes 0 and other numbers pass unchanged
// for from_params() to check.
int FtdiSettings::stopbits_code(const QVariant &value)
{
    const int v = value.toInt();
    return v == 1 ? 0 : v;
}

int FtdiSettings::parity_code(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QChar
        || value.typeId() == QMetaType::QByteArray) {
        // The position of the letter is the code: N is 0, O 1, E 2, M 3 and S 4. So " e " gives 2
        // after trimming and upper-casing, and "2" gives 2 as a number. A word such as "EVEN"
        // gives -1, which from_params() refuses.
        static const QString letters = QStringLiteral("NOEMS");
        const QString text = value.toString().trimmed().toUpper();
        const qsizetype i = text.size() == 1 ? letters.indexOf(text[0]) : -1;
        if (i >= 0)
            return int(i);
        bool ok = false;
        const int code = text.toInt(&ok);
        return ok ? code : -1;
    }
    return value.toInt();
}

int FtdiSettings::bytesize_code(const QVariant &value) { return value.toInt(); }

std::optional<FtdiSettings> FtdiSettings::from_params(const QVariantList &params)
{
    if (params.isEmpty() || params[0].toString().isEmpty())
        return std::nullopt;
    FtdiSettings s;
    s.port = params[0].toString();
    // Entries left out at the end keep the defaults of FtdiSettings.
    if (params.size() > 1)
        s.baudrate = params[1].toInt();
    if (params.size() > 2)
        s.bytesize = bytesize_code(params[2]);
    if (params.size() > 3)
        s.parity = parity_code(params[3]);
    if (params.size() > 4)
        s.stopbits = stopbits_code(params[4]);
    // toInt() gives 0 for text that is no number, so a bad rate or data size fails here too.
    if (s.baudrate <= 0 || (s.bytesize != 7 && s.bytesize != 8) || s.parity < 0 || s.parity > 4
        || (s.stopbits != 0 && s.stopbits != 1 && s.stopbits != 2))
        return std::nullopt;
    return s;
}

QList<SerialPortEntry> system_serial_ports()
{
    QList<SerialPortEntry> entries;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        entries.push_back({info.portName(), info.systemLocation(), info.serialNumber(), info.manufacturer()});
    return entries;
}

SerialPortLister &station_port_lister()
{
    // Callers get a reference to one shared function, so assigning to it changes the lister for
    // everyone who asks here.
    static SerialPortLister lister = [] { return system_serial_ports(); };
    return lister;
}

std::optional<SerialPortEntry> get_serial_device_matching_port(const QList<SerialPortEntry> &ports, const QString &port)
{
    // Accepts the short name or the full location, such as "ttyUSB0" or "/dev/ttyUSB0".
    for (const auto &entry : ports)
        if (entry.name == port || entry.system_location == port)
            return entry;
    return std::nullopt;
}

std::optional<int> get_libftdi_device_number(const QStringList &adapter_serials, const QString &usb_serial)
{
    if (usb_serial.isEmpty())
        return std::nullopt;
    for (int i = 0; i < adapter_serials.size(); ++i) {
        const QString &s = adapter_serials[i];
        // The USB serial may carry one more character at its end than the adapter's: "FT123A"
        // matches adapter "FT123", but "FT123AB" does not. The first match wins.
        if (s == usb_serial || (usb_serial.size() == s.size() + 1 && usb_serial.startsWith(s)))
            return i;
    }
    return std::nullopt;
}

QString usb_serial_from_hardware_id(const QString &hardware_id)
{
    const qsizetype at = hardware_id.indexOf(QLatin1String("SER="));
    if (at < 0)
        return {};
    QString word = hardware_id.mid(at + 4);
    const qsizetype end = word.indexOf(QLatin1Char(' '));
    if (end >= 0)
        word.truncate(end);
    // Drops the last character of the word: "SER=FT123A LOCATION=1" gives "FT123A" and then
    // "FT123". An empty word stays empty.
    word.chop(1);
    return word;
}

// A null backend or lister is replaced by the default one. If the backend is null even then,
// open_device() reports it as an error.
SerialFTDIConnection::SerialFTDIConnection(FtdiSettings settings, std::shared_ptr<FtdiBackend> backend,
                                           SerialPortLister ports, QObject *parent)
    : EventLoopConnection("HC_Core.connections.serial_ftdi_connection", parent), settings_(std::move(settings)),
      backend_(backend ? std::move(backend) : std::shared_ptr<FtdiBackend>(make_default_ftdi_backend())),
      ports_(ports ? std::move(ports) : SerialPortLister(system_serial_ports))
{
    port_ = settings_.port;
}

// direct_ is held beside the base class's adapter, so it is closed here.
SerialFTDIConnection::~SerialFTDIConnection()
{
    if (direct_)
        direct_->close();
}

bool SerialFTDIConnection::reconfigure(const QVariantList &params)
{
    const auto settings = FtdiSettings::from_params(params);
    if (!settings) {
        log_->error("reconfigure(): unusable FTDI settings");
        return false;
    }
    reconfigure(*settings);
    return true;
}

void SerialFTDIConnection::reconfigure(const FtdiSettings &settings)
{
    if (settings == settings_)
        return;
    // The remembered serial number belongs to the old port; kept, it could open the old adapter
    // under the new name. A change of rate alone keeps it.
    if (settings.port != settings_.port)
        usb_serial_.clear();
    settings_ = settings;
    port_ = settings_.port;
    settings_changed();
}

std::optional<int> SerialFTDIConnection::already_connected_code()
{
    log_->warn("FTDI Connection already connected");
    return std::nullopt;
}

void SerialFTDIConnection::log_reopen_failure(const OpenResult &result)
{
    log_->warn("Attempting to open FTDI Connection {}: {}", port_, result.error);
}

std::unique_ptr<FtdiDevice> SerialFTDIConnection::open_device(OpenResult &result)
{
    if (!backend_) {
        result.error = QStringLiteral("no FTDI driver on this platform");
        return nullptr;
    }
    // A port that is not listed now, or has no serial number, leaves the number from an earlier
    // open in place, so a reopen can still look for the adapter by it.
    if (const auto entry = get_serial_device_matching_port(ports_(), settings_.port); entry && !entry->serial_number.isEmpty())
        usb_serial_ = entry->serial_number;
    if (usb_serial_.isEmpty()) {
        result.not_found = true;
        result.error = QStringLiteral("Serial device could not be opened with port: ") + settings_.port;
        return nullptr;
    }
    QString error;
    const auto adapters = backend_->list_adapters(&error);
    if (!adapters) {
        result.error = error;
        return nullptr;
    }
    const auto index = get_libftdi_device_number(*adapters, usb_serial_);
    if (!index) {
        result.not_found = true;
        result.error = QStringLiteral("no FTDI adapter with serial number ") + usb_serial_;
        return nullptr;
    }
    std::unique_ptr<FtdiDevice> device = backend_->open((*adapters)[*index], &error);
    if (!device) {
        result.error = error;
        return nullptr;
    }
    // A backend with a fixed rate overrides the configured one, and the log line below shows the
    // rate really used.
    const int baudrate = backend_->fixed_baud_rate().value_or(settings_.baudrate);
    // Stops at the first call that fails, so the error text read next belongs to that call.
    if (!device->set_baud_rate(baudrate)
        || !device->set_line_property(settings_.bytesize, settings_.stopbits, settings_.parity)
        || !device->set_timeouts(backend_->read_timeout_ms(), FTDI_TIMEOUT)
        || !device->set_latency_timer(FTDI_LATENCY_TIMER)) {
        result.error = device->error_string();
        device->close(); // never leave a half-configured adapter open
        return nullptr;
    }
    log_->info("{} connected to {} (serial number {}, {} baud)", backend_->name(), settings_.port, usb_serial_,
               baudrate);
    return device;
}

QCoro::Task<OpenResult> SerialFTDIConnection::open_port()
{
    OpenResult result;
    // One device cannot serve both ways of use, so the event-loop side gives up here until
    // disconnect() has cleared direct_.
    if (direct_) {
        result.error = QStringLiteral("the adapter is open for direct use");
        co_return result;
    }
    std::unique_ptr<FtdiDevice> device = open_device(result);
    if (device)
        result.adapter = std::make_unique<FtdiProtocol>(std::move(device));
    co_return result;
}

std::optional<int> SerialFTDIConnection::send_bytes(const QByteArray &bytes)
{
    // The direct device goes first. Both paths return nothing even when the write fails, so a
    // caller learns of a failure only from the log, and the connection is not treated as lost.
    if (direct_) {
        if (direct_->write(bytes.constData(), int(bytes.size())) < 0)
            log_->warn("Error writing to FTDI {}", direct_->error_string());
        return std::nullopt;
    }
    ProtocolAdapter *ftdi = adapter();
    if (ftdi && ftdi->connected() && ftdi->write(bytes) < 0)
        log_->warn("Error writing to FTDI {}", ftdi->error_string());
    return std::nullopt;
}

void SerialFTDIConnection::disconnect()
{
    // Closed before the base class's disconnect() runs, while the adapter is still there to be
    // asked whether closing failed.
    if (auto *ftdi = static_cast<FtdiProtocol *>(adapter())) {
        ftdi->close();
        if (ftdi->close_failed())
            log_->warn("Error closing connection {}", ftdi->error_string());
    }
    if (direct_) {
        // The error text lives in the device, so it is read before reset() destroys it.
        if (!direct_->close())
            log_->warn("Error closing connection {}", direct_->error_string());
        direct_.reset();
    }
    EventLoopConnection::disconnect();
}

std::optional<int> SerialFTDIConnection::connect_no_async()
{
    // An open link of either kind counts as success, and no second device is opened.
    if (direct_ || connected())
        return ConnectResult::FTDI_OPENED;
    OpenResult result;
    direct_ = open_device(result);
    if (direct_)
        return ConnectResult::FTDI_OPENED;
    log_->warn("connect_no_async(): {}", result.error);
    // Tells an absent adapter (nothing) from one that is there but failed to open. A missing
    // driver also gives OPEN_FAILED, as not_found stays false for it.
    if (result.not_found)
        return std::nullopt;
    return ConnectResult::OPEN_FAILED;
}

// No direct device, a count of zero or less, no data and a read error all give an empty array.
// Otherwise the buffer is cut to what came: 10 bytes for a count of 64 give an array of 10.
QByteArray SerialFTDIConnection::read_bytes(int count)
{
    if (!direct_ || count <= 0)
        return {};
    QByteArray buffer(count, '\0');
    const int n = direct_->read(buffer.data(), count);
    if (n <= 0)
        return {};
    buffer.truncate(n);
    return buffer;
}

// Unlike send_bytes(), this gives the device's own result, and -1 when there is no direct device;
// it does not fall back to the adapter.
int SerialFTDIConnection::write_no_async(const QByteArray &bytes)
{
    if (!direct_)
        return -1;
    const int n = direct_->write(bytes.constData(), int(bytes.size()));
    if (n < 0)
        log_->warn("Error writing to FTDI {}", direct_->error_string());
    return n;
}
