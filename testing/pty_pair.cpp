/*
 * Opens a pseudo-terminal pair and moves bytes through its master end, the device's side. The
 * slave end is held open until destruction, so the master sees no hang-up when the port's user
 * closes it. After unplug() or a failed open, reads return empty.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[256] = {};
    termios tio{};
    // Without raw mode the terminal would echo the device's bytes back and translate line ends.
    cfmakeraw(&tio);
    if (openpty(&master_fd_, &slave_fd_, name, &tio, nullptr) != 0) {
        master_fd_ = slave_fd_ = -1;
        return;
    }
    slave_name_ = name;
    fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    unplug();
    if (slave_fd_ >= 0)
        ::close(slave_fd_);
}

void PtyPair::unplug()
{
    if (master_fd_ >= 0)
        ::close(master_fd_);
    master_fd_ = -1;
}

std::string PtyPair::read_device(int timeout_ms, size_t max)
{
    std::string out;
    if (master_fd_ < 0)
        return out;
    pollfd p{master_fd_, POLLIN, 0};
    int wait = timeout_ms;
    while (out.size() < max && ::poll(&p, 1, wait) > 0) {
        char buf[4096];
        const ssize_t n = ::read(master_fd_, buf, std::min(sizeof buf, max - out.size()));
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
        wait = 20; // gather the rest of a burst, then return
    }
    return out;
}

bool PtyPair::write_device(const std::string &bytes)
{
    size_t done = 0;
    while (master_fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(master_fd_, bytes.data() + done, bytes.size() - done);
        // When the non-blocking master is full, this waits up to a second for room and resumes at
        // `done`; on false, part may already be written.
        if (n < 0) {
            pollfd p{master_fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            continue;
        }
        done += size_t(n);
    }
    return done == bytes.size();
}
