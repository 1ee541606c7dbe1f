#pragma once
// Boards with a memory that count their flash saves: SAVE [0] moves a board's counter only while
// its MODE is FACTORY, as the boards do. A board may refuse FACTORY or leave its counter stuck,
// and the modes it was put in are recorded.
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "board_memory_connection.h"

#include <vector>

class SavingBoardConnection : public BoardMemoryConnection {
public:
    static constexpr int SAVE = int(PacketID::SAVE);
    static constexpr int MODE = int(PacketID::MODE);
    static constexpr int FACTORY = int(to_int(Mode::FACTORY));

    bool refuse_factory = false;
    bool counter_stuck = false;
    std::vector<int> modes;

    int mode(int device) const
    {
        const PacketValue *v = at(device, MODE);
        return v ? int(v->to_doubles().front()) : -1;
    }
    int saves(int device) const
    {
        const PacketValue *v = at(device, SAVE);
        return v ? int(v->to_doubles().front()) : 0;
    }
    // Every board has a counter, at 0 until it saved.
    QCoro::Task<RequestReply> request(int device_id, int packet_id, double timeout_s, bool override) override
    {
        if (packet_id == SAVE && !at(device_id, SAVE))
            put(device_id, SAVE, PacketValue::ints({0}));
        return BoardMemoryConnection::request(device_id, packet_id, timeout_s, override);
    }
    bool send_packet(int device_id, int packet_id, const PacketValue &data, bool override) override
    {
        // Held sending (an emergency stop) lets only overrides reach the board.
        if (!FakePacketConnection::send_packet(device_id, packet_id, data, override))
            return false;
        if (packet_id == SAVE && mode(device_id) == FACTORY && !counter_stuck)
            put(device_id, SAVE, PacketValue::ints({saves(device_id) + 1}));
        if (packet_id == MODE) {
            modes.push_back(int(data.to_doubles().front()));
            put(device_id, MODE, data);
        }
        return true;
    }
    QCoro::Task<SetReply> set2_checked(int device_id, int packet_id, PacketValue data, double timeout_s) override
    {
        if (on_exchange)
            on_exchange();
        if (packet_id == MODE) {
            const int asked = int(data.to_doubles().front());
            if (refuse_factory && asked == FACTORY)
                co_return SetReply{SetStatus::Mismatch, PacketValue::ints({mode(device_id)})};
            modes.push_back(asked);
        }
        SetReply reply = co_await BoardMemoryConnection::set2_checked(device_id, packet_id, std::move(data), timeout_s);
        co_return reply;
    }
};
