#pragma once
// The keyboard's front end: the keys of KeyboardController through mappings of their own, one
// current mapping at a time (SingleMappingController).
#include "controllers/keyboard_controller.h"
#include "controllers/single_mapping_controller.h"

#include <memory>

class HCKeyboard : public SingleMappingController {
    Q_OBJECT
public:
    static inline const char *const SETTINGS_FILE = "keyboard_settings.json";
    static inline const char *const DEFAULTS_FILE = "defaults_keyboard.json";

    // The program's keyboard: the last one made, while it lives.
    static HCKeyboard *instance();

    // Without a hook or focus source the station's own (the event filter on the application and
    // its windows' focus) are made.
    explicit HCKeyboard(std::unique_ptr<KeyboardHook> hook = {}, std::unique_ptr<KeyboardFocus> focus = {},
                        QObject *parent = nullptr);
    ~HCKeyboard() override;

    KeyboardController *keys() const;

    // Every input mapping with a demand goes to the first arm (left as loaded without one);
    // entry 0 is current.
    void load_default_mappings() override;
};
