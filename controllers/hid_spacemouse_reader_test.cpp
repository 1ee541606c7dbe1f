/*
 * Checks the decoder on hand-made reports, then the reader inside the controller's polling on a
 * fake HID device. The decoder test is one running sequence, because a report changes just the
 * part of the state it carries. The controller test walks through a wrong device, connection,
 * movement, unplugging and a read error, with a clock that the test moves itself.
 */
#include "controllers/hid_spacemouse_reader.h"

#include "controllers/spacemouse.h"
#include "fake_hid.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(SpacemouseDecoder, ReportsBecomeTheStationsFrameAndBadOnesChangeNothing)
{
    // `after` is the whole state, not just what the report carries: a field left out of it is
    // expected to be 0, or empty for the buttons.
    struct Step {
        const char *what;
        std::vector<uint8_t> report;
        bool understood;
        SpacemouseState after;
    } steps[] = {
        // The HID's Y is toward the operator and its Z down: pushed forward is y > 0, lifted z > 0.
        {"translation", counts_report(1, {175, -350, 350}), true, {.x = 0.5, .y = 1.0, .z = -1.0}},
        {"rotation", counts_report(2, {350, 175, -350}), true, {.x = 0.5, .y = 1.0, .z = -1.0, .roll = -0.5, .pitch = 1.0, .yaw = 1.0}},
        {"all six in one", counts_report(1, {-35, 0, -70, 0, 0, 35}), true, {.x = -0.1, .z = 0.2, .yaw = -0.1}},
        {"past full scale", counts_report(1, {1000, -1000, 0}), true, {.x = 1.0, .y = 1.0, .yaw = -0.1}},
        {"left button", {3, 0x01}, true, {.x = 1.0, .y = 1.0, .yaw = -0.1, .buttons = {true, false, false, false, false, false, false, false}}},
        {"right button", {3, 0x02}, true, {.x = 1.0, .y = 1.0, .yaw = -0.1, .buttons = {false, true, false, false, false, false, false, false}}},
        {"short translation", {1, 0x10, 0x00, 0x20}, false, {.x = 1.0, .y = 1.0, .yaw = -0.1, .buttons = {false, true, false, false, false, false, false, false}}},
        {"unknown id", counts_report(7, {100, 100, 100}), false, {.x = 1.0, .y = 1.0, .yaw = -0.1, .buttons = {false, true, false, false, false, false, false, false}}},
        {"no buttons byte", {3}, false, {.x = 1.0, .y = 1.0, .yaw = -0.1, .buttons = {false, true, false, false, false, false, false, false}}},
        {"empty", {}, false, {.x = 1.0, .y = 1.0, .yaw = -0.1, .buttons = {false, true, false, false, false, false, false, false}}},
    };
    // One decoder runs through all steps, so their order matters. A count of 175 gives x = 175 /
    // 350 = 0.5. The yaw of -0.1 set by "all six in one" is still there in each later step, as
    // those reports have no rotation or are refused.
    SpacemouseDecoder decoder;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(decoder.apply(s.report), s.understood);
        const SpacemouseState &got = decoder.state();
        for (const auto &[name, have, want] : {std::tuple{"x", got.x, s.after.x}, {"y", got.y, s.after.y}, {"z", got.z, s.after.z},
                                               {"roll", got.roll, s.after.roll}, {"pitch", got.pitch, s.after.pitch},
                                               {"yaw", got.yaw, s.after.yaw}})
            EXPECT_NEAR(have, want, 1e-9) << name;
        // One data byte makes eight entries; before the first button report the list is empty.
        EXPECT_EQ(got.buttons, s.after.buttons);
    }
}

// The HID reader and the loop on a fake HID device: the mouse is found by its usage, its
// reports move the inputs, and unplugging it (its path leaves the enumeration) releases them.
TEST(HidSpacemouseReader, AFakeMouseDrivesTheInputsAndItsUnplugReleasesThem)
{
    qt_test_app();
    auto hid = std::make_shared<FakeHid>();
    PYSpacemouseController device(std::make_unique<HidSpacemouseReader>(std::make_unique<FakeBackend>(hid)));
    std::chrono::steady_clock::time_point now{};
    // The controller reads the time through this, so the presence check can be made due without
    // waiting.
    device.clock = [&] { return now; };

    // Another kind of HID device is no 3D mouse.
    hid->usage = {0x01, 0x06};
    device.poll();
    EXPECT_FALSE(device.connected());
    // The same page with the multi-axis usage that open() asks for; the next poll has to find the
    // device.
    hid->usage = {0x01, 0x08};
    device.poll();
    ASSERT_TRUE(device.connected());
    ASSERT_TRUE(hid->usage_channel);

    hid->usage_channel->push(counts_report(1, {0, -350, 0}));
    hid->usage_channel->push({3, 0x01});
    // One poll takes in both reports, since read() goes on until nothing is waiting. The HID's Y
    // of -350 becomes y = 1.0, and that is what the input named "X" shows.
    device.poll();
    EXPECT_DOUBLE_EQ(qobject_cast<Joystick *>(device.input(QStringLiteral("X")))->value(), 1.0);
    EXPECT_TRUE(qobject_cast<Button *>(device.input(QStringLiteral("Left")))->state());

    // Still in the last state while nothing new comes.
    device.poll();
    EXPECT_DOUBLE_EQ(qobject_cast<Joystick *>(device.input(QStringLiteral("X")))->value(), 1.0);

    {
        std::lock_guard lock(hid->m);
        hid->plugged = false;
    }
    // Moves the clock a full period on, so that this poll looks at the present paths and misses
    // the device.
    now += PYSpacemouseController::PRESENCE_PERIOD;
    device.poll();
    EXPECT_FALSE(device.connected());
    for (Input *input : device.inputs())
        EXPECT_FALSE(input->active()) << input->name().toStdString();

    // A read error tells at once.
    {
        std::lock_guard lock(hid->m);
        hid->plugged = true;
    }
    // The clock stands still here, so reconnecting must not have to wait for another period.
    device.poll();
    ASSERT_TRUE(device.connected());
    hid->usage_channel->fail = true;
    // Again no time has passed: it is the failed read that disconnects, not the presence check.
    device.poll();
    EXPECT_FALSE(device.connected());
}

} // namespace
