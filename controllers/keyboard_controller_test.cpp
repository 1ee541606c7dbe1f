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

class KeyboardTest : public GuiAppFirst, public ::testing::Test {
protected:
    KeyboardTest()
    {
        auto fake_hook = std::make_unique<FakeKeyboardHook>();
        hook = fake_hook->state();
        auto fake_focus = std::make_unique<FakeKeyboardFocus>();
        focus = fake_focus.get();
        keys = std::make_unique<KeyboardController>(std::move(fake_hook), std::move(fake_focus));
    }
    // One key from the hook, then the drain.
    void key(int scan_code, const char *name, bool down)
    {
        hook_key(*hook, scan_code, QString::fromLatin1(name), down);
        keys->drain();
    }
    bool pressed(const char *display) const
    {
        return qobject_cast<Button *>(keys->input(QString::fromLatin1(display)))->state();
    }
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
    EXPECT_EQ(table.size(), 71u);
    EXPECT_EQ(codes.size(), 67u);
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
    constexpr int ROUNDS = 400;
    std::vector<std::string> expected;
    for (int r = 0; r < ROUNDS; ++r)
        for (bool down : {true, false})
            for (const auto &[code, name] : used)
                expected.push_back(std::string(name) + (down ? " down" : " up"));
    std::vector<std::string> seen;
    keys->on_input_state.add([&](Input *input, bool state) {
        const QString n = input->name() == QLatin1String("SPACE") ? QStringLiteral("space") : input->name().toLower();
        seen.push_back(n.toStdString() + (state ? " down" : " up"));
    });

    std::thread hook_thread([&] {
        for (int r = 0; r < ROUNDS; ++r)
            for (bool down : {true, false})
                for (const auto &[code, name] : used)
                    hook_key(*hook, code, QString::fromLatin1(name), down);
    });
    const bool all = run_until([&] { return seen.size() >= expected.size(); }, std::chrono::seconds(20));
    hook_thread.join();
    run_until([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(all);
    EXPECT_EQ(seen, expected);
}

TEST_F(KeyboardTest, FocusDecidesWhetherKeysActAndLosingItReleasesThem)
{
    // Every level on, so a key logged at any of them would be seen.
    const auto logger = getLogger("controllers.keyboard_controller");
    const auto level = logger->level();
    logger->set_level(spdlog::level::trace);
    LogCapture log(logger);
    // Held while the window loses the focus: released at once.
    key(17, "w", true);
    key(72, "up", true);
    ASSERT_EQ(held().size(), 2u);
    focus->set_window(false);
    EXPECT_TRUE(held().empty());
    EXPECT_EQ(log.at(spdlog::level::info), std::vector<std::string>{"Out of Window focus: Toggling buttons off."});
    // Pressed while unfocused: nothing.
    key(30, "a", true);
    EXPECT_TRUE(held().empty());
    focus->set_window(true);
    key(30, "a", false);

    // A text input takes the focus: held keys go, typed keys do nothing, until it lets go.
    key(31, "s", true);
    focus->set_text(true);
    EXPECT_TRUE(held().empty());
    key(32, "d", true);
    EXPECT_TRUE(held().empty());
    key(32, "d", false);
    focus->set_text(false);
    key(32, "d", true);
    EXPECT_TRUE(pressed("D"));
    key(32, "d", false);

    // Active on minimise: the window is raised again and keys go on acting. Keys held at the
    // moment are released unless the hook hears keys outside the station.
    keys->set_active_on_minimise(true);
    for (bool hook_sees_outside : {false, true}) {
        SCOPED_TRACE(hook_sees_outside ? "system-wide hook" : "station-only hook");
        hook->sees_unfocused = hook_sees_outside;
        const int raised = focus->raised;
        key(17, "w", true);
        focus->set_window(false);
        EXPECT_EQ(focus->raised, raised + 1);
        EXPECT_EQ(pressed("W"), hook_sees_outside);
        key(30, "a", true);
        EXPECT_TRUE(pressed("A"));
        key(30, "a", false);
        key(17, "w", false);
        EXPECT_TRUE(held().empty());
        focus->set_window(true);
    }

    // Keys are never logged, at any level: only the focus message was.
    for (const auto &line : log.lines())
        EXPECT_EQ(line.text, "Out of Window focus: Toggling buttons off.");
    logger->set_level(level);
}

// The station's own hook on real key events: scan codes and names as the Windows hook gives them.
TEST(QtKeyboardHook, KeysAreReportedWithTheirScanCodeAndNameAsNumLockMakesThem)
{
    gui_test_app();
    struct Case {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 x11_code;
        const char *text;
        bool repeat;
        std::optional<KeyboardHookEvent> reported;
    } cases[] = {
        {QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 25, "w", false, KeyboardHookEvent{17, "w", "down"}},
        {QEvent::KeyRelease, Qt::Key_W, Qt::NoModifier, 25, "w", false, KeyboardHookEvent{17, "w", "up"}},
        {QEvent::KeyPress, Qt::Key_W, Qt::ShiftModifier, 25, "W", false, KeyboardHookEvent{17, "w", "down"}},
        {QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, 10, "!", false, KeyboardHookEvent{2, "1", "down"}},
        {QEvent::KeyPress, Qt::Key_Backslash, Qt::NoModifier, 51, "\\", false, KeyboardHookEvent{43, "\\", "down"}},
        {QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, 111, "", false, KeyboardHookEvent{72, "up", "down"}},
        {QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, 116, "", false, KeyboardHookEvent{80, "down", "down"}},
        {QEvent::KeyPress, Qt::Key_8, Qt::KeypadModifier, 80, "8", false, KeyboardHookEvent{72, "8", "down"}},
        {QEvent::KeyPress, Qt::Key_Up, Qt::KeypadModifier, 80, "", false, KeyboardHookEvent{72, "up", "down"}},
        {QEvent::KeyPress, Qt::Key_Left, Qt::KeypadModifier, 83, "", false, KeyboardHookEvent{75, "left", "down"}},
        {QEvent::KeyPress, Qt::Key_Home, Qt::KeypadModifier, 79, "", false, KeyboardHookEvent{71, "home", "down"}},
        {QEvent::KeyPress, Qt::Key_Minus, Qt::KeypadModifier, 82, "-", false, KeyboardHookEvent{74, "-", "down"}},
        {QEvent::KeyPress, Qt::Key_Period, Qt::KeypadModifier, 91, ".", false, KeyboardHookEvent{83, "decimal", "down"}},
        // A held key's repeats are no new presses; a key without a native code is not reported.
        {QEvent::KeyRelease, Qt::Key_W, Qt::NoModifier, 25, "w", true, std::nullopt},
        {QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 25, "w", true, std::nullopt},
        {QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 0, "w", false, std::nullopt},
    };
    for (const Case &c : cases) {
        const QKeyEvent e(c.type, c.key, c.modifiers, c.x11_code, 0, 0, QString::fromLatin1(c.text), c.repeat);
        EXPECT_EQ(QtKeyboardHook::translate(e), c.reported) << c.x11_code << " " << c.text << (c.repeat ? " repeat" : "");
    }
}

TEST(QtKeyboardHook, EachKeyIsReportedOnceWhateverPassesItOn)
{
    gui_test_app();
    QtKeyboardHook hook;
    std::vector<KeyboardHookEvent> seen;
    hook.register_key(17, [&](const KeyboardHookEvent &e) { seen.push_back(e); });
    QWindow window;
    QObject item(&window);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, 25, 0, 0, QStringLiteral("w"));
    // The window gets it first, then passes it to its focused item and on to the item's parents.
    QCoreApplication::sendEvent(&window, &press);
    QCoreApplication::sendEvent(&item, &press);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    QCoreApplication::sendEvent(&window, &other);
    EXPECT_EQ(seen, (std::vector<KeyboardHookEvent>{{17, QStringLiteral("w"), KeyboardHookEvent::DOWN}}));
}

} // namespace
