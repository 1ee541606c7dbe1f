#pragma once
// What the bootloader client needs of a link: forget what came, write raw bytes past any packet
// scheduling, take up to n of the bytes that came. Arrivals are announced so that a wait for a
// reply wakes when it comes instead of polling.
#include "HC_Core/async_tools.h"

#include <QByteArray>

#include <functional>

class BootloaderLink {
public:
    virtual ~BootloaderLink() = default;
    virtual void clear_bytes() = 0;
    // Returns 1 when handed to the link, 0 when nothing could be written.
    virtual int send_bytes(const QByteArray &bytes) = 0;
    // Up to `count` bytes received so far (possibly none), removed from the link's buffer.
    virtual QByteArray read_bytes(int count) = 0;

    virtual hc::CallbackToken add_arrival_callback(std::function<void()> callback) = 0;
    virtual void remove_arrival_callback(hc::CallbackToken token) = 0;
};
