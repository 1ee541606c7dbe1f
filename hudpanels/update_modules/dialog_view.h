#pragma once
// The drawing of an update dialog: its layout file made with the main frame's engine, given the
// dialog as its controller and put over the main frame. Taken off the screen at once and deleted
// later (a click of its own may be what closes it), and at the latest with the dialog, before the
// controller its bindings read goes.
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <vector>

class DialogView {
public:
    DialogView() = default;
    DialogView(const DialogView &) = delete;
    DialogView &operator=(const DialogView &) = delete;
    ~DialogView();

    // Draws `layout` (relative to `folder`, or to the program's folder when empty) with
    // `controller`, once; nothing without a main frame. The drawing, or null.
    QQuickItem *show(QObject *controller, const QString &folder, const QString &layout);
    void retire();
    QQuickItem *item() const { return view_.data(); }

private:
    QPointer<QQuickItem> view_;
    std::vector<QPointer<QQuickItem>> retired_;
};
