// The emergency stop through the real connection server while one arm's peer floods its link: a
// UDP device streams datagrams without a single frame end from the arm's own address at 7 MB/s.
// The other arm keeps being polled, the stop reaches both arms at once, the release's STANDBY
// frames are the last word, no backlog of requests bursts out when the stream ends, and the
// server gives back what the flood made it hold.
#include "hudpanels/hud_emergency_stop.h"

#include "HC_Core/enums/packets.h"
#include "hudpanels/station_services.h"
#include "link_handle_fixture.h"

#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <sys/socket.h>
#endif

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int MODE = static_cast<int>(PacketID::MODE);
constexpr int REQUEST = static_cast<int>(PacketID::REQUEST);
constexpr int POSITION = static_cast<int>(PacketID::POSITION);

// A UdpDevice that also notes when each frame came.
struct TimedDevice : UdpDevice {
    TimedDevice()
    {
        QObject::disconnect(&socket, &QUdpSocket::readyRead, nullptr, nullptr);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            const std::size_t before = received.size();
            read();
            for (std::size_t i = before; i < received.size(); ++i)
                times.push_back(Clock::now());
        });
    }
    // Arrival times of the frames that match, in order.
    std::vector<Clock::time_point> when(const std::function<bool(const zvl_protocol::ParsedPacket &)> &match) const
    {
        std::vector<Clock::time_point> out;
        for (std::size_t i = 0; i < received.size(); ++i)
            if (match(received[i]))
                out.push_back(times[i]);
        return out;
    }
    std::vector<Clock::time_point> times;
};

bool is_mode(const zvl_protocol::ParsedPacket &p, Mode mode)
{
    return p.device_id == 255 && p.packet_id == MODE && p.payload.size() == 1 &&
           quint8(p.payload[0]) == static_cast<int>(mode);
}

// Datagrams of 1,400 bytes without a zero, 5,000 a second, sent from the device's own socket to
// the station, on a thread of their own until stopped.
class Flood {
public:
    Flood(int fd, const QHostAddress &to, quint16 port) : fd_(fd), to_(to), port_(port) {}
    ~Flood() { stop(); }
    void start()
    {
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    std::uint64_t sent_bytes() const { return sent_; }

private:
    void run()
    {
#ifdef Q_OS_LINUX
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(to_.toIPv4Address());
        const QByteArray datagram(1400, '\x5A');
        auto next = Clock::now();
        // Five datagrams each millisecond, paced against the clock.
        while (running_) {
            for (int i = 0; i < 5; ++i)
                if (::sendto(fd_, datagram.constData(), size_t(datagram.size()), 0,
                             reinterpret_cast<const sockaddr *>(&addr), sizeof addr) > 0)
                    sent_ += std::uint64_t(datagram.size());
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
#endif
    }
    int fd_;
    QHostAddress to_;
    quint16 port_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// Resident memory of a process, in kB.
qint64 resident_kb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').at(0).toLongLong();
    return -1;
}

// The most frames of `times` that fall within any window of that length.
int busiest(const std::vector<Clock::time_point> &times, Clock::duration window)
{
    int most = 0;
    for (std::size_t i = 0, j = 0; i < times.size(); ++i) {
        while (times[i] - times[j] > window)
            ++j;
        most = std::max(most, int(i - j + 1));
    }
    return most;
}

class EmergencyStopUnderFlood : public LinkHandleTest {
protected:
    void SetUp() override { start(true); }
};

TEST_F(EmergencyStopUnderFlood, StopReachesEveryArmAndTheLinkRecovers)
{
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "the flood and the memory figure use Linux sockets and /proc";
#else
    TimedDevice flooded_device, clean_device;
    CommConnection *flooded = udp_handle(flooded_device);
    CommConnection *clean = udp_handle(clean_device);
    FakeProduct flooded_arm(flooded, LinkedProduct::Kind::Arm);
    FakeProduct clean_arm(clean, LinkedProduct::Kind::Arm);
    for (CommConnection *c : {flooded, clean})
        c->add_heartbeat_callback(1, POSITION, [](int, int, const PacketValue &) {}, 10.0);
    const auto requests = [](const TimedDevice &d) {
        return d.when([](const auto &p) { return p.packet_id == REQUEST; });
    };
    // Both polled, and the flooded device knows where the station speaks from.
    ASSERT_TRUE(run_until([&] { return requests(flooded_device).size() >= 3 && requests(clean_device).size() >= 3; },
                          5s));
    run_for(300ms);
    const qint64 memory_before = resident_kb(server->pid());
    ASSERT_GT(memory_before, 0);

    Flood flood(int(flooded_device.socket.socketDescriptor()), flooded_device.peer, flooded_device.peer_port);
    flood.start();
    run_for(1s);
    // The clean arm is still polled at its rate while the other link is flooded.
    const auto flood_start = Clock::now() - 1s;
    const auto clean_polls = requests(clean_device);
    EXPECT_GE(std::count_if(clean_polls.begin(), clean_polls.end(), [&](auto t) { return t > flood_start; }), 5);

    const MainScreenServices services = station_services();
    HUDEmergencyStop estop(services, nullptr);
    const auto pressed = Clock::now();
    estop.enable_estop();
    const auto first_disabled = [&](const TimedDevice &d) {
        const auto t = d.when([](const auto &p) { return is_mode(p, Mode::DISABLED); });
        return t.empty() ? std::optional<Clock::time_point>() : std::optional(t.front());
    };
    ASSERT_TRUE(run_until([&] { return first_disabled(flooded_device) && first_disabled(clean_device); }, 3s))
        << "the stop did not reach both arms";
    EXPECT_LE(*first_disabled(flooded_device) - pressed, 500ms);
    EXPECT_LE(*first_disabled(clean_device) - pressed, 500ms);
    run_for(700ms);

    const auto released = Clock::now();
    estop.disable_estop();
    run_for(HUDEmergencyStop::STANDBY_PERIOD * 3 + 500ms);
    for (const TimedDevice *d : {&flooded_device, &clean_device}) {
        const auto standby = d->when([](const auto &p) { return is_mode(p, Mode::STANDBY); });
        ASSERT_EQ(standby.size(), 3u) << (d == &flooded_device ? "flooded" : "clean");
        EXPECT_GE(standby.front(), released);
        const auto disabled = d->when([](const auto &p) { return is_mode(p, Mode::DISABLED); });
        EXPECT_LT(disabled.back(), standby.front()) << "a DISABLED came after the release's STANDBY";
    }

    const auto flood_end = Clock::now();
    flood.stop();
    EXPECT_GT(flood.sent_bytes(), 7'000'000u); // well over a second of the stream went out
    run_for(1s);
    // No backlog of requests goes out once the stream ends: polling just goes on at its rate.
    std::vector<Clock::time_point> after;
    for (auto t : requests(flooded_device))
        if (t > flood_end)
            after.push_back(t);
    EXPECT_GE(after.size(), 3u) << "polling did not go on";
    EXPECT_LE(busiest(after, 100ms), 3) << "requests came out in a burst";

    const qint64 memory_after = resident_kb(server->pid());
    EXPECT_LE(memory_after, memory_before + memory_before / 10)
        << "server memory " << memory_before << " kB before the flood, " << memory_after << " kB after";
#endif
}

} // namespace
