#pragma once
// The keyboard's card: the gain and mapping editors, and the switch that lets keys act while no
// station window has the focus, which asks first. The switch is never saved: every start begins
// with it off.
#include "hudpanels/modules/controller_setup_modules/controller_setup_base.h"

class HCKeyboard;

class ExpandedKeyboardSetup : public ExpandedControllerSetup {
    Q_OBJECT
    Q_PROPERTY(bool active_on_minimise READ active_on_minimise NOTIFY active_on_minimise_changed)
    // The switch as drawn: on while asking, before the answer.
    Q_PROPERTY(bool switch_on READ switch_on NOTIFY active_on_minimise_changed)
    // The confirmation (ActiveOnMinimiseModalView) is open.
    Q_PROPERTY(bool confirm_open READ confirm_open NOTIFY active_on_minimise_changed)
public:
    explicit ExpandedKeyboardSetup(HCKeyboard *keyboard, QObject *parent = nullptr);

    bool active_on_minimise() const;
    bool switch_on() const { return switch_on_; }
    bool confirm_open() const { return confirm_open_; }

    // On opens the confirmation; off clears the flag at once.
    Q_INVOKABLE void set_switch(bool on);
    // The confirmation's answer: yes sets the flag, no puts the switch back off and clears it.
    Q_INVOKABLE void answer(bool yes);

signals:
    void active_on_minimise_changed();

private:
    void set_flag(bool on);
    QPointer<HCKeyboard> keyboard_;
    bool switch_on_ = false;
    bool confirm_open_ = false;
};

class KeyboardSetup : public HandControllerCard {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/controller_setup_modules/KeyboardSetup.qml";
    explicit KeyboardSetup(QObject *parent = nullptr);

protected:
    ExpandedControllerSetup *make_part() override;
};
