#pragma once
// The factory tab's tools: register_panels registers every factory panel of this folder with the
// menus' panel registry, and installs the hook that the factory tab runs when it is built, which
// loads the calibration tools (the iC-MU panel only when its calibration bridge loads from the
// program's icmu folder).
#include <QString>

namespace hudpanels_factory_modules {

void register_panels(const QString &program_folder);

} // namespace hudpanels_factory_modules
