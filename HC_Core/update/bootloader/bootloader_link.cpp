#include "HC_Core/update/bootloader/bootloader_link.h"

#include <map>

std::shared_ptr<hc::AsyncLock> bootloader_exchange_lock(const void *wire)
{
    // Everything runs on the event loop's thread; entries of wires nobody uses any more are
    // dropped as they are met.
    static std::map<const void *, std::weak_ptr<hc::AsyncLock>> locks;
    for (auto it = locks.begin(); it != locks.end();)
        it = it->second.expired() ? locks.erase(it) : std::next(it);
    auto &slot = locks[wire];
    if (auto lock = slot.lock())
        return lock;
    auto lock = std::make_shared<hc::AsyncLock>();
    slot = lock;
    return lock;
}
