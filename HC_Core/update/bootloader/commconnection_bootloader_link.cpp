/*
 * Forwards the bootloader's raw byte calls and callback registration unchanged to the wrapped
 * connection, which it only refers to and so must not outlive.
 */
#include "HC_Core/update/bootloader/commconnection_bootloader_link.h"

#include "HC_Core/commconnection.h"

void CommConnectionBootloaderLink::clear_bytes() { connection_.clear_bytes(); }

int CommConnectionBootloaderLink::send_bytes(const QByteArray &bytes) { return connection_.send_bytes(bytes); }

QByteArray CommConnectionBootloaderLink::read_bytes(int count) { return connection_.read_bytes(count); }

hc::CallbackToken CommConnectionBootloaderLink::add_arrival_callback(std::function<void()> callback)
{
    // The arrived bytes are dropped here: the callback only signals, and its receiver fetches data
    // through read_bytes.
    return connection_.add_byte_callback([callback = std::move(callback)](const QByteArray &) { callback(); });
}

void CommConnectionBootloaderLink::remove_arrival_callback(hc::CallbackToken token)
{
    connection_.remove_byte_callback(token);
}
