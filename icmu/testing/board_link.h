#pragma once
// The calibration engine's link wired straight to a simulated iC-MU board, on a hand-moved clock:
// every send reaches the board at once, the board's answers wait in an inbox for receive(), and a
// sleep moves the clock and lets the board stream what is due. Runs take milliseconds.
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "icmu/icmu_link.h"
#include "icmu/testing/icmu_chip_board.h"

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace icmu_sim {

class BoardLink : public icmu::IcmuLink {
public:
    struct Stopped {};
    struct Sent {
        int device_id;
        int packet_id;
        PacketValue value;
    };

    explicit BoardLink(int device_id)
        : board(std::make_unique<IcmuChipBoard>(
              device_id, [this](int d, int p, const PacketValue &v) { inbox.push_back(reply(d, p, v)); },
              [this] { return clock; }))
    {
    }

    bool connected() const override { return link_up; }
    bool send(int device_id, int packet_id, const PacketValue &value) override
    {
        if (stop_after_sends && int(sent.size()) >= *stop_after_sends)
            throw Stopped{};
        sent.push_back({device_id, packet_id, value});
        board->packet_received(device_id, packet_id, value);
        return true;
    }
    std::vector<commconnection_methods::TwinPacket> receive() override
    {
        std::vector<commconnection_methods::TwinPacket> out(inbox.begin(), inbox.end());
        inbox.clear();
        return out;
    }
    void sleep(std::chrono::duration<double> duration) override
    {
        check();
        clock += std::chrono::duration_cast<Clock::duration>(duration);
        board->step();
        if (on_sleep)
            std::exchange(on_sleep, {})();
    }
    void check() override
    {
        if (stopped)
            throw Stopped{};
    }
    void print(const std::string &line) override { printed.push_back(line); }
    Clock::time_point now() const override { return clock; }

    // The packets of that id sent so far, in order.
    std::vector<Sent> sent_of(int packet_id) const
    {
        std::vector<Sent> out;
        for (const Sent &s : sent)
            if (s.packet_id == packet_id)
                out.push_back(s);
        return out;
    }

    static commconnection_methods::TwinPacket reply(int device_id, int packet_id, const PacketValue &value)
    {
        // As the station decodes a frame: integer packets give their bytes.
        if (value.is_float() || value.is_float_list())
            return {device_id, packet_id, value};
        PacketValue::Bytes bytes;
        for (double v : value.to_doubles())
            bytes.push_back(uint8_t(int(v) & 0xFF));
        return {device_id, packet_id, PacketValue::bytes(std::move(bytes))};
    }

    Clock::time_point clock{};
    std::unique_ptr<IcmuChipBoard> board;
    std::deque<commconnection_methods::TwinPacket> inbox;
    std::vector<Sent> sent;
    std::vector<std::string> printed;
    bool link_up = true;
    bool stopped = false;
    std::optional<int> stop_after_sends;
    // Runs once, at the next sleep (packets that arrive while the engine waits).
    std::function<void()> on_sleep;
};

} // namespace icmu_sim
