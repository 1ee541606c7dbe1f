#pragma once
// What the factory tools that drive one board share: sending to the board past the station's
// holds (never while the emergency stop holds the boards, so nothing a tool does undoes a stop),
// the one long action a tool runs at a time, and waiting for one packet through a one-shot
// callback on the connection, so the station's own loop keeps running meanwhile.
#include "HC_Core/async_tools.h"
#include "HC_Core/enums/packet_value.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

class CommConnection;

namespace tool_link {

// Thrown out of a tool's action once it was cancelled; the action ends quietly.
struct Cancelled {};

// A wait or register access that got no answer; its console line was written already.
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends with the override flag and pushes it out of the send queue at once. False (and nothing
// sent) without a connection or while the emergency stop holds the boards.
bool send(CommConnection *connection, int device_id, int packet_id, const PacketValue &value);
// The same for a setting that moves nothing (no MODE, no motion demand): it also goes while the
// emergency stop holds the boards, so a tool can put back what it changed.
bool send_setting(CommConnection *connection, int device_id, int packet_id, const PacketValue &value);

// The first packet (device, packet) that `accept` takes within the time-out, or nothing (time-out
// or the connection went). Throws Cancelled once the token is cancelled.
using Accept = std::function<bool(const PacketValue &)>;
QCoro::Task<std::optional<PacketValue>> next_packet(QPointer<CommConnection> connection, int device_id,
                                                    int packet_id, std::chrono::milliseconds timeout,
                                                    hc::CancellationToken token, Accept accept = {});

// Sleeps; throws Cancelled when the token is cancelled first.
QCoro::Task<> pause(std::chrono::milliseconds duration, hc::CancellationToken token);

// The tool's one long action: starting a new one cancels the one before.
class RunningTask {
public:
    struct Run {
        hc::CancellationToken token;
        quint64 id = 0;
    };
    // A fresh token for a new action (the previous one cancelled).
    Run start();
    void cancel();
    bool active() const { return active_; }
    // The action `id` is over (a later action keeps its mark).
    void finished(quint64 id);

private:
    hc::CancellationToken token_;
    quint64 id_ = 0;
    bool active_ = false;
};

// Packet values as whole numbers; nothing when one is not finite.
std::optional<std::vector<int>> whole_numbers(const PacketValue &value);

} // namespace tool_link
