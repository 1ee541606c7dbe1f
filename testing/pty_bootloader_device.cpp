#include "pty_bootloader_device.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <string>

#include <unistd.h>

PtyBootloaderDevice::PtyBootloaderDevice(SimulatedBootloaderBus &bus, PtyPair &pty)
    : bus_(bus), pty_(pty), notifier_(std::make_unique<QSocketNotifier>(pty.device_fd(), QSocketNotifier::Read))
{
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { on_readable(); });
}

PtyBootloaderDevice::~PtyBootloaderDevice() = default;

void PtyBootloaderDevice::on_readable()
{
    char buf[4096];
    const ssize_t n = ::read(pty_.device_fd(), buf, sizeof buf);
    if (n <= 0) {
        // The port side is closed: nothing more will come until it opens again.
        return;
    }
    const QByteArray bytes(buf, qsizetype(n));
    received += bytes;
    for (const auto &reply : bus_.receive(bytes)) {
        const std::string out = reply.bytes.toStdString();
        if (reply.delay <= SimulatedBootloaderBus::Duration::zero()) {
            pty_.write_device(out);
            continue;
        }
        QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(reply.delay), this,
                           [this, out] { pty_.write_device(out); });
    }
}
