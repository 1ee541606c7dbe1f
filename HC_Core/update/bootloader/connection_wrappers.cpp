/*
 * Adapts three kinds of port to one blocking interface: connect, send_raw, read_raw, close.
 * Sending either takes the whole buffer or throws SyncWriteError, while reading returns an empty
 * array when nothing has come, leaving time-outs to the caller. Constructors log unusable
 * parameters or a failed bind instead of throwing, so such trouble shows up later, when connecting
 * or sending.
 */
#include "HC_Core/update/bootloader/connection_wrappers.h"

#include "HC_Core/connections/serial_direct_connection.h"
#include "HC_Core/hc_logging.h"

#include <QUdpSocket>

namespace {

// Short enough to keep a blocking writer responsive, long enough not to spin.
constexpr int UDP_READ_WAIT_MS = 2;

const auto &log()
{
    static const auto logger = getLogger("HC_Core.update.bootloader.connection_wrappers");
    return logger;
}

// The order matters: both from_params calls read these values by position.
QVariantList serial_params(const WriterSerialPort &port)
{
    return {port.port, port.baudrate, port.byte_size, port.parity, port.stop_bits};
}

} // namespace

// --- Serial ---

SerialConnectionWrapper::SerialConnectionWrapper(const WriterSerialPort &port)
{
    // On bad parameters serial_ stays null, which is why the methods below test it before use.
    if (const auto settings = SerialSettings::from_params(serial_params(port)))
        serial_ = std::make_unique<SerialDirectConnection>(*settings);
    else
        log()->error("Unusable serial parameters for {}", port.port.toStdString());
}

SerialConnectionWrapper::~SerialConnectionWrapper() = default;

bool SerialConnectionWrapper::connected() const { return serial_ && serial_->connected(); }

void SerialConnectionWrapper::send_raw(const QByteArray &bytes)
{
    // A missing port, a failed send and a short count all end in the same exception.
    if (!serial_ || serial_->send_bytes(bytes).value_or(SEND_FAILED) != bytes.size())
        throw SyncWriteError("serial write failed", false);
}

QByteArray SerialConnectionWrapper::read_raw(int size)
{
    return serial_ ? serial_->read_bytes(size).value_or(QByteArray()) : QByteArray();
}

void SerialConnectionWrapper::close()
{
    if (serial_)
        serial_->disconnect();
}

bool SerialConnectionWrapper::connect() { return serial_ && serial_->open(); }

// --- FTDI ---

FTDIConnectionWrapper::FTDIConnectionWrapper(const WriterSerialPort &port, std::shared_ptr<FtdiBackend> backend,
                                             SerialPortLister ports)
{
    // Unlike the serial wrapper, bad parameters leave default settings in place, so ftdi_ is set
    // in either case and the methods use it unchecked.
    FtdiSettings settings;
    if (const auto s = FtdiSettings::from_params(serial_params(port)))
        settings = *s;
    else
        log()->error("Unusable FTDI parameters for {}", port.port.toStdString());
    ftdi_ = std::make_unique<SerialFTDIConnection>(settings, std::move(backend), std::move(ports));
}

FTDIConnectionWrapper::~FTDIConnectionWrapper() { close(); }

bool FTDIConnectionWrapper::connected() const { return ftdi_->direct_open(); }

void FTDIConnectionWrapper::send_raw(const QByteArray &bytes)
{
    if (ftdi_->write_no_async(bytes) != bytes.size())
        throw SyncWriteError("FTDI write failed", false);
}

QByteArray FTDIConnectionWrapper::read_raw(int size) { return ftdi_->read_bytes(size); }

void FTDIConnectionWrapper::close()
{
    // Makes closing repeatable: the destructor calls it again after an explicit close.
    if (ftdi_->direct_open())
        ftdi_->disconnect();
}

bool FTDIConnectionWrapper::connect()
{
    const auto result = ftdi_->connect_no_async();
    if (!result)
        log()->error("COULD NOT FIND PORT {}", ftdi_->settings().port.toStdString());
    return result == ConnectResult::FTDI_OPENED;
}

// --- UDP ---

UDPConnectionWrapper::UDPConnectionWrapper(const WriterUdpPort &address)
    : address_(address.ip), port_(quint16(address.port)), socket_(std::make_unique<QUdpSocket>())
{
    // The local socket must be of the same address family as the arm, or it could not send to it.
    const QHostAddress any = address_.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                                  : QHostAddress::AnyIPv4;
    // Port 0 lets the system pick a free local port.
    if (!socket_->bind(any, 0))
        log()->error("Could not open a UDP socket: {}", socket_->errorString().toStdString());
}

UDPConnectionWrapper::~UDPConnectionWrapper() = default;

void UDPConnectionWrapper::send_raw(const QByteArray &bytes)
{
    if (socket_->writeDatagram(bytes, address_, port_) != bytes.size())
        throw SyncWriteError("UDP send failed: " + socket_->errorString().toStdString(), false);
}

QByteArray UDPConnectionWrapper::read_raw(int)
{
    // The first pass takes what is already queued; if that yields nothing it waits up to
    // UDP_READ_WAIT_MS, and the second pass looks once more without waiting.
    for (int wait = 0; wait < 2; ++wait) {
        while (socket_->hasPendingDatagrams()) {
            QByteArray datagram(4096, '\0');
            QHostAddress sender;
            quint16 sender_port = 0;
            const qint64 n = socket_->readDatagram(datagram.data(), datagram.size(), &sender, &sender_port);
            // Leaves only the inner loop, so a failed read on the first pass still gets the wait
            // and second look.
            if (n < 0)
                break;
            // Tolerant comparison lets an IPv4 sender reported in IPv6-mapped form still match the
            // arm's IPv4 address.
            if (!sender.isEqual(address_, QHostAddress::TolerantConversion) || sender_port != port_) {
                ++foreign_datagrams;
                continue;
            }
            // Cuts the zero padding of the 4096-byte buffer down to the bytes received.
            datagram.truncate(n);
            return datagram;
        }
        if (wait == 0 && !socket_->waitForReadyRead(UDP_READ_WAIT_MS))
            break;
    }
    return {};
}

bool is_ftdi_port(const QList<SerialPortEntry> &ports, const QString &port)
{
    // A port missing from the list gives no entry and therefore false.
    const auto entry = get_serial_device_matching_port(ports, port);
    return entry && entry->manufacturer.contains(QStringLiteral("FTDI"));
}
