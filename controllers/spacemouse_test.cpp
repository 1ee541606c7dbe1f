/*
 * Drives the 3D mouse loop with a fake reader, mostly by calling poll() directly so that a pass
 * happens exactly when a test wants one. The presence clock is replaced by a time that stands
 * still until a test moves it. The tests cover the inputs, the way axes and buttons reach them,
 * the loss and return of the mouse, and reading on a node's reports, which alone needs the event
 * loop.
 */
#include "controllers/spacemouse.h"

#include "fake_spacemouse_reader.h"
#include "hc_logging.h"
#include "pty_pair.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class SpacemouseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application is set up before the controller, whose timer needs an event loop to
        // fire.
        qt_test_app();
        auto reader = std::make_unique<FakeSpacemouseReader>();
        // Shared with the reader, so a test can change the mouse after the controller has taken
        // the reader over.
        mouse = reader->state();
        device = std::make_unique<PYSpacemouseController>(std::move(reader));
        device->clock = [this] { return now; };
    }
    double value(const char *name) const
    {
        return qobject_cast<PotentiometerInput *>(device->input(QString::fromLatin1(name)))->value();
    }
    bool pressed(const char *name) const { return qobject_cast<Button *>(device->input(QString::fromLatin1(name)))->state(); }
    // Covers axes as well as buttons; one active input is enough for false.
    bool all_released() const
    {
        for (Input *input : device->inputs())
            if (input->active())
                return false;
        return true;
    }

    std::shared_ptr<FakeSpacemouseReader::State> mouse;
    std::unique_ptr<PYSpacemouseController> device;
    // Only differences between times matter to the presence check, so the clock's epoch will do as
    // a start.
    std::chrono::steady_clock::time_point now{};
};

TEST_F(SpacemouseTest, EightInputsInTheirOrderAndKinds)
{
    std::vector<QString> names;
    for (Input *input : device->inputs())
        names.push_back(input->name());
    // Compared as a sequence, so the order in which the constructor adds the inputs matters too.
    EXPECT_EQ(names, (std::vector<QString>{"Left", "Right", "X", "Y", "Z", "Roll", "Pitch", "Yaw"}));
    EXPECT_TRUE(device->input(QStringLiteral("Left"))->is_spacemouse_button());
    EXPECT_TRUE(device->input(QStringLiteral("Right"))->is_spacemouse_button());
    EXPECT_TRUE(qobject_cast<Joystick *>(device->input(QStringLiteral("Yaw"))));
}

TEST_F(SpacemouseTest, TheReadersAxesDriveTheInputsAsThePuckIsHeld)
{
    device->poll();
    ASSERT_TRUE(device->connected());
    struct Case {
        SpacemouseState state;
        std::map<std::string, double> values;
        bool left, right;
    } cases[] = {
        // Pushed forward: "X"; pushed right: "Y" negative.
        {{.y = 0.8}, {{"X", 0.8}, {"Y", 0.0}}, false, false},
        {{.x = 0.5}, {{"X", 0.0}, {"Y", -0.5}}, false, false},
        {{.z = -0.3, .roll = 0.2, .pitch = -0.4, .yaw = 0.6}, {{"Z", -0.3}, {"Roll", 0.2}, {"Pitch", -0.4}, {"Yaw", 0.6}}, false, false},
        {{.buttons = {true, false}}, {}, true, false},
        {{.buttons = {false, true, true}}, {}, false, true},
        {{.buttons = {}}, {}, false, false},
    };
    std::vector<SpacemouseState> seen;
    // Added after the opening pass, so `seen` gets one state for each of the six cases and not the
    // first one.
    device->on_state.add([&](const SpacemouseState &s) { seen.push_back(s); });
    for (const Case &c : cases) {
        mouse->latest = c.state;
        device->poll();
        // Only the axes a case lists are compared. With y = 0.8 and x = 0, "Y" is set to -0.0,
        // which compares equal to 0.0.
        for (const auto &[name, v] : c.values)
            EXPECT_DOUBLE_EQ(value(name.c_str()), v) << name;
        // The buttons are checked in every case, so "Left", pressed in the fourth, must be
        // released again in the fifth.
        EXPECT_EQ(pressed("Left"), c.left);
        EXPECT_EQ(pressed("Right"), c.right);
    }
    EXPECT_EQ(seen.size(), std::size(cases));
}

TEST_F(SpacemouseTest, AnUnpluggedMouseReleasesEverythingAndIsFoundAgain)
{
    struct Case {
        const char *how;
        std::function<void()> unplug;
        std::chrono::milliseconds until_noticed;
    } cases[] = {
        // The path leaves the HID enumeration, which is asked once a second, not every pass.
        {"its path is gone", [&] { mouse->plugged = false; }, PYSpacemouseController::PRESENCE_PERIOD},
        // A failed read tells at once.
        {"a read fails", [&] { mouse->read_fails = true; }, 0ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        // Undoes what the previous case did to the mouse; the controller itself is kept from case
        // to case.
        mouse->plugged = true;
        mouse->read_fails = false;
        mouse->latest = {.x = 0.9, .y = -0.7, .buttons = {true, true}};
        device->poll();
        ASSERT_TRUE(device->connected());
        ASSERT_FALSE(all_released());

        c.unplug();
        const int enumerations = mouse->enumerations;
        if (c.until_noticed > 0ms) {
            // Ten steps of 1000 / 20 = 50 ms move the clock by 500 ms, half the presence period,
            // so no enumeration is due yet.
            for (int k = 0; k < 10; ++k) {
                now += c.until_noticed / 20;
                device->poll();
            }
            EXPECT_TRUE(device->connected()) << "noticed before the enumeration was due";
            EXPECT_EQ(mouse->enumerations, enumerations) << "enumerated on an ordinary pass";
            // Now 1500 ms have passed since the mouse was opened, and the next pass enumerates.
            now += c.until_noticed;
        }
        // The first case is found by the enumeration, the second by the read, with the clock not
        // moved at all.
        device->poll();
        EXPECT_FALSE(device->connected());
        EXPECT_FALSE(device->holding());
        EXPECT_TRUE(all_released());
        EXPECT_FALSE(mouse->open) << "the gone mouse was closed";

        // Plugged in again: opened and read with no operator action.
        mouse->plugged = true;
        mouse->read_fails = false;
        mouse->latest = {.y = 0.4};
        // One pass is enough: the rescan delay belongs to the timer, and a direct poll() tries to
        // open at once.
        device->poll();
        EXPECT_TRUE(device->connected());
        EXPECT_DOUBLE_EQ(value("X"), 0.4);
    }
}

// A pseudo-terminal stands in for the mouse's hidraw node: a line written on its far end is a
// report, closing the far end the node hanging up.
TEST_F(SpacemouseTest, AMouseWithANodeIsReadWhenItReportsAndStillReleasesWhenGone)
{
    PtyPair node;
    ASSERT_TRUE(node.ok());
    // The periods are static and shared with the other tests. The old values are stored before the
    // change and put back by the destructor, even when an ASSERT leaves the test early.
    struct Restore {
        std::chrono::milliseconds poll = PYSpacemouseController::POLL_PERIOD;
        std::chrono::milliseconds backstop = PYSpacemouseController::WATCH_BACKSTOP;
        ~Restore()
        {
            PYSpacemouseController::POLL_PERIOD = poll;
            PYSpacemouseController::WATCH_BACKSTOP = backstop;
        }
    } restore;
    // Periods that never come within the test: passes can only follow the node.
    PYSpacemouseController::POLL_PERIOD = 1h;
    PYSpacemouseController::WATCH_BACKSTOP = 1h;
    // Set before the mouse is opened, because the watch is made from the path the reader gives at
    // that moment.
    mouse->path = node.port_name().toStdString();
    // The timer must be running, or the report's handler returns without reading. Its first
    // timeout is over an hour away, so the direct poll() below does the opening.
    device->start();
    device->poll();
    ASSERT_TRUE(device->connected());
    EXPECT_TRUE(device->watching());

    // Set before the report is written: the wake-up reads `latest` at once, and no timed pass
    // would pick up a later change within the test.
    mouse->latest = {.y = 0.6, .buttons = {true, false}};
    ASSERT_TRUE(node.write_device("r\n"));
    EXPECT_TRUE(run_until([&] { return value("X") == 0.6; }));
    EXPECT_TRUE(pressed("Left"));

    // The node hangs up: polled from then on, and the failed read releases everything.
    PYSpacemouseController::POLL_PERIOD = 1ms;
    mouse->read_fails = true;
    // The short period must be set by now, because the handler for the hang-up restarts the timer
    // with the period it finds. The next timeout then meets the failed read.
    node.unplug();
    EXPECT_TRUE(run_until([&] { return !device->connected(); }));
    EXPECT_FALSE(device->watching());
    EXPECT_TRUE(all_released());
    device->stop();
}

} // namespace
