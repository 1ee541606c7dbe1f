#pragma once
// The keys the keyboard controller accepts: (scan code, key name as the hook reports it, display
// name). Keypad keys share their scan codes with the arrows and are told apart by the key name
// (a digit with Num Lock on, an arrow name with it off); the main-row and keypad minus are two
// keys both displayed "-".
#include <QString>

#include <vector>

namespace keyboard_keys {

struct Key {
    int scan_code;
    QString name;
    QString display;
};

// Every accepted key, in the order the controller lists its buttons.
const std::vector<Key> &accepted_keys();

} // namespace keyboard_keys
