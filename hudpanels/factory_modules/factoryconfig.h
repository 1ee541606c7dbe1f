#pragma once
// The factory tab's configuration panel: a docked panel around the configuration editor.
//
// While it is shown nothing may drive an arm whose parameters are being edited: it takes a stop
// hold on every master arm of both kinds (without asking their operators to resume afterwards)
// and shows the editor, which holds the master arms of its own connection and switches every
// product's controls off. Hidden, it gives back exactly what it took: its own holds, and the
// editor's shown state only when it was the one that set it. A hold the emergency stop or
// another tool took stays whatever this panel does.
#include "HC_Core/hold_switch.h"
#include "hudpanels/factory_panel_kinds.h"

#include <QObject>

#include <vector>

class ConfigUI;

class FactoryConfigPanel : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(QObject *editor READ editor_object CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/FactoryConfigPanel.qml";
    static constexpr char HOLDER[] = "factory configuration";

    explicit FactoryConfigPanel(QObject *parent = nullptr);
    ~FactoryConfigPanel() override;

    ConfigUI &editor() const { return *editor_; }
    QObject *editor_object() const;
    // Master-arm holds this panel holds now.
    std::size_t master_arm_holds() const { return master_arm_holds_.size(); }

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    ConfigUI *editor_;
    std::vector<HoldSwitch::Hold> master_arm_holds_;
    bool set_editor_shown_ = false;
};
