#pragma once
// The keyboard's view of the station's windows through the GUI application: a window of the
// station has the focus, or the focused item takes text (it accepts input-method input: text
// fields, password fields, spin boxes with text).
#include "controllers/keyboard_focus.h"

#include <QPointer>
#include <QWindow>

class QtKeyboardFocus : public KeyboardFocus {
    Q_OBJECT
public:
    explicit QtKeyboardFocus(QObject *parent = nullptr);

    bool window_focused() const override { return window_focused_; }
    bool text_input_focused() const override { return text_input_focused_; }
    // Raises the last focused window of the station (shown again when minimised) and asks for
    // the focus.
    void raise_window() override;

private:
    void update();

    bool window_focused_ = false;
    bool text_input_focused_ = false;
    QPointer<QWindow> last_window_;
};
