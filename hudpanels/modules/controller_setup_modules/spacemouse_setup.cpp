/*
 * Ties the shared controller card to the 3D mouse by giving it a function that gets the front end
 * and a part that edits it.
 */
#include "hudpanels/modules/controller_setup_modules/spacemouse_setup.h"

#include "controllers/spacemouse_v4.h"
#include "hudpanels/modules/controller_setup_modules/controller_front_ends.h"

SpacemouseSetup::SpacemouseSetup(QObject *parent) : HandControllerCard([](bool make) -> HCController * { return controller_front_ends::spacemouse(make); }, parent) {}

ExpandedControllerSetup *SpacemouseSetup::make_part() { return new ExpandedSpacemouseSetup(controller(), this); }
