/*
 * Both ways of driving the simulated bus share one intake, take(), which filters by parity, counts
 * traffic and returns the bus's answers. Unpaced, a socket notifier calls on_readable() in the Qt
 * event loop, and timers send the late answers. Paced, a thread loops in run_paced(), holding the
 * mutex around the intake and the counters but not while it sleeps or writes. Both read the line
 * settings anew for each chunk, so a changed baud rate counts from the next read.
 */
#include "pty_bootloader_device.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <string>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

int baud_of(speed_t speed)
{
    switch (speed) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
    }
}

} // namespace

std::chrono::nanoseconds PtyLine::byte_time() const
{
    if (baudrate <= 0)
        return {};
    // Widened before multiplying, since 10 bits times 1'000'000'000 overflows an int. At 115200
    // baud and 10 bits a byte takes 86805 ns, the fraction dropped.
    return std::chrono::nanoseconds(std::int64_t(bits_per_byte) * 1'000'000'000 / baudrate);
}

PtyLine pty_line(int fd, char parity)
{
    PtyLine line;
    termios tio{};
    // On failure the defaults stay: their baud rate of 0, like that of an unlisted speed, makes
    // byte_time() zero.
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0)
        return line;
    line.baudrate = baud_of(cfgetospeed(&tio));
    line.parity = parity == 'E' || parity == 'O';
    line.odd = parity == 'O';
    int data_bits = 8;
    switch (tio.c_cflag & CSIZE) {
    case CS5: data_bits = 5; break;
    case CS6: data_bits = 6; break;
    case CS7: data_bits = 7; break;
    default: break;
    }
    // With 8 data bits, even parity and one stop bit this is 1 + 8 + 1 + 1 = 11.
    line.bits_per_byte = 1 + data_bits + (line.parity ? 1 : 0) + ((tio.c_cflag & CSTOPB) ? 2 : 1);
    return line;
}

PtyBootloaderDevice::PtyBootloaderDevice(SimulatedBootloaderBus &bus, PtyPair &pty, Options options)
    : bus_(bus), pty_(pty), options_(options)
{
    if (options_.paced) {
        thread_ = std::thread([this] { run_paced(); });
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pty.device_fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { on_readable(); });
}

PtyBootloaderDevice::~PtyBootloaderDevice()
{
    // The paced thread looks at the flag only between chunks, so answers to a chunk already taken
    // are still sent before the join returns.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::vector<SimulatedBootloaderBus::Reply> PtyBootloaderDevice::take(const QByteArray &bytes, const PtyLine &line,
                                                                     Clock::time_point now)
{
    if (options_.check_parity) {
        // The bootloader listens with even parity, the boards' applications with none.
        const bool even_wanted = bus_.link_board().in_bootloader;
        // The board's state before this chunk decides for all of it. Odd parity fails in either
        // state, and dropped bytes change only parity_errors.
        const bool matches = even_wanted ? (line.parity && !line.odd) : !line.parity;
        if (!matches) {
            parity_errors += int(bytes.size());
            return {};
        }
    }
    if (bytes_in == 0)
        first_in = now;
    bytes_in += bytes.size();
    wire_time += bytes.size() * line.byte_time();
    received += bytes;
    return bus_.receive(bytes);
}

PtyLine PtyBootloaderDevice::line() const
{
    return pty_line(pty_.line_fd(), options_.parity ? options_.parity() : 'N');
}

void PtyBootloaderDevice::on_readable()
{
    char buf[4096];
    const ssize_t n = ::read(pty_.device_fd(), buf, sizeof buf);
    if (n <= 0) {
        // The port side is closed: nothing more will come until it opens again.
        return;
    }
    for (const auto &reply : take(QByteArray(buf, qsizetype(n)), line(), Clock::now())) {
        const std::string out = reply.bytes.toStdString();
        bytes_out += qsizetype(out.size());
        last_out = Clock::now() + reply.delay;
        if (reply.delay <= SimulatedBootloaderBus::Duration::zero()) {
            pty_.write_device(out);
            continue;
        }
        // Rounded up, so 300 µs becomes 1 ms and not 0. With `this` as context, answers still
        // waiting are dropped when the device is destroyed.
        QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(reply.delay), this,
                           [this, out] { pty_.write_device(out); });
    }
}

void PtyBootloaderDevice::run_paced()
{
    // When the line is next free each way.
    Clock::time_point rx_free{};
    Clock::time_point tx_free{};
    while (!stop_) {
        pollfd p{pty_.device_fd(), POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
            continue;
        char buf[4096];
        const ssize_t n = ::read(pty_.device_fd(), buf, sizeof buf);
        if (n <= 0)
            continue;
        const auto now = Clock::now();
        const PtyLine current = line();
        const auto byte_time = current.byte_time();
        std::vector<SimulatedBootloaderBus::Reply> replies;
        {
            std::lock_guard lock(mutex_);
            replies = take(QByteArray(buf, qsizetype(n)), current, now);
        }
        // The bytes were written at about `now` and take their wire time to come in.
        rx_free = std::max(now, rx_free) + n * byte_time;
        for (const auto &reply : replies) {
            // An answer starts once the request is in and the previous answer is out. At 9600 baud
            // and 10 bits a byte, a 10-byte request and a 2-byte answer delayed by 1 ms give 10.4
            // + 1 + 2.1 = 13.5 ms after the read.
            const auto due = std::max(rx_free, tx_free) + std::chrono::duration_cast<Clock::duration>(reply.delay) +
                             reply.bytes.size() * byte_time;
            std::this_thread::sleep_until(due);
            pty_.write_device(reply.bytes.toStdString());
            tx_free = due;
            std::lock_guard lock(mutex_);
            bytes_out += reply.bytes.size();
            wire_time += reply.bytes.size() * byte_time;
            last_out = due;
        }
    }
}
