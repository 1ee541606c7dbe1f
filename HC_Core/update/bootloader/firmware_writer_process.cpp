/*
 * Carries out one firmware write from joining the pipe to the exit code. run_firmware_writer
 * connects, sends its token, collects bytes until the input frame is whole, and picks the serial
 * or UDP body by the link the inputs hold. Both bodies end in write_on, which runs the line loop
 * with hooks that report progress through the channel. Failures of the write become a message and
 * a return code, while a broken pipe travels as WriterPipeBroken up to run_firmware_writer, since
 * no message could be delivered any more.
 */
#include "HC_Core/update/bootloader/firmware_writer_process.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/update/bootloader/connection_wrappers.h"
#include "HC_Core/update/bootloader/firmware_write_loop.h"

#include <QLocalSocket>

#include <thread>

namespace {

using namespace std::chrono_literals;

// The station answers within this; a writer left alone gives up.
constexpr int PIPE_CONNECT_MS = 10000;
constexpr int INPUT_WAIT_MS = 30000;
constexpr int PIPE_WRITE_MS = 5000;

// The logger is created on first use, so it does not depend on the order in which static objects
// are set up.
const auto &log()
{
    static const auto logger = getLogger("HC_Core.update.bootloader.firmware_writer_process");
    return logger;
}

void pause(const WriterEnvironment &environment, std::chrono::milliseconds duration)
{
    if (environment.sleep)
        environment.sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

// Writes the image on an opened port and reports how it ended. close_at_end: the serial routes
// let go of their port before the pause, the UDP one has nothing to let go of.
int write_on(SyncByteConnection &port, WriterChannel &channel, const HexImage &lines, double retry_timeout,
             const WriterEnvironment &environment, bool close_at_end)
{
    NonAsyncBootloader bootloader(port);
    // The hooks hold references to this call's arguments, so they must not be used after it
    // returns.
    FirmwareWriteHooks hooks;
    hooks.progress = [&](double percent) { channel.send(WriterProgress{percent}); };
    hooks.sleep = [&](std::chrono::milliseconds d) { pause(environment, d); };
    try {
        write_firmware_lines(port, bootloader, lines, std::chrono::duration<double>(retry_timeout), hooks);
    } catch (const WriterPipeBroken &) {
        throw;
    } catch (const std::runtime_error &e) {
        log()->error("Firmware write failed: {}", e.what());
        channel.send(WriterFailure{QString::fromUtf8(e.what())});
        if (close_at_end)
            port.close();
        pause(environment, WRITER_FAILURE_PAUSE);
        return 1;
    }
    // Sent outside the try block, so a pipe that breaks here goes straight to the caller and is
    // not reported as a failed write.
    channel.send(WriterSuccess{WRITE_SUCCESS_TEXT});
    if (close_at_end)
        port.close();
    pause(environment, WRITER_END_PAUSE);
    return 0;
}

int open_failed(WriterChannel &channel, const QString &port)
{
    const QString error = QStringLiteral("Could not open port ") + port;
    log()->error("{}", error.toStdString());
    channel.send(WriterFailure{error});
    return 1;
}

// Borrows the socket, which must outlive the channel.
class PipeChannel final : public WriterChannel {
public:
    explicit PipeChannel(QLocalSocket &socket) : socket_(socket) {}
    void send(const WriterMessage &message) override
    {
        if (socket_.state() != QLocalSocket::ConnectedState)
            throw WriterPipeBroken("the station closed the writer's pipe");
        socket_.write(encode_writer_message(message));
        // Waits until the whole message has left, because no event loop would flush the rest
        // later. The time limit applies to each wait, not to the message, so a slow reader that
        // keeps taking bytes is not cut off.
        while (socket_.bytesToWrite() > 0)
            if (!socket_.waitForBytesWritten(PIPE_WRITE_MS))
                throw WriterPipeBroken("the station stopped reading the writer's pipe");
    }

private:
    QLocalSocket &socket_;
};

} // namespace

int write_firmware_HEX(const WriterSerialPort &port, WriterChannel &channel, const HexImage &lines,
                       double retry_timeout, const WriterEnvironment &environment)
{
    // The ports are listed once, and the FTDI wrapper is given the same list, so its lookup cannot
    // disagree with the choice of route made here.
    const QList<SerialPortEntry> ports = environment.ports ? environment.ports() : system_serial_ports();
    std::unique_ptr<SyncByteConnection> wrapper;
    if (is_ftdi_port(ports, port.port)) {
        log()->info("Writing through the FTDI driver on {}", port.port.toStdString());
        wrapper = std::make_unique<FTDIConnectionWrapper>(port, environment.ftdi_backend,
                                                          [ports] { return ports; });
    } else {
        wrapper = std::make_unique<SerialConnectionWrapper>(port);
    }
    if (!wrapper->connect())
        return open_failed(channel, port.port);
    return write_on(*wrapper, channel, lines, retry_timeout, environment, true);
}

int write_firmware_HEX_UDP(const WriterUdpPort &address, WriterChannel &channel, const HexImage &lines,
                           double retry_timeout, const WriterEnvironment &environment)
{
    UDPConnectionWrapper wrapper(address);
    // There is no connect step to check on this route, and the last argument leaves the wrapper
    // unclosed before the pause.
    return write_on(wrapper, channel, lines, retry_timeout, environment, false);
}

int run_firmware_writer(const PipeReference &reference)
{
    QLocalSocket socket;
    socket.connectToServer(reference.name);
    if (!socket.waitForConnected(PIPE_CONNECT_MS)) {
        log()->error("The firmware writer could not join the station's pipe: {}", socket.errorString().toStdString());
        return 2;
    }
    // The token goes out before anything else, ahead of the wait for the inputs.
    socket.write(reference.token);
    socket.waitForBytesWritten(PIPE_WRITE_MS);

    QByteArray buffer;
    std::optional<QByteArray> frame;
    // One deadline covers the whole input frame; bytes that trickle in do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(INPUT_WAIT_MS);
    try {
        // The buffer is tried before the deadline and the socket state are looked at, so a frame
        // already complete is used even if the station has just disconnected. Each wait lasts at
        // most 100 ms, which keeps both checks frequent.
        while (!(frame = take_writer_frame(buffer))) {
            if (std::chrono::steady_clock::now() >= deadline || socket.state() != QLocalSocket::ConnectedState) {
                log()->error("The firmware writer got no inputs from the station");
                return 2;
            }
            if (socket.waitForReadyRead(100))
                buffer += socket.readAll();
        }
    } catch (const std::runtime_error &e) {
        log()->error("The firmware writer's inputs are unusable: {}", e.what());
        return 2;
    }
    PipeChannel channel(socket);
    const auto input = decode_writer_input(*frame);
    // The try block starts before the check of the inputs because reporting them as unusable also
    // goes through the pipe and can throw.
    try {
        if (!input) {
            channel.send(WriterFailure{QStringLiteral("The firmware writer's inputs are unusable")});
            return 2;
        }
        if (const auto *serial = std::get_if<WriterSerialPort>(&input->link))
            return write_firmware_HEX(*serial, channel, input->lines, input->retry_timeout);
        return write_firmware_HEX_UDP(std::get<WriterUdpPort>(input->link), channel, input->lines,
                                      input->retry_timeout);
    } catch (const WriterPipeBroken &e) {
        log()->error("Firmware writer stopped: {}", e.what());
        return 1;
    }
}
