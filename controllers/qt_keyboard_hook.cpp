#include "controllers/qt_keyboard_hook.h"

#include "controllers/keyboard_keys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include <cstdlib>
#include <vector>

namespace {

// X11 key codes are the Linux input codes plus 8; those are the set-1 scan codes of the main block.
constexpr quint32 X11_OFFSET = 8;
// A Windows scan code: the set-1 code, and 0x100 for an extended key.
constexpr quint32 WINDOWS_SCAN_MASK = 0xFF;

// The arrow block's X11 key codes, and how the hook reports them.
struct Arrow {
    quint32 x11;
    int scan_code;
    const char *name;
};
constexpr Arrow ARROWS[] = {{111, 72, "up"}, {113, 75, "left"}, {114, 77, "right"}, {116, 80, "down"}};

// The keypad keys whose meaning follows Num Lock.
bool follows_num_lock(int scan_code)
{
    return scan_code >= 71 && scan_code <= 83 && scan_code != 74 && scan_code != 78;
}

// The name a keypad key has as Num Lock made it.
QString keypad_name(const QKeyEvent &event)
{
    const int key = event.key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    switch (key) {
    case Qt::Key_Up: return QStringLiteral("up");
    case Qt::Key_Down: return QStringLiteral("down");
    case Qt::Key_Left: return QStringLiteral("left");
    case Qt::Key_Right: return QStringLiteral("right");
    case Qt::Key_Home: return QStringLiteral("home");
    case Qt::Key_End: return QStringLiteral("end");
    case Qt::Key_PageUp: return QStringLiteral("page up");
    case Qt::Key_PageDown: return QStringLiteral("page down");
    case Qt::Key_Insert: return QStringLiteral("insert");
    case Qt::Key_Delete: return QStringLiteral("delete");
    case Qt::Key_Clear: return QStringLiteral("clear");
    case Qt::Key_Period:
    case Qt::Key_Comma: return QStringLiteral("decimal");
    default: return event.text().toLower();
    }
}

// The unshifted name of a main-block key, as the key table has it.
QString main_name(int scan_code, const QKeyEvent &event)
{
    for (const keyboard_keys::Key &k : keyboard_keys::accepted_keys())
        if (k.scan_code == scan_code && !follows_num_lock(scan_code))
            return k.name;
    return event.text().toLower();
}

// Whether the X server still holds the key of that X11 key code down. A held key repeats as a
// release and a press at the same time; the toolkit marks the pair as a repeat only when the press
// has already arrived with the release, which a busy machine does not guarantee. A release of a
// key the server still holds down is such a repeat (or a new press that follows at once).
bool x11_key_still_down(quint32 x11_code)
{
#if QT_CONFIG(xcb)
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || x11_code > 255)
        return false;
    xcb_connection_t *conn = x11->connection();
    xcb_query_keymap_reply_t *reply = xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr);
    if (!reply)
        return false;
    const bool down = reply->keys[x11_code / 8] & (1u << (x11_code % 8));
    std::free(reply);
    return down;
#else
    Q_UNUSED(x11_code);
    return false;
#endif
}

} // namespace

QtKeyboardHook::QtKeyboardHook(QObject *parent) : QObject(parent)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

QtKeyboardHook::~QtKeyboardHook()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void QtKeyboardHook::register_key(int scan_code, Callback callback)
{
    callbacks_.emplace(scan_code, std::move(callback));
}

QtKeyboardHook::NativeCodes QtKeyboardHook::platform_codes()
{
#ifdef Q_OS_WIN
    return NativeCodes::Windows;
#else
    return NativeCodes::X11;
#endif
}

std::optional<KeyboardHookEvent> QtKeyboardHook::translate(const QKeyEvent &event, NativeCodes codes)
{
    if (event.isAutoRepeat())
        return std::nullopt;
    const quint32 native = event.nativeScanCode();
    KeyboardHookEvent out;
    out.event_type = event.type() == QEvent::KeyPress ? KeyboardHookEvent::DOWN : KeyboardHookEvent::UP;
    out.native_code = int(native);
    if (codes == NativeCodes::Windows) {
        // The set-1 code in the low byte; the extended keys (bit 0x100) share it with their keypad
        // twins, and the name tells them apart as the keypad's with Num Lock off.
        out.scan_code = int(native & WINDOWS_SCAN_MASK);
        if (out.scan_code == 0)
            return std::nullopt;
    } else {
        if (native <= X11_OFFSET)
            return std::nullopt;
        for (const Arrow &a : ARROWS)
            if (native == a.x11) {
                out.scan_code = a.scan_code;
                out.name = QString::fromLatin1(a.name);
                return out;
            }
        out.scan_code = int(native - X11_OFFSET);
    }
    out.name = follows_num_lock(out.scan_code) ? keypad_name(event) : main_name(out.scan_code, event);
    return out;
}

bool QtKeyboardHook::eventFilter(QObject *watched, QEvent *event)
{
    // A key reaches the window first and is then passed on to its items and their parents; only
    // the window's copy is reported, so each key is seen once.
    if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) || !watched->isWindowType())
        return false;
    const auto &key = *static_cast<QKeyEvent *>(event);
    const auto reported = translate(key);
    if (!reported)
        return false;
    if (reported->event_type == KeyboardHookEvent::UP && x11_key_still_down(key.nativeScanCode()))
        return false;
    std::vector<Callback> receivers;
    const auto [first, last] = callbacks_.equal_range(reported->scan_code);
    for (auto it = first; it != last; ++it)
        receivers.push_back(it->second);
    for (const Callback &c : receivers)
        c(*reported);
    return false;
}
