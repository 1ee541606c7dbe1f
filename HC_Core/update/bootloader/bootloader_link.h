#pragma once
// What the bootloader client needs of a link: forget what came, write raw bytes past any packet
// scheduling, take up to n of the bytes that came. Arrivals are announced so that a wait for a
// reply wakes when it comes instead of polling.
#include "HC_Core/async_tools.h"

#include <QByteArray>

#include <functional>
#include <memory>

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

    // What the bytes really travel on: links made on one connection (by different clients, or
    // the live and the older layer) name the same wire, so they share one exchange lock.
    virtual const void *wire() const { return this; }
};

// One bootloader exchange at a time per wire. A command's frames and replies belong together: a
// second command written in between (a version query from another panel) would take the first
// one's ACK or data for its own. Every command holds its wire's lock from its first byte to its
// last reply; the lock lives while any client of that wire holds it.
std::shared_ptr<hc::AsyncLock> bootloader_exchange_lock(const void *wire);
