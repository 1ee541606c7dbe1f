#pragma once
// The station-wide sending switch, the one every sender reads: packets, heartbeats, control
// tasks and the connection manager's loop run only while it is on; sends with the override flag
// pass regardless.
//
// It is on only while all three hold:
//  - an owner is installed (the shell's GlobalSettings; tools and tests without the shell install
//    a plain flag), so a process that set nothing up sends nothing;
//  - the owner's run flag is on (the connection manager switches it on once the station is
//    loaded, off at shutdown);
//  - nobody holds it off. The emergency stop, firmware updates and factory tools each take a hold
//    of their own; one of them ending never lets sending resume while another still holds it.
//
// The core does not depend on the shell: the owner installs itself through these functions.
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/hold_switch.h"

#include <functional>
#include <string>

namespace sending_switch {

// get reads the owner's run flag, set writes it; changed (optional) is told whenever enabled()
// may have changed because of a hold.
void install(std::function<bool()> get, std::function<void(bool)> set, std::function<void()> changed = {});
// No owner: sending is off until one is installed. Holds stay with their holders.
void uninstall();
// A plain flag as the owner, starting at `on`, for programs and tests that run without the
// shell's settings.
void install_plain(bool on);
bool installed();

bool enabled();
// The owner's run flag; nothing without an owner.
void set_enabled(bool on);

// Holds sending off until the hold is released (or destroyed). `holder` names the owner.
[[nodiscard]] HoldSwitch::Hold hold(std::string holder);
const HoldSwitch &holds();

// The emergency stop's name as a holder (of the demand hold). Tools that send with the override
// flag send nothing while it holds, so nothing they do can take a board out of the stop.
inline constexpr const char *EMERGENCY_STOP_HOLDER = "emergency stop";
bool emergency_stop_holds();

// The demand hold: the emergency stop holds what makes an arm move, not the reading of arms.
// While anyone holds it, a motion demand (a velocity, position, open-loop, current or Cartesian
// demand, or a MODE into anything but STANDBY or DISABLED) leaves only with the override flag;
// requests, heartbeats and settings go on, so the operator still sees what the arms do.
[[nodiscard]] HoldSwitch::Hold hold_demands(std::string holder);
const HoldSwitch &demand_holds();
bool is_motion_demand(int packet_id, const PacketValue &value);
// Whether a frame may leave now: override frames always, others while sending is enabled and,
// for motion demands, while nobody holds demands.
bool may_send(int packet_id, const PacketValue &value, bool override);

} // namespace sending_switch
