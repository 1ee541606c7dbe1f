#pragma once
// The simulated bootloader at the far end of a pseudo-terminal: what the code under test writes
// to the port reaches the bus, and the boards' answers come back on the line, each at its delay.
//
// Paced, it behaves like a real line at the baud rate the port was set to: the station's bytes
// take their wire time to arrive (start bit, data bits, parity, stop bits per byte), and so do
// the answers; it then runs on a thread of its own for sub-millisecond timing. Checking parity,
// it drops what comes with the wrong parity for the board on the link: even while it is in its
// bootloader, none while its application runs.
//
// Linux pseudo-terminals keep the baud rate and stop bits a port is set to but drop its parity,
// so the parity the station set is told by the test (from the connection's settings).
#include "pty_pair.h"
#include "simulated_bootloader.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QSocketNotifier;

// The line as the port set it.
struct PtyLine {
    int baudrate = 0;
    int bits_per_byte = 10; // start + data + parity + stop
    bool parity = false;
    bool odd = false;
    std::chrono::nanoseconds byte_time() const;
};
// parity: 'N', 'E' or 'O' as the station set it.
PtyLine pty_line(int fd, char parity = 'N');

class PtyBootloaderDevice : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        bool paced = false;
        bool check_parity = false;
        // The parity the station set on the port ('N', 'E', 'O'); none when not given.
        std::function<char()> parity;
    };

    PtyBootloaderDevice(SimulatedBootloaderBus &bus, PtyPair &pty) : PtyBootloaderDevice(bus, pty, Options{}) {}
    PtyBootloaderDevice(SimulatedBootloaderBus &bus, PtyPair &pty, Options options);
    ~PtyBootloaderDevice() override;

    // Held by the paced thread while it uses the bus; take it to look at the bus meanwhile.
    std::mutex &mutex() { return mutex_; }

    QByteArray received; // every byte that came from the port (with the right parity)
    int parity_errors = 0;
    // The line's traffic: bytes each way, their wire time, and when the first byte came and the
    // last answer went out.
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;
    std::chrono::nanoseconds wire_time{};
    Clock::time_point first_in{};
    Clock::time_point last_out{};

private:
    void on_readable();
    // What came from the port, checked and given to the bus; the answers with their delays.
    std::vector<SimulatedBootloaderBus::Reply> take(const QByteArray &bytes, const PtyLine &line, Clock::time_point now);
    void run_paced();
    PtyLine line() const;

    SimulatedBootloaderBus &bus_;
    PtyPair &pty_;
    Options options_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
