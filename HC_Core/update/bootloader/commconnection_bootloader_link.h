#pragma once
// A product's CommConnection as a bootloader link: its raw byte calls, and its byte callbacks as
// the arrival signal.
#include "HC_Core/update/bootloader/bootloader_link.h"

class CommConnection;

class CommConnectionBootloaderLink final : public BootloaderLink {
public:
    explicit CommConnectionBootloaderLink(CommConnection &connection) : connection_(connection) {}
    CommConnectionBootloaderLink(const CommConnectionBootloaderLink &) = delete;
    CommConnectionBootloaderLink &operator=(const CommConnectionBootloaderLink &) = delete;

    void clear_bytes() override;
    int send_bytes(const QByteArray &bytes) override;
    QByteArray read_bytes(int count) override;
    hc::CallbackToken add_arrival_callback(std::function<void()> callback) override;
    void remove_arrival_callback(hc::CallbackToken token) override;
    const void *wire() const override { return &connection_; }

    CommConnection &connection() const { return connection_; }

private:
    CommConnection &connection_;
};
