#include "controllers/qt_keyboard_focus.h"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace {

bool takes_text(QObject *object)
{
    if (!object)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(object, &query);
    return query.value(Qt::ImEnabled).toBool();
}

} // namespace

QtKeyboardFocus::QtKeyboardFocus(QObject *parent) : KeyboardFocus(parent)
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, &QtKeyboardFocus::update);
        connect(app, &QGuiApplication::focusObjectChanged, this, &QtKeyboardFocus::update);
    }
    update();
}

void QtKeyboardFocus::update()
{
    QWindow *window = QGuiApplication::focusWindow();
    if (window)
        last_window_ = window;
    const bool focused = window != nullptr;
    const bool text = focused && takes_text(QGuiApplication::focusObject());
    if (text != text_input_focused_) {
        text_input_focused_ = text;
        emit text_input_focus_changed(text);
    }
    if (focused != window_focused_) {
        window_focused_ = focused;
        emit window_focus_changed(focused);
    }
}

void QtKeyboardFocus::raise_window()
{
    QWindow *window = last_window_.data();
    if (!window)
        return;
    if (window->windowState() & Qt::WindowMinimized)
        window->showNormal();
    window->raise();
    window->requestActivate();
#if QT_CONFIG(xcb)
    // The X server refuses a focus request stamped earlier than the last focus change, and the
    // window that took the focus got it later than any event the station has seen: take it at
    // the server's own time.
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
        xcb_flush(x11->connection());
    }
#endif
}
