#pragma once
// The factory tab's timer test panel: a docked panel holding one TimerTest (timertest/). Shown, it
// offers the arms and takes the first when it has none; hidden, it stops a running test, so no
// demand of the test stays latched while nobody watches it.
#include "hudpanels/factory_panel_kinds.h"
#include "timertest/timertest.h"

class TimerTestPanel : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(QObject *test READ test_object CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/TimerTestPanel.qml";

    explicit TimerTestPanel(QObject *parent = nullptr);
    timertest::TimerTest &test() const { return *test_; }
    QObject *test_object() const { return test_; }

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    timertest::TimerTest *test_;
};
