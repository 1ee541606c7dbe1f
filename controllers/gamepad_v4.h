#pragma once
// The gamepad's front end: an HCController with four mapping slots, a shift button and a
// next-mapping button.
//
// At most the current mapping is enabled, and only while the controller is enabled and shift is
// not held: holding shift switches the current mapping off (its input mappings send their stops)
// and lets the slot buttons choose another; releasing shift switches it on again. The selection
// buttons work through their own bindings, whatever the mappings do with the same inputs.
#include "controllers/controller_base.h"
#include "controllers/gamepad.h"

#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class GamepadV4 : public HCController {
    Q_OBJECT
public:
    static constexpr int SLOT_COUNT = 4;
    static inline const char *const SETTINGS_FILE = "gamepad_v4_settings.json";

    // Every live gamepad front end; the program uses the first as its gamepad.
    static const std::vector<GamepadV4 *> &instances();

    // Without a reader the SDL reader is made; a reader that cannot start leaves a gamepad that
    // never finds a pad (logged). The polling loop starts on the event loop.
    explicit GamepadV4(std::unique_ptr<GamepadReader> reader = {},
                       gamepad_tables::Platform platform = gamepad_tables::current_platform(),
                       QObject *parent = nullptr);
    ~GamepadV4() override;

    InputsGamepadController *inputs() const;

    ControllerMapping *slot_mapping(int slot) const { return slot_mappings_.at(size_t(slot)); }
    void set_slot_mapping(int slot, ControllerMapping *mapping);
    Input *slot_mapping_button(int slot) const { return slot_buttons_.at(size_t(slot)).input; }
    void set_slot_mapping_button(int slot, Input *input);
    Input *next_mapping_button() const { return next_button_.input; }
    void set_next_mapping_button(Input *input);
    Input *shift_button() const { return shift_button_.input; }
    // Changing it while the old one is held switches the current mapping on first.
    void set_shift_button(Input *input);
    bool shift_held() const;

    void set_current_mapping(ControllerMapping *mapping) override;
    void set_enabled(bool enabled) override;

    Json save() const override;
    void load(const Json &object) override;

    // The settings file in the settings folder; failures are logged, never thrown.
    void save_to_file() override;
    void load_from_file() override;
    // The program's controllers/defaults.json (defaults_path overrides it).
    void load_default_mappings() override;
    void save_new_mapping(const QString &name, const Json &object, const std::optional<QString> &replaces) override;
    void delete_mapping(const QString &name) override;

    // Where load_default_mappings reads; empty: beside the program.
    QString defaults_path;

signals:
    void slots_changed();

private:
    struct Binding {
        QPointer<Input> input;
        QMetaObject::Connection connection;
    };
    void bind(Binding &binding, Input *input, std::function<void(bool)> on_state);
    void on_shift(bool pressed);
    void on_slot_button(int slot, bool pressed);
    void on_next_button(bool pressed);
    // The current mapping on when the controller is enabled and shift is not held.
    void apply_current();
    int slot_of(const ControllerMapping *mapping) const;

    std::array<QPointer<ControllerMapping>, SLOT_COUNT> slot_mappings_;
    std::array<Binding, SLOT_COUNT> slot_buttons_;
    Binding next_button_;
    Binding shift_button_;
};
