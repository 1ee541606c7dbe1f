/*
 * Runs the reader against a virtual pad and checks the codes and values that come out, the rule
 * that ties it to one thread, and its work at the head of a chain that ends in an arm's joint. The
 * direct tests follow the reader's call order of enumerate, hold and read, changing the pad
 * between reads. The arm test goes through the gamepad's poll instead and looks at the velocity
 * command left on the joint.
 */
#include "controllers/sdl_gamepad_reader.h"

#include "HC_Core/enums/packets.h"
#include "controllers/gamepad_v4.h"
#include "product_class_test_fixture.h"
#include "products/devices/base_devices.h"
#include "virtual_sdl_pad.h"

#include <QDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

using gamepad_tables::Platform;

// One read empties the whole queue, so calling this right after hold() clears events left from
// opening the pad.
std::vector<GamepadEvent> read_all(SdlGamepadReader &reader)
{
    return reader.read();
}

// The events for `code`, in order.
std::vector<int> states_of(const std::vector<GamepadEvent> &events, const char *code)
{
    // A code that never came gives an empty list, so a lost event fails the comparison just as a
    // wrong value does.
    std::vector<int> out;
    for (const auto &e : events)
        if (e.code == QLatin1String(code))
            out.push_back(e.state);
    return out;
}

TEST(SdlGamepadReader, AVirtualPadIsReadUnderTheLinuxCodes)
{
    SdlGamepadReader reader(Platform::Linux);
    // Declared after the reader, so the pad is destroyed first, while SDL is still running.
    VirtualSdlPad pad;
    const auto pads = reader.enumerate();
    // Every controller SDL sees is counted, so this also needs a machine with no other pad
    // attached.
    ASSERT_EQ(pads.size(), 1u);
    ASSERT_TRUE(reader.hold(0));
    read_all(reader);

    // The steps build on each other: buttons stay down until a later step releases them, so their
    // order matters.
    struct Step {
        std::function<void()> act;
        const char *code;
        std::vector<int> states;
    } steps[] = {
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_A, true); }, "BTN_SOUTH", {1}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_A, false); }, "BTN_SOUTH", {0}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_Y, true); }, "BTN_NORTH", {1}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_START, true); }, "BTN_START", {1}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_BACK, true); }, "BTN_SELECT", {1}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true); }, "BTN_TL", {1}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true); }, "BTN_THUMBR", {1}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_UP, true); }, "ABS_HAT0Y", {-1}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_UP, false); }, "ABS_HAT0Y", {0}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true); }, "ABS_HAT0Y", {1}},
        // Up pressed while down is held: the newest wins, and releasing it falls back to down.
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_UP, true); }, "ABS_HAT0Y", {-1}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_UP, false); }, "ABS_HAT0Y", {1}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false); }, "ABS_HAT0Y", {0}},
        {[&] { pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true); }, "ABS_HAT0X", {1}},
        {[&] {
             // Both changes fall into one read. The expected pair means that the left press is
             // read first and gives -1, and the right release then finds left held and gives -1
             // again. Read the other way round they would give 0 and -1.
             pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
             pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
         },
         "ABS_HAT0X", {-1, -1}},
        {[&] { pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1.0); }, "ABS_Z", {255}},
        {[&] { pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1.0); }, "ABS_RZ", {255}},
        {[&] { pad.set_trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.0); }, "ABS_RZ", {0}},
        {[&] { pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768); }, "ABS_X", {-32768}},
        {[&] { pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, 20000); }, "ABS_RY", {20000}},
    };
    for (const auto &s : steps) {
        s.act();
        const auto events = read_all(reader);
        // Only events of the step's own code are compared; others in the same read are ignored.
        EXPECT_EQ(states_of(events, s.code), s.states) << s.code;
    }

    // Unplugged: the read says so, and plugged in again it is found and read.
    pad.detach();
    EXPECT_THROW(reader.read(), GamepadUnplugged);
    // The exception leaves the lost pad held, so it is let go before looking again.
    reader.release();
    EXPECT_TRUE(reader.enumerate().empty());
    pad.attach();
    // Enumerating again is needed, since the last list was empty and hold(0) would return false.
    ASSERT_EQ(reader.enumerate().size(), 1u);
    ASSERT_TRUE(reader.hold(0));
    read_all(reader);
    pad.set_button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(states_of(read_all(reader), "BTN_EAST"), std::vector<int>{1});
}

TEST(SdlGamepadReader, StartAndBackFollowThePlatformTable)
{
    for (Platform platform : {Platform::Linux, Platform::Windows}) {
        SdlGamepadReader reader(platform);
        VirtualSdlPad pad;
        // Fills the list that hold() indexes; the names themselves are not needed here.
        reader.enumerate();
        ASSERT_TRUE(reader.hold(0));
        read_all(reader);
        pad.set_button(SDL_CONTROLLER_BUTTON_START, true);
        const auto events = read_all(reader);
        // Exactly one event, so the code looked up below can only be that of the Start press.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(gamepad_tables::button_table(platform).at(events[0].code), QStringLiteral("Start"));
    }
}

TEST(SdlGamepadReader, OnlyTheThreadThatStartedSdlMayCallIt)
{
    SdlGamepadReader reader(Platform::Linux);
    bool refused = false;
    std::thread other([&] {
        // The exception is caught inside the thread, because one that escapes a std::thread ends
        // the whole program.
        try {
            reader.enumerate();
        } catch (const std::logic_error &) {
            refused = true;
        }
    });
    // Joining first makes it sound to read the plain bool that the other thread wrote.
    other.join();
    EXPECT_TRUE(refused);
}

// The real reader in front of the gamepad and an arm: the stick drives the joint, unplugging
// stops it and plugging in again drives it with no operator action.
class SdlGamepadArmTest : public ProductClassTest {};

TEST_F(SdlGamepadArmTest, AVirtualPadDrivesAnArmAndUnpluggingStopsIt)
{
    auto *arm = &make("ProductVelto5", nullptr);
    arm->name = QStringLiteral("Left");
    arm->set_connection(link.get());
    Device *base = arm->joints_list()[4];
    // This limit sets the scale of the checks below: a full stick must give 2.0 one way and -2.0
    // the other.
    base->capability<Joint>()->velocity_limit_max = 2.0;
    // The velocity last commanded for the joint, or nothing when no control is stored for it or
    // the stored one is of another kind. This keeps "no command" apart from a commanded 0.0.
    auto latched = [&]() -> std::optional<double> {
        const auto it = arm->controls.find(base->device_id());
        if (it == arm->controls.end() || it->second.packet_id != int(PacketID::VELOCITY))
            return std::nullopt;
        return it->second.values.front();
    };

    GamepadV4 gamepad({}, Platform::Linux);
    gamepad.defaults_path = QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults.json"));
    gamepad.load_default_mappings();
    InputsGamepadController *inputs = gamepad.inputs();
    VirtualSdlPad pad;
    // The poll finds and takes the pad by itself; the test makes no enumerate or hold call here.
    inputs->poll();
    ASSERT_TRUE(inputs->connected());

    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    inputs->poll();
    ASSERT_TRUE(latched());
    EXPECT_NEAR(*latched(), 2.0, 0.01);

    pad.detach();
    inputs->poll();
    EXPECT_FALSE(inputs->connected());
    // Stopping means that a velocity of 0.0 is commanded; a control that had merely been removed
    // would fail here.
    EXPECT_EQ(latched(), std::optional<double>(0.0));

    pad.attach();
    inputs->poll(); // found again
    EXPECT_TRUE(inputs->connected());
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    inputs->poll();
    // A missing command counts as 0.0 and so fails the check against -2.0.
    EXPECT_NEAR(latched().value_or(0.0), -2.0, 0.01);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    inputs->poll();
    EXPECT_EQ(latched(), std::optional<double>(0.0));
}

} // namespace
