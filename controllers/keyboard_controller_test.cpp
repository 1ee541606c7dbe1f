/*
 * Tests the keyboard's device side and the station's own hook. Most fixture tests send an event
 * through the fake hook, drain the queue by hand and look at which buttons are held; the thread
 * test lets the event loop do the draining instead. The focus test changes the fake focus source
 * and expects buttons to react without any key event. The hook tests use no controller: one passes
 * Qt key events to translate() and compares the result, the other counts what a live hook reports.
 * Together they pin the scan codes, key names and native codes that link the hook to the
 * controller.
 */
#include "controllers/keyboard_controller.h"

#include "controllers/keyboard_keys.h"
#include "controllers/qt_keyboard_hook.h"
#include "fake_keyboard.h"
#include "gui_test_app.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "qt_test_support.h"

#include <QKeyEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

// Bases are built in the order listed, so GuiAppFirst is in place before the test base and before
// the controller made in the constructor.
class KeyboardTest : public GuiAppFirst, public ::testing::Test {
protected:
    KeyboardTest()
    {
        auto fake_hook = std::make_unique<FakeKeyboardHook>();
        // The shared state is kept before the hook is moved away; events are sent through it for
        // the rest of the test.
        hook = fake_hook->state();
        auto fake_focus = std::make_unique<FakeKeyboardFocus>();
        // Owned by the controller once moved; this pointer just lets a test change the focus.
        focus = fake_focus.get();
        keys = std::make_unique<KeyboardController>(std::move(fake_hook), std::move(fake_focus));
    }
    // One key from the hook, then the drain.
    void key(int scan_code, const char *name, bool down)
    {
        hook_key(*hook, scan_code, QString::fromLatin1(name), down);
        // Draining here makes the result visible on return. The drain that queue_event() posted
        // comes later, if the loop runs at all, and finds nothing to do.
        keys->drain();
    }
    // `display` has to be the shown name of an accepted key, such as "W" rather than the hook's
    // "w". For "-" this looks at the main-row key.
    bool pressed(const char *display) const
    {
        return qobject_cast<Button *>(keys->input(QString::fromLatin1(display)))->state();
    }
    // The names come in the order of inputs(), not sorted.
    std::vector<QString> held() const
    {
        std::vector<QString> out;
        for (Input *input : keys->inputs())
            if (input->active())
                out.push_back(input->name());
        return out;
    }

    std::shared_ptr<FakeKeyboardHook::State> hook;
    FakeKeyboardFocus *focus = nullptr;
    std::unique_ptr<KeyboardController> keys;
};

TEST_F(KeyboardTest, EveryAcceptedKeyIsAButtonAndKeypadKeysFollowTheirName)
{
    const auto &table = keyboard_keys::accepted_keys();
    std::set<int> codes;
    for (const auto &k : table)
        codes.insert(k.scan_code);
    // There are four more entries than scan codes because a code can stand for two keys by name:
    // 72 is "NUM 8" when called "8" and "UP" when called "up".
    EXPECT_EQ(table.size(), 71u);
    EXPECT_EQ(codes.size(), 67u);
    // The two minus keys share one shown name but remain two inputs, so the count matches the
    // table and not the number of different names.
    ASSERT_EQ(keys->inputs().size(), 71u);
    // Both minus keys are inputs; the name "-" binds the main-row one.
    Button *main_minus = keys->button_for(12, QStringLiteral("-"));
    Button *keypad_minus = keys->button_for(74, QStringLiteral("-"));
    ASSERT_TRUE(main_minus && keypad_minus);
    EXPECT_NE(main_minus, keypad_minus);
    EXPECT_EQ(keys->input(QStringLiteral("-")), main_minus);

    struct Case {
        int scan_code;
        const char *name;
        const char *display; // nullptr: not accepted
    } cases[] = {
        {72, "8", "NUM 8"},        {72, "up", "UP"},       {75, "4", "NUM 4"},       {75, "left", "LEFT"},
        {80, "2", "NUM 2"},        {80, "down", "DOWN"},   {17, "w", "W"},           {43, "\\", "BACKSLASH"},
        {54, "right shift", "RSHIFT"}, {83, "decimal", "DECIMAL"}, {74, "-", "-"}, {2, "1", "1"},
        {71, "home", nullptr},     {1, "esc", nullptr},    {17, "W", nullptr},
    };
    // The last case has an accepted scan code but the name "W"; the table is searched for the
    // exact pair, so the case of the letter matters. For keys that are not accepted, press and
    // release must both change nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.scan_code) + " " + c.name);
        key(c.scan_code, c.name, true);
        if (c.display) {
            EXPECT_EQ(held().size(), 1u);
            EXPECT_EQ(keys->button_for(c.scan_code, QString::fromLatin1(c.name))->name(), QString::fromLatin1(c.display));
            EXPECT_TRUE(keys->button_for(c.scan_code, QString::fromLatin1(c.name))->state());
        } else {
            EXPECT_TRUE(held().empty());
        }
        key(c.scan_code, c.name, false);
        EXPECT_TRUE(held().empty()) << "a released key leaves nothing pressed";
    }
}

TEST_F(KeyboardTest, EventsPostedFromAnotherThreadAreAllAppliedInOrder)
{
    const std::vector<std::pair<int, const char *>> used{{17, "w"}, {30, "a"}, {31, "s"}, {32, "d"}, {57, "space"}};
    // Five keys, down and up, 400 times over make 4000 events, enough for queueing and draining to
    // overlap.
    constexpr int ROUNDS = 400;
    std::vector<std::string> expected;
    // All five keys go down before the first comes up, so a swap between keys shows as well as a
    // lost event.
    for (int r = 0; r < ROUNDS; ++r)
        for (bool down : {true, false})
            for (const auto &[code, name] : used)
                expected.push_back(std::string(name) + (down ? " down" : " up"));
    std::vector<std::string> seen;
    // Called as buttons change, which happens in drain() on this thread, so `seen` needs no lock.
    // Shown names are upper case and the hook's are lower case, hence the conversion.
    keys->on_input_state.add([&](Input *input, bool state) {
        const QString n = input->name() == QLatin1String("SPACE") ? QStringLiteral("space") : input->name().toLower();
        seen.push_back(n.toStdString() + (state ? " down" : " up"));
    });

    // Calls the hook's callbacks off the GUI thread while the loop below drains. An event that
    // arrives while a drain is pending joins the queue without posting another.
    std::thread hook_thread([&] {
        for (int r = 0; r < ROUNDS; ++r)
            for (bool down : {true, false})
                for (const auto &[code, name] : used)
                    hook_key(*hook, code, QString::fromLatin1(name), down);
    });
    // The outcome is kept and checked after the join, so the thread is finished first even when
    // the wait runs out.
    const bool all = run_until([&] { return seen.size() >= expected.size(); }, std::chrono::seconds(20));
    hook_thread.join();
    // The condition is never met, so the loop simply runs 20 ms longer; an event applied twice
    // would turn up here and break the comparison.
    run_until([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(all);
    EXPECT_EQ(seen, expected);
}

TEST_F(KeyboardTest, FocusDecidesWhetherKeysActAndLosingItReleasesThem)
{
    // Every level on, so a key logged at any of them would be seen.
    const auto logger = getLogger("controllers.keyboard_controller");
    // The logger is shared by name across the program, so its level is put back at the end of the
    // test.
    const auto level = logger->level();
    logger->set_level(spdlog::level::trace);
    LogCapture log(logger);
    // Held while the window loses the focus: released at once.
    key(17, "w", true);
    key(72, "up", true);
    ASSERT_EQ(held().size(), 2u);
    focus->set_window(false);
    // Nothing was drained in between: the release comes straight from the focus signal, not from a
    // key event.
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(log.at(spdlog::level::info), std::vector<std::string>{"Out of Window focus: Toggling buttons off."});
    // Pressed while unfocused: nothing.
    key(30, "a", true);
    EXPECT_TRUE(held().empty());
    // The press made without focus was thrown away by drain(), not kept, so getting the focus back
    // must not replay it.
    focus->set_window(true);
    // A release with no recorded press falls back to the button found by name, which is already
    // up.
    key(30, "a", false);

    // A text input takes the focus: held keys go, typed keys do nothing, until it lets go.
    key(31, "s", true);
    focus->set_text(true);
    EXPECT_TRUE(held().empty());
    key(32, "d", true);
    EXPECT_TRUE(held().empty());
    key(32, "d", false);
    focus->set_text(false);
    // The same key that did nothing a moment ago, to show that it was the text input that held it
    // back.
    key(32, "d", true);
    EXPECT_TRUE(pressed("D"));
    key(32, "d", false);

    // Active on minimise: the window is raised again and keys go on acting. Keys held at the
    // moment are released unless the hook hears keys outside the station.
    keys->set_active_on_minimise(true);
    for (bool hook_sees_outside : {false, true}) {
        SCOPED_TRACE(hook_sees_outside ? "system-wide hook" : "station-only hook");
        // The controller asks the hook at the moment the focus goes, so switching this between
        // rounds is enough.
        hook->sees_unfocused = hook_sees_outside;
        // The counter goes on through both rounds, so each compares with its own starting value.
        const int raised = focus->raised;
        key(17, "w", true);
        focus->set_window(false);
        EXPECT_EQ(focus->raised, raised + 1);
        // W stays down just in the system-wide round. A hook limited to the station's windows
        // could miss its release, so there the controller lets go of it right away.
        EXPECT_EQ(pressed("W"), hook_sees_outside);
        key(30, "a", true);
        // Accepted without the window focus, because active_on_minimise stands in for it in
        // applying(); a focused text input would still block it.
        EXPECT_TRUE(pressed("A"));
        key(30, "a", false);
        // In the first round W is already up and this changes nothing; in the second it is the
        // real release.
        key(17, "w", false);
        EXPECT_TRUE(held().empty());
        // Gives the focus back so that the next round can lose it again.
        focus->set_window(true);
    }

    // Keys are never logged, at any level: only the focus message was.
    for (const auto &line : log.lines())
        EXPECT_EQ(line.text, "Out of Window focus: Toggling buttons off.");
    logger->set_level(level);
}

// The station's own hook on real key events: scan codes and names as the Windows hook gives them,
// from the native codes of either platform (X11 key codes, Windows scan codes with the extended
// bit), as recorded from real keyboards.
TEST(QtKeyboardHook, KeysAreReportedWithTheirScanCodeAndNameAsNumLockMakesThemOnEitherPlatform)
{
    gui_test_app();
    using Codes = QtKeyboardHook::NativeCodes;
    // What the controller looks up in its table: the scan code and name, without the platform's
    // own code.
    struct Reported {
        int scan_code;
        const char *name;
    };
    // On X11, 25 - 8 = 17 is W, and keypad 8 is 72 + 8 = 80, but the up arrow is 111 and needs its
    // own translation to 72. On Windows the extended bit 0x100 is dropped: 0x148 becomes 0x48,
    // which is 72, and 0x11C becomes 28.
    struct Case {
        Codes codes;
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 native;
        // Shift changes the text but must not change the reported name: "!" from native code 10 is
        // still key "1", and "W" is still "w".
        const char *text;
        bool repeat;
        // Empty means that translate() must report nothing at all.
        std::optional<Reported> reported;
    } cases[] = {
        // X11 key codes: the set-1 code plus 8, the arrow block apart.
        {Codes::X11, QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 25, "w", false, Reported{17, "w"}},
        {Codes::X11, QEvent::KeyRelease, Qt::Key_W, Qt::NoModifier, 25, "w", false, Reported{17, "w"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_W, Qt::ShiftModifier, 25, "W", false, Reported{17, "w"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, 10, "!", false, Reported{2, "1"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_Backslash, Qt::NoModifier, 51, "\\", false, Reported{43, "\\"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, 111, "", false, Reported{72, "up"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, 116, "", false, Reported{80, "down"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_8, Qt::KeypadModifier, 80, "8", false, Reported{72, "8"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_Up, Qt::KeypadModifier, 80, "", false, Reported{72, "up"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_Left, Qt::KeypadModifier, 83, "", false, Reported{75, "left"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_Home, Qt::KeypadModifier, 79, "", false, Reported{71, "home"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_Minus, Qt::KeypadModifier, 82, "-", false, Reported{74, "-"}},
        {Codes::X11, QEvent::KeyPress, Qt::Key_Period, Qt::KeypadModifier, 91, ".", false, Reported{83, "decimal"}},
        // Windows scan codes: W is 0x11, not the X11 code of "8"; Esc and "1"..."7" are kept; the
        // arrows are the keypad's codes with the extended bit.
        {Codes::Windows, QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 0x11, "w", false, Reported{17, "w"}},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 0x01, "\x1b", false, Reported{1, "\x1b"}},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, 0x02, "1", false, Reported{2, "1"}},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, 0x08, "7", false, Reported{8, "7"}},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, 0x148, "", false, Reported{72, "up"}},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, 0x14D, "", false, Reported{77, "right"}},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_8, Qt::KeypadModifier, 0x48, "8", false, Reported{72, "8"}},
        {Codes::Windows, QEvent::KeyRelease, Qt::Key_Up, Qt::KeypadModifier, 0x48, "", false, Reported{72, "up"}},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_Minus, Qt::KeypadModifier, 0x4A, "-", false, Reported{74, "-"}},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, 0x11C, "\r", false, Reported{28, "enter"}},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 0x36, "", false, Reported{54, "right shift"}},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_NumLock, Qt::NoModifier, 0x145, "", false, Reported{69, "num lock"}},
        // A held key's repeats are no new presses; a key without a native code is not reported.
        {Codes::X11, QEvent::KeyRelease, Qt::Key_W, Qt::NoModifier, 25, "w", true, std::nullopt},
        {Codes::X11, QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 25, "w", true, std::nullopt},
        {Codes::X11, QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 0, "w", false, std::nullopt},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 0x11, "w", true, std::nullopt},
        {Codes::Windows, QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 0, "w", false, std::nullopt},
    };
    for (const Case &c : cases) {
        // The native code goes in as Qt's native scan code; the two zeros after it are the native
        // virtual key and the native modifiers.
        const QKeyEvent e(c.type, c.key, c.modifiers, c.native, 0, 0, QString::fromLatin1(c.text), c.repeat);
        std::optional<KeyboardHookEvent> expected;
        // The native code is expected unchanged, extended bit included. Arrow up (0x148) and
        // keypad 8 (0x48) share scan code 72, and this is what keeps them apart when a release is
        // matched.
        if (c.reported)
            expected = KeyboardHookEvent{c.reported->scan_code, QString::fromLatin1(c.reported->name),
                                         c.type == QEvent::KeyPress ? KeyboardHookEvent::DOWN : KeyboardHookEvent::UP,
                                         int(c.native)};
        // Comparing the optionals covers both outcomes: an event where none is due fails, and so
        // does a missing one.
        EXPECT_EQ(QtKeyboardHook::translate(e, c.codes), expected)
            << (c.codes == Codes::X11 ? "X11 " : "Windows ") << c.native << " " << c.text << (c.repeat ? " repeat" : "");
    }
}

// A release ends what its own press started, matched on the physical key, whatever Num Lock or
// Shift made of its name meanwhile; another key still holding the same button keeps it.
TEST_F(KeyboardTest, AKeypadKeyReleasedUnderAnotherNumLockOrShiftStateReleasesWhatItPressed)
{
    // One event and the buttons that must be held once it is applied; the steps of a case build on
    // each other.
    struct Step {
        int native; // 0: a hook without native codes
        int scan_code;
        const char *name;
        bool down;
        std::vector<QString> held_after;
    };
    const std::vector<QString> none;
    // In the case where two keys hold UP, 0x148 and 0x48 each have an entry for that button. The
    // release of 0x48 comes in under the name "8", yet it removes the entry for UP and leaves NUM
    // 8 alone. UP stays down until the entry of 0x148 goes too. Without native codes the entry is
    // filed under -72, so press and release still meet.
    const struct {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"X11: keypad 8 pressed with Num Lock on, released with Shift down",
         {{80, 72, "8", true, {"NUM 8"}}, {80, 72, "up", false, none}}},
        {"X11: keypad 4 pressed with Num Lock off, released with it on",
         {{83, 75, "left", true, {"LEFT"}}, {83, 75, "4", false, none}}},
        {"Windows: keypad 8 pressed with Num Lock on, released with Shift down",
         {{0x48, 72, "8", true, {"NUM 8"}}, {0x48, 72, "up", false, none}}},
        {"Windows: keypad 2 pressed with Num Lock off, released with it on",
         {{0x50, 80, "down", true, {"DOWN"}}, {0x50, 80, "2", false, none}}},
        {"no native codes: the scan code matches",
         {{0, 72, "8", true, {"NUM 8"}}, {0, 72, "up", false, none}}},
        {"Windows: the arrow and the keypad both hold UP; each release lets go of its own",
         {{0x148, 72, "up", true, {"UP"}},
          {0x48, 72, "up", true, {"UP"}},
          {0x48, 72, "8", false, {"UP"}},
          {0x148, 72, "up", false, none}}},
        {"X11: keypad 8 and the up arrow pressed under different names",
         {{80, 72, "8", true, {"NUM 8"}},
          {111, 72, "up", true, {"NUM 8", "UP"}},
          {80, 72, "up", false, {"UP"}},
          {111, 72, "up", false, none}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const Step &s : c.steps) {
            hook_key(*hook, s.scan_code, QString::fromLatin1(s.name), s.down, s.native);
            keys->drain();
            auto held_now = held();
            // The expected lists are in alphabetical order, while held() follows the order of the
            // inputs.
            std::sort(held_now.begin(), held_now.end());
            EXPECT_EQ(held_now, s.held_after) << s.native << " " << s.name << (s.down ? " down" : " up");
        }
        // Keeps a failed case from spoiling the next. A button that goes up also removes its
        // entries from pressed_by_key_, so no old press is remembered.
        keys->release_all_inputs();
    }
}

TEST(QtKeyboardHook, EachKeyIsReportedOnceWhateverPassesItOn)
{
    gui_test_app();
    QtKeyboardHook hook;
    std::vector<KeyboardHookEvent> seen;
    // Just scan code 17 is registered, so the hook should pass on W and leave other keys alone.
    hook.register_key(17, [&](const KeyboardHookEvent &e) { seen.push_back(e); });
    QWindow window;
    // A child of the window, in the place of the focused item that a window hands its key events
    // to.
    QObject item(&window);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 25, 0, 0, QStringLiteral("w"));
    // The window gets it first, then passes it to its focused item and on to the item's parents.
    QCoreApplication::sendEvent(&window, &press);
    // The very same event object again, as happens when a window passes a key on. The hook meets
    // it a second time and must not report a second press.
    QCoreApplication::sendEvent(&item, &press);
    // Native code 38 is scan code 30, for which nothing is registered, so it must leave no trace
    // in `seen`.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    QCoreApplication::sendEvent(&window, &other);
    // Exactly one entry for two deliveries of W, with scan code 25 - 8 = 17 and the native code
    // kept beside it.
    EXPECT_EQ(seen, (std::vector<KeyboardHookEvent>{{17, QStringLiteral("w"), KeyboardHookEvent::DOWN, 25}}));
}

} // namespace
