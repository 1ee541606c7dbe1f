#pragma once
// What the keyboard controller needs to know about the station's windows: whether one of them has
// the focus, whether the focus is in a text input (where keys are typing, not driving), and a way
// to bring the station's window back to the front.
#include <QObject>

class KeyboardFocus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool window_focused() const = 0;
    virtual bool text_input_focused() const = 0;
    virtual void raise_window() = 0;

signals:
    void window_focus_changed(bool focused);
    void text_input_focus_changed(bool focused);
};
