/*
 * Answers whether a packet may leave, from the owner's flag and two sets of holds. A hold on
 * sending stops everything without the override, a hold on demands only what moves an arm. The
 * state sits in function-local statics, built on first use.
 */
#include "HC_Core/sending_switch.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/demand_packets.h"

#include <algorithm>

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

HoldSwitch &demand_switch()
{
    static HoldSwitch holds;
    return holds;
}

HoldSwitch &hold_switch()
{
    // The owner is looked up at the time of the call, so one installed after the switch was built
    // is told too. Demand holds tell nobody, as enabled() does not depend on them.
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

// get is tested first because calling an empty std::function throws.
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
    // The name is looked for in both switches, so the stop counts whichever hold it took.
    for (const HoldSwitch *holds : {&hold_switch(), &demand_switch()})
        for (const std::string &holder : holds->holders())
            if (holder == EMERGENCY_STOP_HOLDER)
                return true;
    return false;
}

HoldSwitch::Hold hold_demands(std::string holder) { return demand_switch().take(std::move(holder)); }

const HoldSwitch &demand_holds() { return demand_switch(); }

bool is_motion_demand(int packet_id, const PacketValue &value)
{
    if (demand_packets::is_demand(packet_id))
        return true;
    if (packet_id == int(PacketID::MODE)) {
        // STANDBY and DISABLED stop an arm; every other mode lets it be driven.
        const std::vector<double> modes = value.to_doubles();
        // One driving mode in the list is enough to make it a demand; an empty list is none.
        return std::any_of(modes.begin(), modes.end(), [](double m) {
            return m != double(Mode::STANDBY) && m != double(Mode::DISABLED);
        });
    }
    return false;
}

bool may_send(int packet_id, const PacketValue &value, bool override)
{
    // Comes before the switch is read, so override frames pass even without an owner.
    if (override)
        return true;
    return enabled() && !(demand_switch().held() && is_motion_demand(packet_id, value));
}

} // namespace sending_switch
