#pragma once
// The two kinds of factory panel. A docked panel is an operator panel that the factory tab places
// beside its menu and shows through set_shown, like any other panel. A modal tool is a wrapper the
// tab places the same way, holding one modal view: placing the wrapper opens the modal, taking it
// away dismisses it. When the operator dismisses the modal by itself (its close button, a tap
// outside), the wrapper says so and the tab sets exactly that tool's button back to normal, which
// takes the wrapper away and runs its hide steps.
#include "hudpanels/modules/panel_base/operator_panel.h"

#include <QObject>
#include <QPointer>

#include <functional>

class FactoryDockedPanel : public OperatorPanel {
    Q_OBJECT
public:
    using OperatorPanel::OperatorPanel;
};

class FactoryModalTool : public OperatorPanel {
    Q_OBJECT
    // The modal view's controller (drawn by the wrapper's layout inside a modal popup).
    Q_PROPERTY(QObject *modal READ modal NOTIFY modal_changed)
    Q_PROPERTY(bool modal_open READ modal_open NOTIFY modal_open_changed)
public:
    // Makes the modal's controller; the wrapper owns what it returns.
    using ModalMaker = std::function<QObject *(QObject *parent)>;
    enum class Rebuild { Never, AtEveryOpening };

    explicit FactoryModalTool(ModalMaker maker, Rebuild rebuild = Rebuild::Never, QObject *parent = nullptr);
    ~FactoryModalTool() override;

    QObject *modal() const { return modal_; }
    bool modal_open() const { return modal_open_; }
    // How many modals were made so far (one, unless rebuilt at every opening).
    int modals_made() const { return modals_made_; }

    // The layout's popup closed by itself (not because the wrapper was taken away).
    Q_INVOKABLE void modal_dismissed();

signals:
    void modal_changed();
    void modal_open_changed();
    // The operator dismissed the modal: whoever placed the wrapper takes it away.
    void dismissed();

protected:
    void on_shown() override;
    void on_hidden() override;
    // The tool's own steps around the modal: before it opens and after it was dismissed.
    virtual void before_open() {}
    virtual void after_close() {}

private:
    void set_modal_open(bool open);

    ModalMaker maker_;
    Rebuild rebuild_;
    QPointer<QObject> modal_;
    bool modal_open_ = false;
    int modals_made_ = 0;
};
