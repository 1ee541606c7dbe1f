/*
 * Backs the gamepad's card with a row object for each mapping slot, two further button learners
 * and the card that builds them. A row stores no mapping: its getters ask the gamepad on every
 * call, and one changed signal tells the view to read them again. Signals from the gamepad reach
 * follow_mapping, which moves the row's links to whatever mapping now sits in the slot. Edits run
 * the other way, through the row's methods into the gamepad's setters, after a test that the
 * gamepad is still there.
 */
#include "hudpanels/modules/controller_setup_modules/gamepad_setup.h"

#include "hudpanels/modules/controller_setup_modules/controller_front_ends.h"

// ---- slot row ----

SlotMapping::SlotMapping(GamepadV4 *gamepad, int slot, QObject *parent)
    : QObject(parent), gamepad_(gamepad), slot_(slot),
      learner_(new ControlButton(
          gamepad, [gamepad, slot]() -> Input * { return gamepad ? gamepad->slot_mapping_button(slot) : nullptr; },
          [gamepad, slot](Input *input) {
              if (gamepad)
                  gamepad->set_slot_mapping_button(slot, input);
          },
          this))
{
    // The first two signals can mean another mapping object in this slot, so they go through
    // follow_mapping. A change of the current mapping moves no links and only needs the properties
    // read again.
    if (gamepad) {
        connect(gamepad, &GamepadV4::slots_changed, this, &SlotMapping::follow_mapping);
        connect(gamepad, &HCController::mappings_changed, this, &SlotMapping::follow_mapping);
        connect(gamepad, &HCController::current_mapping_changed, this, &SlotMapping::changed);
    }
    follow_mapping();
}

void SlotMapping::follow_mapping()
{
    // The old links go first: a mapping that left the slot would keep signalling here, and one
    // that stayed would be linked twice. On the first call both handles are empty and disconnect
    // does nothing.
    disconnect(saved_link_);
    disconnect(name_link_);
    if (ControllerMapping *m = gamepad_ ? gamepad_->slot_mapping(slot_) : nullptr) {
        saved_link_ = connect(m, &ControllerMapping::saved_changed, this, &SlotMapping::changed);
        name_link_ = connect(m, &ControllerMapping::name_changed, this, &SlotMapping::changed);
    }
    learner_->refresh();
    emit changed();
}

QString SlotMapping::mapping_name() const
{
    const ControllerMapping *m = gamepad_ ? gamepad_->slot_mapping(slot_) : nullptr;
    return m ? m->name() : QStringLiteral("NONE");
}

bool SlotMapping::unsaved() const
{
    const ControllerMapping *m = gamepad_ ? gamepad_->slot_mapping(slot_) : nullptr;
    return m && !m->saved();
}

QStringList SlotMapping::choices() const
{
    QStringList out{QStringLiteral("NONE")};
    if (!gamepad_)
        return out;
    // The inner loop also covers this row's own slot, so the mapping shown here is not offered
    // again. With mappings A, B and C and only A in a slot, the list is NONE, B, C.
    for (ControllerMapping *m : gamepad_->mappings()) {
        bool in_slot = false;
        for (int k = 0; k < GamepadV4::SLOT_COUNT; ++k)
            in_slot = in_slot || gamepad_->slot_mapping(k) == m;
        if (!in_slot)
            out << m->name();
    }
    return out;
}

bool SlotMapping::is_current() const
{
    const ControllerMapping *m = gamepad_ ? gamepad_->slot_mapping(slot_) : nullptr;
    // The test of m comes first: an empty slot while no mapping is current would otherwise compare
    // null with null and count as current.
    return m && gamepad_->current_mapping() == m;
}

bool SlotMapping::check_enabled() const { return gamepad_ && gamepad_->slot_mapping(slot_); }

void SlotMapping::make_current()
{
    if (ControllerMapping *m = gamepad_ ? gamepad_->slot_mapping(slot_) : nullptr)
        gamepad_->set_current_mapping(m);
    // Sent even when nothing was set, so a check box that the click has already flipped reads
    // is_current again.
    emit changed();
}

void SlotMapping::edit()
{
    if (ControllerMapping *m = gamepad_ ? gamepad_->slot_mapping(slot_) : nullptr) {
        gamepad_->set_current_mapping(m);
        gamepad_->set_current_edit_mapping(m);
    }
}

void SlotMapping::choose(const QString &name)
{
    if (!gamepad_)
        return;
    // Null is a valid choice only for NONE, which empties the slot. Any other name without a
    // mapping returns before anything is changed.
    ControllerMapping *chosen = name == QLatin1String("NONE") ? nullptr : gamepad_->get_mapping_from_name(name);
    if (!chosen && name != QLatin1String("NONE"))
        return;
    ControllerMapping *held = gamepad_->slot_mapping(slot_);
    // A slot that held the current mapping passes that role to its new choice, so NONE leaves no
    // mapping current.
    if (held && held == gamepad_->current_mapping()) {
        // A default chosen this way starts from what was saved: its unsaved edits go.
        if (chosen && gamepad_->is_default(chosen) && chosen->cache()) {
            // The cache belongs to the object being loaded, so load gets a copy and not a
            // reference into that object.
            const controller_base::Json saved = *chosen->cache();
            chosen->load(saved);
        }
        gamepad_->set_current_mapping(chosen);
    }
    gamepad_->set_slot_mapping(slot_, chosen);
}

// ---- expanded part ----

ExpandedGamepadSetup::ExpandedGamepadSetup(GamepadV4 *gamepad, QObject *parent)
    : ExpandedControllerSetup(gamepad, parent),
      shift_(new ControlButton(
          gamepad, [gamepad]() -> Input * { return gamepad ? gamepad->shift_button() : nullptr; },
          [gamepad](Input *input) {
              if (gamepad)
                  gamepad->set_shift_button(input);
          },
          this)),
      next_(new ControlButton(
          gamepad, [gamepad]() -> Input * { return gamepad ? gamepad->next_mapping_button() : nullptr; },
          [gamepad](Input *input) {
              if (gamepad)
                  gamepad->set_next_mapping_button(input);
          },
          this))
{
    // The index is both the place in the array and the slot number given to the row, so
    // slot_row(k) edits slot k.
    for (int k = 0; k < GamepadV4::SLOT_COUNT; ++k)
        slots_[size_t(k)] = new SlotMapping(gamepad, k, this);
}

QList<QObject *> ExpandedGamepadSetup::slot_row_objects() const
{
    QList<QObject *> out;
    for (SlotMapping *s : slots_)
        out << s;
    return out;
}

// ---- card ----

GamepadSetup::GamepadSetup(QObject *parent) : HandControllerCard([](bool make) -> HCController * { return controller_front_ends::gamepad(make); }, parent) {}

GamepadV4 *GamepadSetup::gamepad() const { return qobject_cast<GamepadV4 *>(controller()); }

ExpandedControllerSetup *GamepadSetup::make_part() { return new ExpandedGamepadSetup(gamepad(), this); }
