#include "HC_Core/update/bootloader/firmware_writer.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connections/pipe_host.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/timer_sleep.h"
#include "HC_Core/update/bootloader/bootloader.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>

#include <memory>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

using namespace std::chrono_literals;

constexpr auto TERMINATE_GRACE = 2000ms;
constexpr auto LINK_RELEASE_LIMIT = 5000ms;
// How long what an ended writer wrote may still take to come through its pipe.
constexpr auto LAST_WORDS_LIMIT = 500ms;
const QString NO_RESPONSE = QStringLiteral("No response received");

const auto &log()
{
    static const auto logger = getLogger("HC_Core.update.bootloader.firmware_writer");
    return logger;
}

CommConnection &product_connection(Bootloader &bootloader)
{
    if (!bootloader.comm_connection())
        throw std::invalid_argument("FirmwareWriter needs a bootloader on a product's connection");
    return *bootloader.comm_connection();
}

QCoro::Task<> pause(std::chrono::milliseconds duration) { co_await hc::TimerSleep(duration, {}, Qt::PreciseTimer); }

// Waits, yielding to the loop, until the process is no longer in `state` or the time is up; the
// GUI thread never blocks on a child (not even the emergency stop would be handled meanwhile).
QCoro::Task<> leave_state(QProcess &process, QProcess::ProcessState state, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process.state() == state && std::chrono::steady_clock::now() < deadline)
        co_await pause(10ms);
}

// Ends the process: asked first, killed after a grace time.
QCoro::Task<> end_process(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        co_return;
    process.terminate();
    co_await leave_state(process, QProcess::Running, TERMINATE_GRACE);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        co_await leave_state(process, process.state(), TERMINATE_GRACE);
    }
}

} // namespace

FirmwareWriter::FirmwareWriter(Bootloader &bootloader, QObject *parent)
    : QObject(parent), bootloader_(bootloader), connection_(product_connection(bootloader))
{
}

void FirmwareWriter::set_progress(double value)
{
    if (value == write_progress_)
        return;
    write_progress_ = value;
    emit write_progress_changed(value);
}

QCoro::Task<QString> FirmwareWriter::write_firmware_HEX(HexImage lines, double retry_timeout)
{
    WriterSerialPort port{connection_.serial_port, connection_.baudrate, connection_.byte_size, connection_.parity,
                          connection_.stop_bits};
    // Built outside the co_await: a braced temporary inside one is destroyed twice by this compiler.
    WriterInput input{port, std::move(lines), retry_timeout};
    auto task = run(std::move(input), serial_release_pause);
    co_return co_await std::move(task);
}

QCoro::Task<QString> FirmwareWriter::write_firmware_HEX_UDP(HexImage lines, double retry_timeout)
{
    WriterUdpPort address{connection_.socket_ip, connection_.socket_port};
    WriterInput input{address, std::move(lines), retry_timeout};
    auto task = run(std::move(input), udp_release_pause);
    co_return co_await std::move(task);
}

QCoro::Task<> FirmwareWriter::give_back_link()
{
    co_await pause(reconnect_pause);
    connection_.connect();
    co_await pause(reconnect_pause);
}

QCoro::Task<QString> FirmwareWriter::run(WriterInput input, std::chrono::milliseconds release_pause)
{
    set_progress(0.0);
    last_pid_ = 0;
    QString error;
    auto pipe = PipeHost::create(&error);
    if (!pipe) {
        // Nothing was taken yet: the link stays as it is.
        log()->error("Cannot make the firmware writer's pipe: {}", error.toStdString());
        throw FirmwareWriterError(NO_RESPONSE.toStdString());
    }

    connection_.close();
    co_await pause(release_pause);
    // The server must have let go of the port before the writer opens it: two readers on one
    // line would split the board's replies between them.
    for (auto until = std::chrono::steady_clock::now() + LINK_RELEASE_LIMIT;
         connection_.connected() && std::chrono::steady_clock::now() < until;)
        co_await pause(poll_interval);

    auto process = std::make_unique<QProcess>();
    process->setProgram(program.isEmpty() ? QCoreApplication::applicationFilePath() : program);
    process->setArguments({QString::fromLatin1(FIRMWARE_WRITER_SWITCH), pipe->reference().to_string()});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
#if defined(Q_OS_LINUX)
    // A writer holds the port: it must not outlive the station.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    process->start();

    std::unique_ptr<QLocalSocket> socket;
    QByteArray buffer;
    std::optional<QString> success;
    std::optional<QString> failure;
    // Handles every message already waiting; true once the final one came.
    const auto drain = [&] {
        if (!socket)
            return false;
        buffer += socket->readAll();
        try {
            while (auto frame = take_writer_frame(buffer)) {
                const auto message = decode_writer_message(*frame);
                if (!message)
                    continue;
                if (const auto *p = std::get_if<WriterProgress>(&*message))
                    set_progress(p->percent);
                else if (const auto *s = std::get_if<WriterSuccess>(&*message))
                    success = s->text;
                else
                    failure = std::get<WriterFailure>(*message).error;
                if (success || failure)
                    return true;
            }
        } catch (const std::runtime_error &e) {
            log()->error("The firmware writer's pipe carried garbage: {}", e.what());
            failure = NO_RESPONSE;
            return true;
        }
        return false;
    };

    const auto joined_by = std::chrono::steady_clock::now() + join_timeout;
    co_await leave_state(*process, QProcess::Starting, join_timeout);
    if (process->state() == QProcess::Running) {
        last_pid_ = process->processId();
        log()->info("Firmware writer started, pid {}", last_pid_);
        while (process->state() != QProcess::NotRunning) {
            co_await pause(poll_interval);
            if (!socket && (socket = pipe->take_client())) {
                socket->write(encode_writer_input(input));
                socket->flush();
            }
            if (!socket && std::chrono::steady_clock::now() >= joined_by) {
                log()->error("The firmware writer did not join its pipe in time");
                break;
            }
            if (drain())
                break;
        }
        // Whatever it said before it ended still counts.
        if (!success && !failure) {
            if (!socket)
                socket = pipe->take_client();
            // The process is gone: pull in what it wrote until its end of the pipe has closed.
            const auto until = std::chrono::steady_clock::now() + LAST_WORDS_LIMIT;
            while (socket && socket->state() == QLocalSocket::ConnectedState &&
                   std::chrono::steady_clock::now() < until) {
                buffer += socket->readAll();
                co_await pause(10ms);
            }
            if (socket)
                buffer += socket->readAll();
            drain();
        }
    } else {
        log()->error("Cannot start the firmware writer: {}", process->errorString().toStdString());
    }

    co_await give_back_link();
    co_await end_process(*process);
    if (success)
        co_return *success;
    const QString text = failure.value_or(NO_RESPONSE);
    log()->error("Firmware write failed: {}", text.toStdString());
    throw FirmwareWriterError(text.toStdString());
}
