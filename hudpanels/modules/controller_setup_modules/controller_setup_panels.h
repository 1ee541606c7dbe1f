#pragma once
// Registers the controllers menu's cards under the class names its tabs ask for, and the QML
// types of the controller pictures the gamepad and 3D-mouse cards show.
void register_controller_setup_panels();
