#pragma once
// The gamepad's card: the gain and mapping editors, the shift and next-mapping learners, and the
// four mapping slots with their selection buttons.
#include "controllers/gamepad_v4.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup_base.h"

class SlotMapping : public QObject {
    Q_OBJECT
    Q_PROPERTY(int slot READ slot CONSTANT)
    Q_PROPERTY(QString mapping_name READ mapping_name NOTIFY changed)
    Q_PROPERTY(bool unsaved READ unsaved NOTIFY changed)
    Q_PROPERTY(QStringList choices READ choices NOTIFY changed)
    Q_PROPERTY(bool is_current READ is_current NOTIFY changed)
    Q_PROPERTY(bool check_enabled READ check_enabled NOTIFY changed)
    Q_PROPERTY(QObject *learner READ learner CONSTANT)
public:
    SlotMapping(GamepadV4 *gamepad, int slot, QObject *parent = nullptr);

    int slot() const { return slot_; }
    // "NONE" for an empty slot.
    QString mapping_name() const;
    bool unsaved() const;
    // "NONE", then the mappings that sit in no slot.
    QStringList choices() const;
    bool is_current() const;
    bool check_enabled() const;
    QObject *learner() const { return learner_; }
    ControlButton *selection_learner() const { return learner_; }

    // The check box: the slot's mapping becomes current.
    Q_INVOKABLE void make_current();
    // The edit action: current and edited.
    Q_INVOKABLE void edit();
    Q_INVOKABLE void choose(const QString &name);

signals:
    void changed();

private:
    void follow_mapping();

    QPointer<GamepadV4> gamepad_;
    int slot_;
    ControlButton *learner_;
    QMetaObject::Connection saved_link_, name_link_;
};

class ExpandedGamepadSetup : public ExpandedControllerSetup {
    Q_OBJECT
    Q_PROPERTY(QObject *shift_learner READ shift_learner_object CONSTANT)
    Q_PROPERTY(QObject *next_mapping_learner READ next_mapping_learner_object CONSTANT)
    Q_PROPERTY(QList<QObject *> slot_rows READ slot_row_objects CONSTANT)
public:
    explicit ExpandedGamepadSetup(GamepadV4 *gamepad, QObject *parent = nullptr);

    ControlButton *shift_learner() const { return shift_; }
    ControlButton *next_mapping_learner() const { return next_; }
    QObject *shift_learner_object() const { return shift_; }
    QObject *next_mapping_learner_object() const { return next_; }
    SlotMapping *slot_row(int k) const { return slots_.at(size_t(k)); }
    QList<QObject *> slot_row_objects() const;

private:
    ControlButton *shift_;
    ControlButton *next_;
    std::array<SlotMapping *, GamepadV4::SLOT_COUNT> slots_{};
};

class GamepadSetup : public HandControllerCard {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/controller_setup_modules/GamepadSetup.qml";
    // The program's gamepad (made, owned by the application, when there is none yet).
    explicit GamepadSetup(QObject *parent = nullptr);
    GamepadV4 *gamepad() const;

protected:
    ExpandedControllerSetup *make_part() override;
};
