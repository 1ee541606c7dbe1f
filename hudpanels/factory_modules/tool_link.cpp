/*
 * Both senders hand a packet to the connection, have the manager empty that connection's queue,
 * and report success when the connection answered 1. next_packet() and pause() are coroutines that
 * turn a cancelled token into a thrown Cancelled. RunningTask supplies such tokens and numbers its
 * runs, so the late end of an old run cannot clear the mark of a newer one.
 */
#include "hudpanels/factory_modules/tool_link.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/timer_sleep.h"

#include <cmath>

namespace tool_link {

bool send(CommConnection *connection, int device_id, int packet_id, const PacketValue &value)
{
    if (!connection || sending_switch::emergency_stop_holds())
        return false;
    const bool sent = connection->send(device_id, packet_id, value, false, false, /*override=*/true) == 1;
    if (ConnectionManager *manager = ConnectionManager::instance())
        manager->send_queued_packets(connection);
    return sent;
}

bool send_setting(CommConnection *connection, int device_id, int packet_id, const PacketValue &value)
{
    // Refuses MODE at any time, and a motion demand while the stop holds; other settings pass.
    if (!connection || packet_id == static_cast<int>(PacketID::MODE) ||
        (sending_switch::emergency_stop_holds() && sending_switch::is_motion_demand(packet_id, value)))
        return false;
    const bool sent = connection->send(device_id, packet_id, value, false, false, /*override=*/true) == 1;
    if (ConnectionManager *manager = ConnectionManager::instance())
        manager->send_queued_packets(connection);
    return sent;
}

QCoro::Task<std::optional<PacketValue>> next_packet(QPointer<CommConnection> connection, int device_id,
                                                    int packet_id, std::chrono::milliseconds timeout,
                                                    hc::CancellationToken token, Accept accept)
{
    if (token.cancelled())
        throw Cancelled{};
    if (!connection)
        co_return std::nullopt;
    hc::OneShotWaiter<PacketValue> waiter;
    // The callback holds its own copy of the waiter, and a packet that `accept` turns down leaves
    // the wait going.
    const hc::CallbackToken callback = connection->add_packet_callback(
        device_id, packet_id, [waiter, accept](int, int, const PacketValue &data) mutable {
            if (!accept || accept(data))
                waiter.set(data);
        });
    auto waiting = waiter.wait(timeout, token);
    std::optional<PacketValue> got = co_await waiting;
    // The connection may have been deleted during the wait, so it is tested again. The callback is
    // removed before the throw below, so a cancelled wait leaves none behind.
    if (connection)
        connection->remove_packet_callback(device_id, packet_id, callback);
    if (token.cancelled())
        throw Cancelled{};
    co_return got;
}

QCoro::Task<> pause(std::chrono::milliseconds duration, hc::CancellationToken token)
{
    // A named awaiter and result: g++ 12 mishandles temporaries awaited inside a condition.
    hc::TimerSleep sleep(duration, token);
    const bool slept = co_await sleep;
    if (!slept)
        throw Cancelled{};
}

RunningTask::Run RunningTask::start()
{
    token_.cancel();
    token_ = hc::CancellationToken();
    active_ = true;
    return {token_, ++id_};
}

void RunningTask::cancel()
{
    token_.cancel();
    active_ = false;
}

void RunningTask::finished(quint64 id)
{
    // If run 1 ends after start() has made run 2, finished(1) meets id_ 2 and the task stays
    // active.
    if (id == id_)
        active_ = false;
}

std::optional<std::vector<int>> whole_numbers(const PacketValue &value)
{
    // An empty value gives an empty list, which is not the same as the empty optional for a
    // non-finite number.
    std::vector<int> out;
    for (double v : value.to_doubles()) {
        if (!std::isfinite(v))
            return std::nullopt;
        // Cuts towards zero: 3.9 gives 3 and -3.9 gives -3.
        out.push_back(int(v));
    }
    return out;
}

} // namespace tool_link
