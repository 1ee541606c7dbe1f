#include "HC_Core/connection_controller/connection_server_process.h"

#include "HC_Core/hc_logging.h"

#include <utility>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace hc_hud {
namespace {

const auto &log()
{
    static const auto logger = HC_Core::hc_logging::getLogger("HC_HUD.connection_server_process");
    return logger;
}

} // namespace

ConnectionServerProcess::ConnectionServerProcess(std::unique_ptr<PipeHost> pipe) : pipe_(std::move(pipe)) {}

ConnectionServerProcess::~ConnectionServerProcess()
{
    terminate();
}

std::unique_ptr<ConnectionServerProcess> ConnectionServerProcess::start(const QString &program, QString *error)
{
    QString pipe_error;
    auto pipe = PipeHost::create(&pipe_error);
    if (!pipe) {
        if (error)
            *error = QStringLiteral("cannot make the instruction pipe: ") + pipe_error;
        return nullptr;
    }
    const QString reference = pipe->reference().to_string();
    std::unique_ptr<ConnectionServerProcess> csp(new ConnectionServerProcess(std::move(pipe)));
    csp->process_.setProgram(program);
    csp->process_.setArguments({QString::fromLatin1(CONNECTION_SERVER_SWITCH), reference});
    // The server's log lines belong on the station's console.
    csp->process_.setProcessChannelMode(QProcess::ForwardedChannels);
#if defined(Q_OS_LINUX)
    // The server drives the arms: it must not outlive the station, even when the station is
    // killed without its shutdown running.
    const pid_t parent = ::getpid();
    csp->process_.setChildProcessModifier([parent] {
        // A terminal's Ctrl-C and hang-up reach the whole process group. The station answers them
        // with its shutdown, which closes the data loggers and then ends the server; a server that
        // died first would look like a broken link.
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(0);
    });
#endif
    csp->process_.start();
    if (!csp->process_.waitForStarted()) {
        if (error)
            *error = QStringLiteral("cannot start the connection server: ") + csp->process_.errorString();
        return nullptr;
    }
    csp->pid_ = csp->process_.processId();
    log()->info("Connection server started, pid {}", csp->pid_);
    return csp;
}

std::unique_ptr<PipeHost> ConnectionServerProcess::take_instruction_pipe()
{
    return std::move(pipe_);
}

bool ConnectionServerProcess::running() const
{
    return process_.state() != QProcess::NotRunning;
}

void ConnectionServerProcess::terminate()
{
    // The server goes first, while the pipes to it are still open, and our ends are closed once it
    // has gone: neither side sees a pipe break that was closed on purpose. No event of our ends is
    // handled in between (the wait blocks), so their loss never counts as a broken link here.
    if (running()) {
        log()->info("Terminating the connection server, pid {}", pid_);
        process_.terminate();
        if (!process_.waitForFinished(int(TERMINATE_GRACE.count()))) {
            log()->warn("The connection server did not end within {} ms; killing it", TERMINATE_GRACE.count());
            process_.kill();
            process_.waitForFinished(int(TERMINATE_GRACE.count()));
        }
    }
    if (auto close_pipe = std::exchange(before_terminate_, {}))
        close_pipe();
}

} // namespace hc_hud
