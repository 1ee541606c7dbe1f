#include "HC_Core/sending_switch.h"

namespace sending_switch {
namespace {
bool plain_flag = false;
std::function<bool()> getter;
std::function<void(bool)> setter;
} // namespace

void install(std::function<bool()> get, std::function<void(bool)> set)
{
    getter = std::move(get);
    setter = std::move(set);
}

void uninstall()
{
    getter = {};
    setter = {};
    plain_flag = false;
}

bool enabled() { return getter ? getter() : plain_flag; }

void set_enabled(bool on)
{
    if (getter) {
        if (setter)
            setter(on);
        return;
    }
    plain_flag = on;
}

} // namespace sending_switch
