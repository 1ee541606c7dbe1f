// The keyboard controller on real key presses: keys typed through the X server's XTEST extension
// into a window of this program reach the station's own hook (the event filter) with the server's
// key codes, Num Lock and auto-repeat; the focus moves to another client's window and back.
#include "controllers/keyboard_controller.h"

#include "controllers/qt_keyboard_focus.h"
#include "controllers/qt_keyboard_hook.h"
#include "gui_test_app.h"
#include "key_window.h"
#include "qt_test_support.h"
#include "xtest_keyboard.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;

namespace {

// Counts the key events the window gets that the server made by auto-repeat.
class RepeatCounter : public QObject {
public:
    int repeats = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
            static_cast<QKeyEvent *>(event)->isAutoRepeat())
            ++repeats;
        return false;
    }
};

class KeyboardOnXTest : public GuiAppFirst, public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || !xtest.ok())
            GTEST_SKIP() << "needs an X display with the XTEST extension (xvfb-run)";
        num_lock_before = xtest.num_lock();
        ASSERT_TRUE(window.ok());
        keys = std::make_unique<KeyboardController>(std::make_unique<QtKeyboardHook>(), std::make_unique<QtKeyboardFocus>());
        keys->on_input_state.add([this](Input *input, bool state) { ++changes[{input->name(), state}]; });
        ASSERT_TRUE(window.take_focus()) << "the window never got the focus";
        ASSERT_TRUE(keys->focus().window_focused());
    }
    void TearDown() override
    {
        if (!xtest.ok())
            return;
        keys.reset();
        xtest.set_auto_repeat(true);
        xtest.set_num_lock(num_lock_before);
    }
    bool pressed(const char *display) const
    {
        return qobject_cast<Button *>(keys->input(QString::fromLatin1(display)))->state();
    }
    // Waits until the key's button is as expected; the keys travel through the server.
    bool becomes(const char *display, bool state) const
    {
        return run_until([&] { return pressed(display) == state; }, 5s);
    }
    // Something the server sent after the keys before it has been handled: a round trip.
    void settle() const
    {
        xtest.set_auto_repeat(true);
        run_for(100ms);
    }
    int presses(const char *display) const
    {
        const auto it = changes.find({QString::fromLatin1(display), true});
        return it == changes.end() ? 0 : it->second;
    }

    mutable XTestKeyboard xtest;
    KeyWindow window;
    std::unique_ptr<KeyboardController> keys;
    std::map<std::pair<QString, bool>, int> changes;
    bool num_lock_before = false;
};

TEST_F(KeyboardOnXTest, KeypadKeysFollowNumLockAndAHeldKeyIsOnePress)
{
    struct Case {
        bool num_lock;
        const char *pressed;
        const char *not_pressed;
    } cases[] = {{true, "NUM 8", "UP"}, {false, "UP", "NUM 8"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.num_lock ? "Num Lock on" : "Num Lock off");
        xtest.set_num_lock(c.num_lock);
        ASSERT_EQ(xtest.num_lock(), c.num_lock);
        const int other_before = presses(c.not_pressed);
        xtest.key(XTestKeyboard::KEYPAD_8, true);
        EXPECT_TRUE(becomes(c.pressed, true));
        EXPECT_FALSE(pressed(c.not_pressed));
        xtest.key(XTestKeyboard::KEYPAD_8, false);
        EXPECT_TRUE(becomes(c.pressed, false));
        EXPECT_EQ(presses(c.not_pressed), other_before);
    }

    // Held long past the server's repeat delay: the window sees the repeats, the key is one press.
    RepeatCounter counter;
    window.window.installEventFilter(&counter);
    xtest.set_auto_repeat(true);
    xtest.key(XTestKeyboard::W, true);
    ASSERT_TRUE(becomes("W", true));
    EXPECT_TRUE(run_until([&] { return counter.repeats >= 6; }, 10s)) << "the server never repeated the held key";
    EXPECT_TRUE(pressed("W"));
    xtest.key(XTestKeyboard::W, false);
    EXPECT_TRUE(becomes("W", false));
    settle();
    EXPECT_EQ(presses("W"), 1);
    EXPECT_EQ((changes[{QStringLiteral("W"), false}]), 1);
}

TEST_F(KeyboardOnXTest, KeysActOnlyWhileTheWindowHasTheFocusAndNoTextFieldHasIt)
{
    // Held while another program's window takes the focus: released at once.
    xtest.key(XTestKeyboard::D, true);
    ASSERT_TRUE(becomes("D", true));
    xtest.focus_other_window();
    ASSERT_TRUE(run_until([&] { return !keys->focus().window_focused(); }, 5s));
    EXPECT_FALSE(pressed("D"));
    xtest.key(XTestKeyboard::D, false);
    // Typed into the other window: nothing.
    xtest.tap(XTestKeyboard::A);
    settle();
    EXPECT_EQ(presses("A"), 0);

    // Back: keys act again.
    xtest.focus_window(window.window.winId());
    ASSERT_TRUE(run_until([&] { return keys->focus().window_focused(); }, 5s));
    xtest.key(XTestKeyboard::A, true);
    EXPECT_TRUE(becomes("A", true));

    // A text field takes the focus: the held key goes, and typing there drives nothing.
    window.focus_field(true);
    ASSERT_TRUE(run_until([&] { return keys->focus().text_input_focused(); }, 5s));
    EXPECT_FALSE(pressed("A"));
    xtest.key(XTestKeyboard::A, false);
    xtest.tap(XTestKeyboard::D);
    ASSERT_TRUE(run_until([&] { return window.field->property("text").toString().contains(u'd'); }, 5s))
        << "the typed key did not reach the field";
    EXPECT_EQ(presses("D"), 1) << "only the press before the focus went";
    window.focus_field(false);
    ASSERT_TRUE(run_until([&] { return !keys->focus().text_input_focused(); }, 5s));
    xtest.key(XTestKeyboard::D, true);
    EXPECT_TRUE(becomes("D", true));
    xtest.key(XTestKeyboard::D, false);
    EXPECT_TRUE(becomes("D", false));
}

TEST_F(KeyboardOnXTest, ActiveOnMinimiseBringsTheWindowBackAndKeysGoOnActing)
{
    keys->set_active_on_minimise(true);
    int lost = 0;
    QObject::connect(&keys->focus(), &KeyboardFocus::window_focus_changed, [&lost](bool focused) { lost += !focused; });
    xtest.focus_other_window();
    ASSERT_TRUE(run_until([&] { return lost > 0; }, 5s));
    // The station raises its window and takes the focus back.
    EXPECT_TRUE(run_until([&] { return keys->focus().window_focused(); }, 5s));
    EXPECT_EQ(QGuiApplication::focusWindow(), &window.window);
    xtest.key(XTestKeyboard::W, true);
    EXPECT_TRUE(becomes("W", true));
    xtest.key(XTestKeyboard::W, false);
    EXPECT_TRUE(becomes("W", false));
}

} // namespace
