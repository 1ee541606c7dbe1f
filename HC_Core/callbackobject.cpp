/*
 * Keeps the record of one packet sent with a callback and tells its owner when the answer is
 * overdue.
 */
#include "HC_Core/callbackobject.h"

CallbackObject::CallbackObject(PacketConnection *connection, int device_id, int packet_id, std::shared_ptr<const commconnection_methods::SendCallback> callback,
                               PacketValue sent_data, double timeout, TimeoutCallback timeout_callback,
                               int retry_counter, Clock::time_point time)
    : connection(connection), device_id(device_id), packet_id(packet_id), callback(std::move(callback)),
      sent_data(std::move(sent_data)), timeout(timeout), timeout_callback(std::move(timeout_callback)),
      retry_counter(retry_counter), time(time)
{
}

// With a time-out of 0.5 s, a record made at 10.0 s is still waiting at 10.5 s and expires just
// after. Nothing marks it as expired, so a further call runs the callback again.
bool CallbackObject::check_and_run_timeout_callback(Clock::time_point now) const
{
    const auto deadline = time + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    if (now <= deadline)
        return false;
    if (timeout_callback)
        timeout_callback();
    return true;
}
