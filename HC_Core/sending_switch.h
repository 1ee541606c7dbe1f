#pragma once
// The station-wide sending switch as the device link sees it. The shell's GlobalSettings owns the
// switch (connections_enabled) and installs itself here; the link only reads and writes it through
// these functions, so the core does not depend on the shell. Until something is installed the
// switch is a plain flag that starts off.
#include <functional>

namespace sending_switch {

// get reads the switch, set writes it; an empty set makes writes do nothing.
void install(std::function<bool()> get, std::function<void(bool)> set);
// Back to the plain flag (off).
void uninstall();

bool enabled();
void set_enabled(bool on);

} // namespace sending_switch
