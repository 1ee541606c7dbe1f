#pragma once
// The update panels' registration, made once at start-up beside the other panels'.
namespace update_panels {

// Installs the update panels' makers: the firmware update dialog (and the configuration upload)
// for the product setup card and the master-arm box, and the station's own update panel of the
// Tools menu. Until it runs, those say that the update is not part of this station.
void register_makers();

} // namespace update_panels
