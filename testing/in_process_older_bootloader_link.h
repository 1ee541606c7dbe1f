#pragma once
// The in-process link to the simulated bootloader as the older command layer wants it (the
// factory board-identity tool's layer): always connected, raw writes going to the bus.
#include "in_process_bootloader_link.h"

#include "HC_Core/update/bootloader/async_bootloader_commconnection.h"

class InProcessOlderBootloaderLink final : public async_bootloader::OlderBootloaderLink {
public:
    explicit InProcessOlderBootloaderLink(InProcessBootloaderLink &link) : link_(link) {}
    void clear_bytes() override { link_.clear_bytes(); }
    int send_bytes(const QByteArray &bytes) override { return link_.send_bytes(bytes); }
    QByteArray read_bytes(int count) override { return link_.read_bytes(count); }
    hc::CallbackToken add_arrival_callback(std::function<void()> cb) override { return link_.add_arrival_callback(std::move(cb)); }
    void remove_arrival_callback(hc::CallbackToken token) override { link_.remove_arrival_callback(token); }
    bool connected() const override { return true; }
    void clear_send_queue() override {}
    int send_raw(const QByteArray &bytes) override { return link_.send_bytes(bytes) ? int(bytes.size()) : -1; }
    void close() override {}
    // The same wire as the live client's link: both take one exchange lock.
    const void *wire() const override { return link_.wire(); }

private:
    InProcessBootloaderLink &link_;
};
