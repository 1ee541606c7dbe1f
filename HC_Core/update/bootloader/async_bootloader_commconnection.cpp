/*
 * Carries command bytes to a link and gathers the replies, with an adapter that makes a
 * CommConnection usable as such a link. An arrival callback only sets an event; receive_data waits
 * on that event and fetches the bytes itself until it has enough or the deadline passes. Bytes
 * beyond the request stay in surplus_ for the next call, and a change of link drops them.
 */
#include "HC_Core/update/bootloader/async_bootloader_commconnection.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/hc_logging.h"

namespace async_bootloader {

namespace {

auto logger() { return HC_Core::hc_logging::getLogger("Bootloader Connection"); }

} // namespace

CommConnectionOlderLink::CommConnectionOlderLink(CommConnection &connection) : connection_(connection) {}
CommConnectionOlderLink::~CommConnectionOlderLink() = default;
void CommConnectionOlderLink::clear_bytes() { connection_.clear_bytes(); }
int CommConnectionOlderLink::send_bytes(const QByteArray &bytes) { return connection_.send_bytes(bytes); }
QByteArray CommConnectionOlderLink::read_bytes(int count) { return connection_.read_bytes(count); }
hc::CallbackToken CommConnectionOlderLink::add_arrival_callback(std::function<void()> callback)
{
    // The delivered bytes are ignored here: the callback is only a wake-up, and the reader takes
    // the data through read_bytes.
    return connection_.add_byte_callback([callback = std::move(callback)](const QByteArray &) { callback(); });
}
void CommConnectionOlderLink::remove_arrival_callback(hc::CallbackToken token) { connection_.remove_byte_callback(token); }
bool CommConnectionOlderLink::connected() const { return connection_.connected(); }
void CommConnectionOlderLink::clear_send_queue() { connection_.send_queue().clear(); }
int CommConnectionOlderLink::send_raw(const QByteArray &bytes) { return connection_.send_raw(bytes); }
void CommConnectionOlderLink::close() { connection_.close(); }

BootloaderCommconnection::BootloaderCommconnection(OlderBootloaderLink &link, BootloaderClock &clock)
    : link_(&link), clock_(clock)
{
    arrival_token_ = link_->add_arrival_callback([event = arrived_]() mutable { event.set(); });
}

BootloaderCommconnection::~BootloaderCommconnection() { link_->remove_arrival_callback(arrival_token_); }

void BootloaderCommconnection::set_link(OlderBootloaderLink &link)
{
    // The token is valid only on the link that issued it, so it is removed before link_ changes.
    link_->remove_arrival_callback(arrival_token_);
    link_ = &link;
    surplus_.clear();
    arrival_token_ = link_->add_arrival_callback([event = arrived_]() mutable { event.set(); });
}

void BootloaderCommconnection::send_data(const QByteArray &bytes)
{
    if (!link_->connected()) {
        logger()->warn("send_data(): the link is not connected; nothing sent");
        return;
    }
    // Unread bytes left in the link would otherwise be read as the reply to this command.
    link_->clear_bytes();
    link_->clear_send_queue();
    if (link_->send_raw(bytes) < 0) {
        link_->close();
        throw BootloaderCommconnectionException("No connection or connection is disconnected");
    }
}

QCoro::Task<QByteArray> BootloaderCommconnection::receive_data(int size)
{
    if (size <= 0)
        throw BootloaderCommconnectionException("Error Receive Data: size = 0");
    QByteArray gathered = std::exchange(surplus_, {});
    const auto deadline = clock_.after(RECEIVE_DEADLINE);
    for (;;) {
        // Cleared before the read, so an arrival signalled from here on still ends the wait below.
        // Clearing after the read could lose that signal and sleep until the deadline.
        arrived_.clear();
        // Each pass asks for the full size, not the rest: with size 4 and 3 bytes gathered,
        // another 4 may come, leaving 7 - 4 = 3 as surplus.
        gathered += link_->read_bytes(size);
        if (gathered.size() >= size || clock_.now() >= deadline)
            break;
        co_await clock_.wait_until(deadline, arrived_);
    }
    // On a timeout the bytes gathered so far are dropped, including any earlier surplus.
    if (gathered.size() < size)
        throw BootloaderCommconnectionException("read timeout");
    surplus_ = gathered.mid(size);
    gathered.truncate(size);
    co_return gathered;
}

} // namespace async_bootloader
