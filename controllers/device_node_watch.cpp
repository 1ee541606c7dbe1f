/*
 * Opens a device node and turns its traffic into two signals: activity once the waiting bytes have
 * been read, and gone when the node ends or fails. The bytes themselves are discarded. Where
 * Q_OS_UNIX is not defined, open() returns null.
 */
#include "controllers/device_node_watch.h"

#include <QFile>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

std::unique_ptr<DeviceNodeWatch> DeviceNodeWatch::open(const QString &node)
{
#ifdef Q_OS_UNIX
    if (node.isEmpty())
        return nullptr;
    // O_NONBLOCK lets drain() stop at EAGAIN instead of blocking.
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<DeviceNodeWatch>(new DeviceNodeWatch(fd));
#else
    Q_UNUSED(node);
    return nullptr;
#endif
}

DeviceNodeWatch::DeviceNodeWatch(int fd) : fd_(fd), notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read))
{
    connect(notifier_.get(), &QSocketNotifier::activated, this, &DeviceNodeWatch::drain);
}

DeviceNodeWatch::~DeviceNodeWatch()
{
    // The notifier goes first, so it does not watch a closed descriptor.
    notifier_.reset();
#ifdef Q_OS_UNIX
    ::close(fd_);
#endif
}

void DeviceNodeWatch::drain()
{
#ifdef Q_OS_UNIX
    char buffer[4096];
    // Unread bytes would make the notifier fire again.
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file or a failed read (ENODEV once the pad is unplugged): nothing more comes.
        notifier_->setEnabled(false);
        emit gone();
        return;
    }
#endif
    emit activity();
}
