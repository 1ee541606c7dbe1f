#include "HC_Core/sending_switch.h"

namespace sending_switch {
namespace {

struct Owner {
    std::function<bool()> get;
    std::function<void(bool)> set;
    std::function<void()> changed;
};

Owner &owner()
{
    static Owner o;
    return o;
}

bool &plain_flag()
{
    static bool flag = false;
    return flag;
}

HoldSwitch &hold_switch()
{
    static HoldSwitch holds([](bool) {
        if (owner().changed)
            owner().changed();
    });
    return holds;
}

} // namespace

void install(std::function<bool()> get, std::function<void(bool)> set, std::function<void()> changed)
{
    owner() = {std::move(get), std::move(set), std::move(changed)};
}

void uninstall() { owner() = {}; }

void install_plain(bool on)
{
    plain_flag() = on;
    install([] { return plain_flag(); }, [](bool v) { plain_flag() = v; });
}

bool installed() { return bool(owner().get); }

bool enabled() { return owner().get && owner().get() && !hold_switch().held(); }

void set_enabled(bool on)
{
    if (owner().set)
        owner().set(on);
}

HoldSwitch::Hold hold(std::string holder) { return hold_switch().take(std::move(holder)); }

const HoldSwitch &holds() { return hold_switch(); }

bool emergency_stop_holds()
{
    for (const std::string &holder : hold_switch().holders())
        if (holder == EMERGENCY_STOP_HOLDER)
            return true;
    return false;
}

} // namespace sending_switch
