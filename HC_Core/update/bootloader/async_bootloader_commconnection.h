#pragma once
// The older bootloader layer's byte layer, on the event loop: it writes a command's bytes on a
// link it first empties (received bytes and queued packets alike), and gathers replies against a
// 3 s deadline, keeping bytes beyond what a read asked for for the next read. Its waits wake when
// bytes arrive. Used by the factory board-identity tool.
#include "HC_Core/update/bootloader/bootloader_clock.h"
#include "HC_Core/update/bootloader/bootloader_commconnection.h"
#include "HC_Core/update/bootloader/bootloader_link.h"

#include <QCoro/QCoroTask>

class CommConnection;

namespace async_bootloader {

// What the older layer needs of a link, beyond the live client's calls.
class OlderBootloaderLink : public BootloaderLink {
public:
    virtual bool connected() const = 0;
    // Forgets the packets waiting to be sent.
    virtual void clear_send_queue() = 0;
    // The number of bytes written, or -1.
    virtual int send_raw(const QByteArray &bytes) = 0;
    virtual void close() = 0;
};

// A product's CommConnection as such a link.
class CommConnectionOlderLink final : public OlderBootloaderLink {
public:
    explicit CommConnectionOlderLink(CommConnection &connection);
    ~CommConnectionOlderLink() override;
    void clear_bytes() override;
    int send_bytes(const QByteArray &bytes) override;
    QByteArray read_bytes(int count) override;
    hc::CallbackToken add_arrival_callback(std::function<void()> callback) override;
    void remove_arrival_callback(hc::CallbackToken token) override;
    bool connected() const override;
    void clear_send_queue() override;
    int send_raw(const QByteArray &bytes) override;
    void close() override;
    const void *wire() const override { return &connection_; }

    CommConnection &connection() const { return connection_; }

private:
    CommConnection &connection_;
};

class BootloaderCommconnection {
public:
    using Seconds = BootloaderClock::Seconds;
    static constexpr Seconds RECEIVE_DEADLINE{3.0};

    // `link` is kept, not owned.
    explicit BootloaderCommconnection(OlderBootloaderLink &link, BootloaderClock &clock = steady_bootloader_clock());
    ~BootloaderCommconnection();
    BootloaderCommconnection(const BootloaderCommconnection &) = delete;
    BootloaderCommconnection &operator=(const BootloaderCommconnection &) = delete;

    // Nothing is sent (and nothing raised) while the link is not connected; a refused write closes
    // the link and raises BootloaderCommconnectionException.
    void send_data(const QByteArray &bytes);
    // Exactly `size` bytes, or BootloaderCommconnectionException "read timeout".
    QCoro::Task<QByteArray> receive_data(int size);

    OlderBootloaderLink &link() const { return *link_; }
    void set_link(OlderBootloaderLink &link);
    qsizetype surplus() const { return surplus_.size(); }

private:
    OlderBootloaderLink *link_;
    BootloaderClock &clock_;
    hc::AsyncEvent arrived_;
    hc::CallbackToken arrival_token_ = 0;
    QByteArray surplus_;
};

} // namespace async_bootloader
