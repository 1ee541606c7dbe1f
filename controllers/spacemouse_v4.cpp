/*
 * Connects the 3D mouse loop to the mappings and to the pictures. The constructor wraps the given
 * reader, or a HID one, in the device side, passes its states on to the pictures and hands it to
 * the base class. Default mappings get their targets first and are then installed, with the
 * current one chosen by the kind of the first arm.
 */
#include "controllers/spacemouse_v4.h"

#include "HC_Core/devicemanager/hidapi_backend.h"
#include "controllers/first_product.h"
#include "controllers/hid_spacemouse_reader.h"
#include "controllers/spacemouse_maskedimage.h"
#include "products/product_morvic.h"

#include <QTimer>

namespace {
std::vector<SpacemouseV4 *> &front_ends()
{
    static std::vector<SpacemouseV4 *> list;
    return list;
}
} // namespace

const std::vector<SpacemouseV4 *> &SpacemouseV4::instances() { return front_ends(); }

SpacemouseV4::SpacemouseV4(std::unique_ptr<SpacemouseReader> reader, QObject *parent)
    : SingleMappingController(QStringLiteral("Spacemouse"), SETTINGS_FILE, DEFAULTS_FILE, parent)
{
    front_ends().push_back(this);
    if (!reader)
        reader = std::make_unique<HidSpacemouseReader>(std::make_unique<HidapiBackend>(0, 0));
    auto side = std::make_unique<PYSpacemouseController>(std::move(reader));
    // Kept because `side` is empty once it has been handed over below.
    PYSpacemouseController *raw = side.get();
    // The pictures show what the hand does, and nothing lit once the mouse is gone.
    raw->on_state.add([](const SpacemouseState &state) { SpacemouseMaskedImage::set_state(state); });
    // A lost mouse dispatches no further state, so one at rest is sent here to put the lights out.
    connect(raw, &Controller::connected_changed, this, [](bool connected) {
        if (!connected)
            SpacemouseMaskedImage::set_state(SpacemouseState{});
    });
    set_device_side(std::move(side));
    // Started from the loop, not inside the constructor.
    QTimer::singleShot(0, raw, [raw] { raw->start(); });
}

SpacemouseV4::~SpacemouseV4() { std::erase(front_ends(), this); }

// The cast relies on the constructor having set a device side of exactly this type.
PYSpacemouseController *SpacemouseV4::device() const { return static_cast<PYSpacemouseController *>(controller()); }

void SpacemouseV4::load_default_mappings()
{
    std::vector<ControllerMapping *> defaults = read_defaults();
    // Done before installing, which may enable a mapping at once.
    give_default_targets(defaults);
    std::optional<size_t> current;
    if (ProductArm *first = first_of<ProductArm>())
        current = dynamic_cast<ProductMorvicArmKinematicsEngine6DOF *>(first) ? 1 : 0;
    // Without an arm `current` is empty and none is chosen. Index 1 with a single default is out
    // of range and also chooses none.
    install_defaults(std::move(defaults), current);
}
