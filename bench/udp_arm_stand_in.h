#pragma once
// An arm on UDP, for benchmarks that measure what reaches the arm: a thread with its own socket on
// 127.0.0.1 notes when each VELOCITY frame for one joint arrives (its own clock, not the event
// loop's), and answers every REQUEST as a board would, except those of one board that never
// answers (a board missing from the arm), which keeps every half-duplex batch that asks it waiting
// for its whole time-out.
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/zvl_packet_functions.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

class UdpArmStandIn {
public:
    using Clock = std::chrono::steady_clock;

    UdpArmStandIn(int watched_device, int silent_device) : watched_(watched_device), silent_(silent_device)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        timeval wait{0, 50000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        thread_ = std::thread([this] { run(); });
    }
    ~UdpArmStandIn()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    quint16 port() const { return port_; }

    // Forgets what arrived so far: what follows is measured.
    void begin_measure()
    {
        const std::lock_guard lock(mutex_);
        arrivals_.clear();
    }
    std::vector<Clock::time_point> arrivals() const
    {
        const std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    void run()
    {
        char buffer[4096];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n <= 0)
                continue;
            const auto now = Clock::now();
            QByteArray reply;
            for (const QByteArray &frame : zvl_protocol::packet_splitter(QByteArrayView(buffer, n)).frames) {
                const auto p = zvl_packet_functions::parse_zvl_packet(frame);
                if (p.packet_id == int(PacketID::VELOCITY) && p.device_id == watched_) {
                    const std::lock_guard lock(mutex_);
                    arrivals_.push_back(now);
                } else if (p.packet_id == int(PacketID::REQUEST) && p.device_id != silent_) {
                    for (const char id : p.payload) {
                        const int packet = quint8(id);
                        try {
                            const PacketValue value = packet == int(PacketID::MODE) ? PacketValue::ints({0})
                                                                                    : PacketValue::floats({1.0f});
                            reply += zvl_protocol::encode_packet(p.device_id, packet,
                                                                 zvl_packet_values::encode_value(packet, value));
                        } catch (const std::exception &) {
                            // A packet that holds no number: not answered.
                        }
                    }
                }
            }
            if (!reply.isEmpty())
                ::sendto(fd_, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }

    const int watched_;
    const int silent_;
    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
    std::thread thread_;
};
