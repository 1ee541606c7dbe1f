/*
 * Carries a termination signal from the handler, where almost nothing may be called, to ordinary
 * Qt code. The constructor builds the pipe and its notifier first and installs the handlers last;
 * the destructor undoes this in the opposite order. The handler has no object to work with, so it
 * shares two file-level variables with the class: the request flag and the pipe's write end.
 */
#include "hc_hud_app/termination_signals.h"

#include <QSocketNotifier>

#include <csignal>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Nothing sets this back to 0, so a request stays visible even after the object is gone.
volatile std::sig_atomic_t g_requested = 0;

#if defined(Q_OS_UNIX)
constexpr int HANDLED[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int HANDLED_COUNT = sizeof HANDLED / sizeof HANDLED[0];
// The write end of the pipe of the installed object; -1 while none is installed.
volatile std::sig_atomic_t g_write_fd = -1;

// Runs inside the signal: only async-signal-safe calls.
void on_termination_signal(int signal_number)
{
    // The write may change errno, and the interrupted code may be about to read its own value.
    const int saved_errno = errno;
    g_requested = 1;
    const int fd = g_write_fd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

bool make_pipe(int fds[2])
{
    if (::pipe(fds) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        // Not handed to the connection server or any other child; the handler must never block.
        ::fcntl(fds[i], F_SETFD, ::fcntl(fds[i], F_GETFD) | FD_CLOEXEC);
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    return true;
}
#endif

} // namespace

struct TerminationSignals::Platform {
#if defined(Q_OS_UNIX)
    int fds[2] = {-1, -1};
    struct sigaction previous[HANDLED_COUNT] = {};
    std::unique_ptr<QSocketNotifier> notifier;
#endif
};

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
#if defined(Q_OS_UNIX)
    // The second object keeps a null platform_, so its destructor leaves the first one's handlers
    // and pipe alone.
    if (g_write_fd >= 0)
        return;
    auto platform = std::make_unique<Platform>();
    if (!make_pipe(platform->fds))
        return;
    platform->notifier = std::make_unique<QSocketNotifier>(platform->fds[0], QSocketNotifier::Read);
    const int read_fd = platform->fds[0];
    connect(platform->notifier.get(), &QSocketNotifier::activated, this, [this, read_fd] {
        unsigned char byte = 0;
        // Empties the pipe: SIGTERM then SIGINT gives 15 and 2, two emissions. The read end is
        // non-blocking, so the loop ends on an empty pipe instead of hanging the event loop.
        while (::read(read_fd, &byte, 1) == 1)
            emit received(byte);
    });
    // Set before the handlers go in, so that even the first signal finds the pipe.
    g_write_fd = platform->fds[1];
    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // One request is handled; a second one finds the default action and ends the process.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int i = 0; i < HANDLED_COUNT; ++i)
        ::sigaction(HANDLED[i], &action, &platform->previous[i]);
    platform_ = std::move(platform);
#endif
}

TerminationSignals::~TerminationSignals()
{
#if defined(Q_OS_UNIX)
    if (!platform_)
        return;
    // Handlers go first: one running after the close could write into a reused descriptor.
    for (int i = 0; i < HANDLED_COUNT; ++i)
        ::sigaction(HANDLED[i], &platform_->previous[i], nullptr);
    g_write_fd = -1;
    // The notifier must stop watching the descriptor before it is closed.
    platform_->notifier.reset();
    ::close(platform_->fds[0]);
    ::close(platform_->fds[1]);
#endif
}

bool TerminationSignals::installed() const
{
    return platform_ != nullptr;
}

bool TerminationSignals::requested()
{
    return g_requested != 0;
}

QString TerminationSignals::name(int signal_number)
{
    switch (signal_number) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
#if defined(Q_OS_UNIX)
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        return QString::number(signal_number);
    }
}
