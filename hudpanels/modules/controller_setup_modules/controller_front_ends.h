#pragma once
// The program's hand-controller front ends as the cards find them: the one that exists, or, when
// none does yet, one made now with its default mappings and the operator's file, kept by the
// application object for the rest of the run.
class GamepadV4;
class SpacemouseV4;
class HCKeyboard;

namespace controller_front_ends {
// With make false: the existing front end, or nothing.
GamepadV4 *gamepad(bool make);
SpacemouseV4 *spacemouse(bool make);
HCKeyboard *keyboard(bool make);
} // namespace controller_front_ends
