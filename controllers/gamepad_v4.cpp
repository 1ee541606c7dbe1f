/*
 * Adds mapping selection to the raw gamepad inputs. The constructor gives an
 * InputsGamepadController to the base class, and bind() connects chosen buttons to the shift, slot
 * and next handlers. Those handlers either pick a current mapping or switch it on and off, and
 * apply_current() decides whether it may drive. Saving turns slots and buttons into names, and
 * loading looks the names up again, so mappings have to exist before the slots that refer to them
 * are filled.
 */
#include "controllers/gamepad_v4.h"

#include "HC_Core/qt_format.h"
#include "controllers/first_product.h"
#include "controllers/gamepad_maskedimage.h"
#include "controllers/sdl_gamepad_reader.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"

#include <QTimer>

namespace {
const std::shared_ptr<spdlog::logger> &log()
{
    static const auto logger = getLogger("controllers.gamepad_v4");
    return logger;
}

// Holds plain pointers without owning them: the constructor adds each front end and the destructor
// takes it out. Being a local static, the list is made at first use.
std::vector<GamepadV4 *> &gamepads()
{
    static std::vector<GamepadV4 *> list;
    return list;
}

// A reader that never finds a pad: what the gamepad has when SDL cannot start.
class NoGamepadReader : public GamepadReader {
public:
    std::vector<QString> enumerate() override { return {}; }
    bool hold(int) override { return false; }
    void release() override {}
    std::vector<GamepadEvent> read() override { return {}; }
};

// Turns a std::exception from the SDL reader into a logged error and an idle reader, so the caller
// gets a non-null reader either way.
std::unique_ptr<GamepadReader> make_reader(gamepad_tables::Platform platform)
{
    try {
        return std::make_unique<SdlGamepadReader>(platform);
    } catch (const std::exception &e) {
        log()->error("The gamepad cannot be read: {}", e.what());
        return std::make_unique<NoGamepadReader>();
    }
}

// The input names of a slot list: four entries, each a name or nothing.
std::array<std::optional<QString>, GamepadV4::SLOT_COUNT> four_names(const controller_base::Json &object, const char *key)
{
    // Starts as four empty entries, so the early returns below mean four empty slots.
    std::array<std::optional<QString>, GamepadV4::SLOT_COUNT> out;
    const auto it = object.find(key);
    if (it == object.end())
        return out;
    if (!it->is_array()) {
        log()->warn("\"{}\" is no list: {}; the slots are empty", key, it->dump());
        return out;
    }
    // A wrong length is reported but not refused; the entries that fit are still used.
    if (it->size() != GamepadV4::SLOT_COUNT)
        log()->warn("\"{}\" has {} entries instead of {}", key, it->size(), GamepadV4::SLOT_COUNT);
    // Bounded by both lengths: from five names the first four are taken, and a list of one name
    // leaves slots 1 to 3 empty.
    for (size_t k = 0; k < out.size() && k < it->size(); ++k) {
        // Null is how save() writes an empty slot, so it passes without a warning, while a number
        // or an object is logged and leaves the slot empty.
        const auto &v = (*it)[k];
        if (v.is_string())
            out[k] = QString::fromStdString(v.get<std::string>());
        else if (!v.is_null())
            log()->warn("\"{}\" entry {} is no name: {}", key, k, v.dump());
    }
    return out;
}

std::optional<QString> name_of(const controller_base::Json &object, const char *key)
{
    // An absent key and a null both mean that nothing was chosen and are not logged; a value of
    // another type is.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string()) {
        log()->warn("\"{}\" is no name: {}", key, it->dump());
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

const std::vector<GamepadV4 *> &GamepadV4::instances() { return gamepads(); }

GamepadV4::GamepadV4(std::unique_ptr<GamepadReader> reader, gamepad_tables::Platform platform, QObject *parent)
    : HCController(QStringLiteral("Gamepad"), parent)
{
    gamepads().push_back(this);
    auto side = std::make_unique<InputsGamepadController>(reader ? std::move(reader) : make_reader(platform), platform);
    side->on_event.add([](const GamepadEvent &e) { GamepadMaskedImage::event_callback(e); });
    // Taken before ownership moves to the base class. It is also the timer's context object, so Qt
    // drops the pending start if the device side is destroyed first.
    InputsGamepadController *raw = side.get();
    set_device_side(std::move(side));
    // Started from the loop, not inside the constructor.
    QTimer::singleShot(0, raw, [raw] { raw->start(); });
}

GamepadV4::~GamepadV4()
{
    // Goes first, so instances() no longer offers an object that is being torn down.
    std::erase(gamepads(), this);
    // Qt would cut these connections only in the QObject destructor, after this class's members
    // are gone. Cutting them here keeps a late button change from reaching a handler that uses
    // those members.
    for (Binding *b : {&next_button_, &shift_button_})
        QObject::disconnect(b->connection);
    for (Binding &b : slot_buttons_)
        QObject::disconnect(b.connection);
    disable_all_mappings();
}

// The unchecked cast relies on the constructor having installed an InputsGamepadController.
InputsGamepadController *GamepadV4::inputs() const { return static_cast<InputsGamepadController *>(controller()); }

// --- Selection buttons ---

void GamepadV4::bind(Binding &binding, Input *input, std::function<void(bool)> on_state)
{
    // Without this the previously bound button would go on calling its handler. A null input
    // simply leaves the binding empty.
    QObject::disconnect(binding.connection);
    binding = Binding{};
    // Kept even if the input is not a Button; it is then shown and saved but triggers nothing.
    binding.input = input;
    if (auto *button = qobject_cast<Button *>(input))
        binding.connection = connect(button, &Button::state_changed, this, std::move(on_state));
}

// Reads the button itself instead of a remembered flag, so the answer stays right when the binding
// changes. No button, or a destroyed one, counts as not held.
bool GamepadV4::shift_held() const
{
    auto *button = qobject_cast<Button *>(shift_button_.input.data());
    return button && button->state();
}

void GamepadV4::set_shift_button(Input *input)
{
    if (input == shift_button_.input)
        return;
    // Must be read before bind() replaces the button it depends on.
    const bool was_held = shift_held();
    bind(shift_button_, input, [this](bool pressed) { on_shift(pressed); });
    // The old button had switched the mapping off and its release will no longer be heard, so the
    // state is worked out anew. If the new button is held too, the mapping stays off.
    if (was_held)
        apply_current();
    else if (shift_held())
        on_shift(true);
    emit slots_changed();
}

void GamepadV4::set_next_mapping_button(Input *input)
{
    if (input == next_button_.input)
        return;
    bind(next_button_, input, [this](bool pressed) { on_next_button(pressed); });
    emit slots_changed();
}

void GamepadV4::set_slot_mapping_button(int slot, Input *input)
{
    // A slot outside 0 to 3 makes at() throw; a negative one becomes a huge index and throws as
    // well.
    Binding &b = slot_buttons_.at(size_t(slot));
    if (input == b.input)
        return;
    bind(b, input, [this, slot](bool pressed) { on_slot_button(slot, pressed); });
    emit slots_changed();
}

void GamepadV4::set_slot_mapping(int slot, ControllerMapping *mapping)
{
    // Changes the slot alone: the current mapping stays as it is, even if it was the one in this
    // slot.
    slot_mappings_.at(size_t(slot)) = mapping;
    emit slots_changed();
}

int GamepadV4::slot_of(const ControllerMapping *mapping) const
{
    // Without this check a null mapping would match the first empty slot.
    if (!mapping)
        return -1;
    for (int k = 0; k < SLOT_COUNT; ++k)
        if (slot_mappings_[size_t(k)] == mapping)
            return k;
    return -1;
}

void GamepadV4::on_shift(bool pressed)
{
    if (!current_mapping())
        return;
    // A press switches off directly, but a release goes through apply_current(), so a controller
    // disabled in the meantime stays off.
    if (pressed)
        current_mapping()->set_enabled(false);
    else
        apply_current();
}

void GamepadV4::on_slot_button(int slot, bool pressed)
{
    // Acts on release, and shift must still be held at that moment. An empty slot leaves the
    // current mapping alone.
    if (pressed || !shift_held())
        return;
    if (ControllerMapping *m = slot_mappings_[size_t(slot)])
        set_current_mapping(m);
}

void GamepadV4::on_next_button(bool pressed)
{
    if (pressed)
        return;
    // A mapping in no slot counts as slot 0, so the search starts at slot 1 and tries slot 0 last.
    const int start = std::max(slot_of(current_mapping()), 0);
    ControllerMapping *next = nullptr;
    // With slots 0 and 2 filled and slot 2 current, it tries 3, then wraps to 0 and stops. The
    // fourth step returns to the starting slot, so a lone filled slot keeps its mapping.
    for (int step = 1; step <= SLOT_COUNT; ++step) {
        if (ControllerMapping *m = slot_mappings_[size_t((start + step) % SLOT_COUNT)]) {
            next = m;
            break;
        }
    }
    // With all slots empty next is still null, which leaves the gamepad without a current mapping.
    set_current_mapping(next);
}

void GamepadV4::apply_current()
{
    if (ControllerMapping *m = current_mapping())
        m->set_enabled(enabled() && !shift_held());
}

void GamepadV4::set_current_mapping(ControllerMapping *mapping)
{
    // Every mapping off first, so two mappings never drive at once.
    disable_all_mappings();
    HCController::set_current_mapping(mapping);
    // While shift is held the chosen mapping becomes current but stays off; the release then
    // switches it on.
    if (mapping) {
        apply_current();
        set_current_edit_mapping(mapping);
    }
}

void GamepadV4::set_enabled(bool on)
{
    // Switches off before the flag changes. When enabling, only the current mapping comes back,
    // and not while shift is held.
    disable_all_mappings();
    HCController::set_enabled(on);
    if (on)
        apply_current();
}

// --- Files ---

GamepadV4::Json GamepadV4::save() const
{
    Json out = HCController::save();
    if (next_button_.input)
        out["next_mapping_button"] = next_button_.input->name().toStdString();
    if (shift_button_.input)
        out["shift_button"] = shift_button_.input->name().toStdString();
    Json slot_names = Json::array();
    Json buttons = Json::array();
    // Empty slots are written as null so that an entry's position remains its slot number. A
    // mapping destroyed since then also reads as null through its QPointer.
    for (int k = 0; k < SLOT_COUNT; ++k) {
        const auto &m = slot_mappings_[size_t(k)];
        slot_names.push_back(m ? Json(m->name().toStdString()) : Json(nullptr));
        const auto &b = slot_buttons_[size_t(k)].input;
        buttons.push_back(b ? Json(b->name().toStdString()) : Json(nullptr));
    }
    out["slot_mappings"] = slot_names;
    out["slot_mapping_buttons"] = buttons;
    return out;
}

void GamepadV4::load(const Json &object)
{
    // The base class goes first, because the slot names below are looked up among the mappings it
    // has loaded.
    HCController::load(object);
    if (!object.is_object())
        return;
    if (const auto it = object.find("name"); it == object.end() || !it->is_string())
        name = QStringLiteral("Gamepad");
    // An unknown name is logged and becomes null, so the setter clears that button instead of
    // keeping the old one.
    auto input_named = [this](const std::optional<QString> &n) -> Input * {
        if (!n)
            return nullptr;
        Input *input = get_button_from_name(*n);
        if (!input)
            log()->warn("No gamepad input named \"{}\"", *n);
        return input;
    };
    // The setters are called for absent keys too, with null, so no button or slot survives from
    // before the load.
    set_shift_button(input_named(name_of(object, "shift_button")));
    set_next_mapping_button(input_named(name_of(object, "next_mapping_button")));
    const auto buttons = four_names(object, "slot_mapping_buttons");
    const auto slot_names = four_names(object, "slot_mappings");
    for (int k = 0; k < SLOT_COUNT; ++k) {
        set_slot_mapping_button(k, input_named(buttons[size_t(k)]));
        set_slot_mapping(k, slot_names[size_t(k)] ? get_mapping_from_name(*slot_names[size_t(k)]) : nullptr);
    }
}

void GamepadV4::save_to_file() { save_settings_file(SETTINGS_FILE); }

void GamepadV4::load_from_file() { load_settings_file(SETTINGS_FILE); }

void GamepadV4::load_default_mappings()
{
    std::vector<ControllerMapping *> defaults = read_default_mappings(defaults_file(defaults_path, "defaults.json"));
    give_default_targets(defaults);
    // Leaves no mapping current or driving while the list is replaced.
    set_current_mapping(nullptr);
    replace_mappings(defaults, defaults);
    for (int k = 0; k < SLOT_COUNT; ++k)
        set_slot_mapping(k, nullptr);
    // An unreadable file gives an empty list, which ends here with no mappings, empty slots and no
    // current mapping.
    if (!defaults.empty()) {
        set_slot_mapping(0, defaults.front());
        set_current_mapping(defaults.front());
        set_current_edit_mapping(defaults.front());
    }
}

void GamepadV4::save_new_mapping(const QString &new_name, const Json &object, const std::optional<QString> &replaces)
{
    ControllerMapping *m = add_new_mapping(new_name, object);
    // The new mapping inherits the slot of the one it replaces; if that one is in no slot, the
    // slots stay unchanged.
    if (replaces)
        if (const int slot = slot_of(get_mapping_from_name(*replaces)); slot >= 0)
            set_slot_mapping(slot, m);
    set_current_mapping(m);
    set_current_edit_mapping(m);
}

void GamepadV4::delete_mapping(const QString &mapping_name)
{
    ControllerMapping *m = get_mapping_from_name(mapping_name);
    if (!m || is_default(m))
        return;
    // Clearing through the setter announces the change with slots_changed, which a QPointer
    // turning null would not do.
    if (const int slot = slot_of(m); slot >= 0)
        set_slot_mapping(slot, nullptr);
    remove_mapping(m);
}
