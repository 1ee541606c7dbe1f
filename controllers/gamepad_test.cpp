/*
 * Feeds scripted events to an InputsGamepadController and checks its inputs, raw listeners,
 * connection state and picture after a pass. The tests put batches, pad names and failures into a
 * state object shared with the fake reader, then call poll() themselves, so results can be checked
 * straight away. The device-node test differs: it starts the controller's own loop and lets a
 * pseudo-terminal wake it. Raw event codes go in and named buttons, sticks and triggers come out,
 * by tables that depend on the platform given at construction.
 */
#include "controllers/gamepad.h"

#include "controllers/gamepad_maskedimage.h"
#include "fake_gamepad_reader.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "pty_pair.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

namespace {

using gamepad_tables::Platform;

using namespace std::chrono_literals;

// Holds one controller over a fake reader with one pad plugged in. SetUp does not poll, so the pad
// is found by the first pass a test makes.
class GamepadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Needed first, because the controller made next is used with Qt's event loop in some
        // tests.
        qt_test_app();
        make(Platform::Linux);
    }
    // Replaces the controller, so a test can change platform midway. Listeners added to the old
    // controller's on_event are lost with it and must be added again.
    void make(Platform platform)
    {
        pad.reset();
        auto reader = std::make_unique<FakeGamepadReader>();
        // Fetched before the reader is moved into the controller; afterwards this shared state is
        // the test's way to steer the reader.
        state = reader->state();
        state->pads = {QStringLiteral("Test pad")};
        pad = std::make_unique<InputsGamepadController>(std::move(reader), platform);
    }
    // One pass with these events pending.
    void events(std::vector<GamepadEvent> batch)
    {
        // The batch must be queued before the poll, which reads it and updates the inputs before
        // it returns.
        state->batches.push_back(std::move(batch));
        pad->poll();
    }
    // The name must belong to a Button, because the cast result is used unchecked.
    bool pressed(const char *name) { return qobject_cast<Button *>(pad->input(QString::fromLatin1(name)))->state(); }
    // Serves sticks and triggers alike, since both are read through PotentiometerInput.
    double value(const char *name)
    {
        return qobject_cast<PotentiometerInput *>(pad->input(QString::fromLatin1(name)))->value();
    }

    std::shared_ptr<FakeGamepadReader::State> state;
    std::unique_ptr<InputsGamepadController> pad;
};

// The loop's periods, restored after each test.
class PeriodsGuard {
public:
    PeriodsGuard(std::chrono::milliseconds poll, std::chrono::milliseconds backstop)
    {
        InputsGamepadController::POLL_PERIOD = poll;
        InputsGamepadController::WATCH_BACKSTOP = backstop;
        InputsGamepadController::RESCAN_PERIOD = 0ms;
    }
    // Runs even when a failed ASSERT leaves the test early. The periods are static, so they would
    // otherwise carry over into later tests.
    ~PeriodsGuard()
    {
        InputsGamepadController::POLL_PERIOD = poll_;
        InputsGamepadController::WATCH_BACKSTOP = backstop_;
        InputsGamepadController::RESCAN_PERIOD = rescan_;
    }

private:
    // These initializers run before the constructor body, so they hold the periods as they were
    // before the body overwrites them.
    std::chrono::milliseconds poll_ = InputsGamepadController::POLL_PERIOD;
    std::chrono::milliseconds backstop_ = InputsGamepadController::WATCH_BACKSTOP;
    std::chrono::milliseconds rescan_ = InputsGamepadController::RESCAN_PERIOD;
};

TEST_F(GamepadTest, TwentyInputsInTheirOrderAndKinds)
{
    ASSERT_EQ(pad->inputs().size(), 20u);
    EXPECT_EQ(pad->inputs().front()->name(), QStringLiteral("A"));
    EXPECT_EQ(pad->inputs().back()->name(), QStringLiteral("Back"));
    // qobject_cast gives null for an object of another class, so a non-null result proves the kind
    // of input.
    EXPECT_TRUE(qobject_cast<Trigger *>(pad->input(QStringLiteral("Left Trigger"))));
    EXPECT_TRUE(qobject_cast<Joystick *>(pad->input(QStringLiteral("Right Stick Y"))));
    EXPECT_FALSE(qobject_cast<PotentiometerInput *>(pad->input(QStringLiteral("Start"))));
}

TEST_F(GamepadTest, TheHatPressesOneSideAndZeroReleasesBoth)
{
    // One axis event drives two buttons: -1 presses Left, 1 presses Right and 0 releases both.
    struct Step {
        GamepadEvent event;
        bool left, right;
    } steps[] = {
        {abs_event("ABS_HAT0X", -1), true, false},
        {abs_event("ABS_HAT0X", 0), false, false},
        {abs_event("ABS_HAT0X", -1), true, false},
        // Straight across: the side left behind is released.
        {abs_event("ABS_HAT0X", 1), false, true},
        {abs_event("ABS_HAT0X", 0), false, false},
    };
    // The rows run in order on one controller and build on each other: the fourth starts with Left
    // still down from the third.
    for (const auto &s : steps) {
        events({s.event});
        EXPECT_EQ(pressed("Left"), s.left) << s.event.state;
        EXPECT_EQ(pressed("Right"), s.right) << s.event.state;
    }
    // On the vertical hat axis -1 is up and 1 is down.
    events({abs_event("ABS_HAT0Y", -1)});
    EXPECT_TRUE(pressed("Up"));
    events({abs_event("ABS_HAT0Y", 1)});
    EXPECT_FALSE(pressed("Up"));
    EXPECT_TRUE(pressed("Down"));
}

TEST_F(GamepadTest, SticksRestWithin128AndTriggersRunTo255)
{
    // Sticks divide by 32768, so -32768 gives exactly -1.0 while 32767 stays just below 1. Beyond
    // the rest zone the value is not rescaled: 129 gives 129/32768, about 0.004. Triggers divide
    // by 255, so 51 gives 0.2.
    struct Case {
        GamepadEvent event;
        const char *input;
        double value;
    } cases[] = {
        {abs_event("ABS_X", 100), "Left Stick X", 0.0},
        {abs_event("ABS_X", 129), "Left Stick X", 129.0 / 32768},
        {abs_event("ABS_Y", -128), "Left Stick Y", 0.0},
        {abs_event("ABS_RY", -32768), "Right Stick Y", -1.0},
        {abs_event("ABS_RX", 32767), "Right Stick X", 32767.0 / 32768},
        {abs_event("ABS_Z", 255), "Left Trigger", 1.0},
        {abs_event("ABS_RZ", 51), "Right Trigger", 0.2},
    };
    for (const auto &c : cases) {
        events({c.event});
        EXPECT_DOUBLE_EQ(value(c.input), c.value) << c.event.code.toStdString() << " " << c.event.state;
    }
}

TEST_F(GamepadTest, ButtonTablesOfBothPlatforms)
{
    // Start and Back change places between the platforms: BTN_START drives Start on Linux but Back
    // on Windows.
    struct Case {
        Platform platform;
        const char *code;
        const char *input;
    } cases[] = {
        {Platform::Linux, "BTN_START", "Start"},   {Platform::Linux, "BTN_SELECT", "Back"},
        {Platform::Windows, "BTN_START", "Back"},  {Platform::Windows, "BTN_SELECT", "Start"},
        {Platform::Linux, "BTN_SOUTH", "A"},       {Platform::Windows, "BTN_NORTH", "Y"},
        {Platform::Linux, "BTN_TL", "Left Bumper"}, {Platform::Windows, "BTN_THUMBR", "Right Stick Button"},
    };
    for (const auto &c : cases) {
        // A new controller for each row, so the platform applies and no button is left down by the
        // row before.
        make(c.platform);
        events({key(c.code, 1)});
        EXPECT_TRUE(pressed(c.input)) << c.code;
        events({key(c.code, 0)});
        EXPECT_FALSE(pressed(c.input)) << c.code;
    }
    // The lookup from input name to raw code must show the same exchange as the events above.
    EXPECT_EQ(gamepad_tables::code_for_input(Platform::Windows, QStringLiteral("Start")), QStringLiteral("BTN_SELECT"));
    EXPECT_EQ(gamepad_tables::code_for_input(Platform::Linux, QStringLiteral("Start")), QStringLiteral("BTN_START"));
}

TEST_F(GamepadTest, EventsReachTheRawListenersFirstAndInOrder)
{
    std::vector<std::string> seen;
    // The listener reads button A while the event is being delivered. It sees A up at the press
    // and down at the release, which shows that it runs before the input changes, and that two
    // events in one batch are handled one by one.
    pad->on_event.add([&](const GamepadEvent &e) {
        seen.push_back(e.code.toStdString() + (pressed("A") ? " (A down)" : " (A up)"));
    });
    events({key("BTN_SOUTH", 1), key("BTN_SOUTH", 0)});
    EXPECT_EQ(seen, (std::vector<std::string>{"BTN_SOUTH (A up)", "BTN_SOUTH (A down)"}));
}

TEST_F(GamepadTest, AnUnpluggedPadReleasesEveryInputAndComesBackWithoutHelp)
{
    // Both ways of failing must end in the same disconnected state.
    for (auto failure : {FakeGamepadReader::State::Failure::Unplug, FakeGamepadReader::State::Failure::OsError}) {
        state->pads = {QStringLiteral("Test pad")};
        // Moves a stick, a button, the hat and a trigger away from rest, so the release below is
        // checked on several kinds of input.
        events({abs_event("ABS_X", 20000), key("BTN_SOUTH", 1), abs_event("ABS_HAT0Y", 1), abs_event("ABS_Z", 200)});
        ASSERT_TRUE(pad->connected());
        ASSERT_TRUE(pressed("A"));
        LogCapture log(getLogger("controllers.gamepad"));
        state->next_failure = failure;
        pad->poll();
        EXPECT_FALSE(pad->connected());
        EXPECT_FALSE(pad->holding());
        for (Input *input : pad->inputs()) {
            // Sticks and triggers are cast to Button here too, so they must have a released button
            // state as well as a zero value.
            EXPECT_FALSE(qobject_cast<Button *>(input)->state()) << input->name().toStdString();
            if (auto *pot = qobject_cast<PotentiometerInput *>(input))
                EXPECT_EQ(pot->value(), 0.0) << input->name().toStdString();
        }
        EXPECT_EQ(log.at(spdlog::level::warn), std::vector<std::string>{"Controller Disconnected"});

        // No pad: the pass scans and reads nothing.
        state->pads.clear();
        // Counted before the pass, so an unchanged number shows that no read was tried without a
        // pad.
        const int reads = state->reads;
        pad->poll();
        EXPECT_EQ(state->reads, reads);
        // Plugged in again: held and read with no operator action.
        state->pads = {QStringLiteral("Test pad")};
        events({key("BTN_EAST", 1)});
        EXPECT_TRUE(pad->connected());
        EXPECT_TRUE(pressed("B"));
        // Lets go of B, so the second round does not start with it held.
        events({key("BTN_EAST", 0)});
    }
}

// A pseudo-terminal stands in for the pad's device node: a line written on its far end is the pad
// reporting, and closing the far end is the node hanging up when the pad is unplugged.
TEST_F(GamepadTest, APadWithANodeIsReadWhenItReportsAndItsHangUpStillStopsEverything)
{
    PtyPair node;
    ASSERT_TRUE(node.ok());
    // Periods that never come within the test: passes can only follow the node.
    PeriodsGuard periods(1h, 1h);
    state->node = node.port_name();
    pad->start();
    // With hour-long periods the timer would not get there, so this pass finds the pad by hand,
    // after which its node is watched.
    pad->poll();
    ASSERT_TRUE(pad->connected());
    EXPECT_TRUE(pad->watching());

    // Queued before the node is written to, so the pass that the write wakes finds the batch
    // waiting.
    state->batches.push_back({abs_event("ABS_X", 20000), key("BTN_SOUTH", 1)});
    const int reads = state->reads;
    // The text carries no event; it only makes the node readable. The events come from the fake
    // reader's batch.
    ASSERT_TRUE(node.write_device("x\n"));
    ASSERT_TRUE(run_until([&] { return pressed("A"); }));
    EXPECT_DOUBLE_EQ(value("Left Stick X"), 20000.0 / 32768);
    // What woke the loop was drained: no further pass follows on its own.
    run_for(20ms);
    EXPECT_EQ(state->reads, reads + 1);

    // Unplugged with the stick deflected and A held: the node hangs up first, the gamepad falls
    // back to polling, and the reader's unplug then releases every input.
    InputsGamepadController::POLL_PERIOD = 1ms;
    // Set before the hang-up, so the failure is ready for whichever pass comes next.
    state->next_failure = FakeGamepadReader::State::Failure::Unplug;
    node.unplug();
    ASSERT_TRUE(run_until([&] { return !pad->connected(); }));
    EXPECT_FALSE(pad->watching());
    EXPECT_FALSE(pressed("A"));
    EXPECT_EQ(value("Left Stick X"), 0.0);

    // Back again, with a node that cannot be opened: polled, and read without a report.
    state->node = QStringLiteral("/nonexistent/gamepad-node");
    state->pads = {QStringLiteral("Test pad")};
    state->batches.push_back({key("BTN_EAST", 1)});
    ASSERT_TRUE(run_until([&] { return pressed("B"); }));
    EXPECT_FALSE(pad->watching());
    pad->stop();
}

TEST_F(GamepadTest, AnUnexpectedErrorIsLoggedAndPollingGoesOn)
{
    // Connects the pad first, so that the error strikes a held pad and the later check shows it is
    // still held.
    pad->poll();
    LogCapture log(getLogger("controllers.gamepad"));
    state->next_failure = FakeGamepadReader::State::Failure::Other;
    pad->poll();
    EXPECT_EQ(log.at(spdlog::level::err), std::vector<std::string>{"Unexpected Controller Error boom"});
    EXPECT_TRUE(pad->connected());
    events({key("BTN_WEST", 1)});
    EXPECT_TRUE(pressed("X"));
}

TEST_F(GamepadTest, ThePictureFollowsRawCodes)
{
    GamepadMaskedImage picture;
    // The picture test needs the Windows table, and the listener must be added after this call
    // because make() discards the old controller.
    make(Platform::Windows);
    pad->on_event.add([](const GamepadEvent &e) { GamepadMaskedImage::event_callback(e); });
    // A stick layer lights beyond 1000 either way, so 1000 is dark and 1001 lit, although the
    // stick input itself already moves beyond 128. A trigger layer lights from 51, a fifth of its
    // travel.
    struct Step {
        GamepadEvent event;
        QStringList lit;
    } steps[] = {
        // On Windows the raw BTN_START drives "Back" but lights the start layer.
        {key("BTN_START", 1), {"btn_start"}},
        {key("BTN_START", 0), {}},
        {abs_event("ABS_HAT0X", -1), {"dpad_left"}},
        {abs_event("ABS_HAT0X", 1), {"dpad_right"}},
        {abs_event("ABS_HAT0X", 0), {}},
        {abs_event("ABS_HAT0Y", -1), {"dpad_up"}},
        {abs_event("ABS_HAT0Y", 0), {}},
        {abs_event("ABS_Z", 50), {}},
        {abs_event("ABS_Z", 51), {"abs_z"}},
        {abs_event("ABS_Z", 0), {}},
        {abs_event("ABS_X", -1000), {}},
        {abs_event("ABS_X", -1001), {"abs_x_neg"}},
        {abs_event("ABS_X", 1001), {"abs_x_pos"}},
        {abs_event("ABS_X", 0), {}},
    };
    for (const auto &s : steps) {
        events({s.event});
        EXPECT_EQ(picture.pressed_layers(), s.lit) << s.event.code.toStdString() << " " << s.event.state;
    }
    // Once removed, the picture must no longer follow events, though the listener above stays in
    // place and still passes them on.
    picture.remove_self();
    events({key("BTN_SOUTH", 1)});
    EXPECT_FALSE(picture.is_pressed(QStringLiteral("btn_south")));
}

} // namespace
