#pragma once
// The 3D mouse's front end: the puck's axes and buttons (PYSpacemouseController) through mappings
// of their own, one current mapping at a time (SingleMappingController).
#include "controllers/single_mapping_controller.h"
#include "controllers/spacemouse.h"

#include <memory>
#include <vector>

class SpacemouseV4 : public SingleMappingController {
    Q_OBJECT
public:
    static inline const char *const SETTINGS_FILE = "spacemouse_v4_settings.json";
    static inline const char *const DEFAULTS_FILE = "defaults_spacemouse.json";

    // Every live 3D-mouse front end; the program uses the first.
    static const std::vector<SpacemouseV4 *> &instances();

    // Without a reader the HID reader is made. The loop starts on the event loop.
    explicit SpacemouseV4(std::unique_ptr<SpacemouseReader> reader = {}, QObject *parent = nullptr);
    ~SpacemouseV4() override;

    PYSpacemouseController *device() const;

    // Entry 0 drives the first-line arm, the others the second-line arm. With an arm, entry 1 is
    // current when the first arm is a seven-function second-line arm, else entry 0; with none,
    // no mapping is.
    void load_default_mappings() override;
};
