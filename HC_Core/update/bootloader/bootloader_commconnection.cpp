/*
 * Frames go straight to the connection, while a reply is built up from repeated reads in
 * receive_data until it has the length asked for; surplus_ carries the rest over to the next call.
 */
#include "HC_Core/update/bootloader/bootloader_commconnection.h"

namespace nonasync {

void BootloaderCommconnection::send_data(const QByteArray &bytes)
{
    if (!connection_.connected())
        return;
    try {
        connection_.send_raw(bytes);
    } catch (const SyncWriteError &e) {
        connection_.close();
        throw BootloaderCommconnectionException(e.timed_out ? "write timeout"
                                                            : "No connection or connection is disconnected");
    }
}

QByteArray BootloaderCommconnection::receive_data(int size)
{
    if (size <= 0)
        throw BootloaderCommconnectionException("Error Receive Data: size = 0");
    // Emptying surplus_ here means a time-out leaves nothing behind for the next call.
    QByteArray gathered = std::exchange(surplus_, {});
    const auto deadline = now_() + RECEIVE_DEADLINE;
    while (gathered.size() < size && now_() < deadline)
        gathered += connection_.read_raw(size);
    if (gathered.size() < size) {
        // A partial reply is of no use to the next command either.
        throw BootloaderCommconnectionException("read timeout");
    }
    // The tail has to be copied out before truncate drops it.
    surplus_ = gathered.mid(size);
    gathered.truncate(size);
    return gathered;
}

} // namespace nonasync
