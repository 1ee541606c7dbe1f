#pragma once
// Registers the controllers menu's cards under the class names its tabs ask for.
void register_controller_setup_panels();
