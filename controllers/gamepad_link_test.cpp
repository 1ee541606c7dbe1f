// The gamepad on a simulated arm through the real connection server child: a virtual SDL pad in
// front of the real reader, the default mapping, and the arm's simulated boards. The stick moves
// the simulated joint; unplugging the pad while the stick is deflected stops it; plugging it in
// again drives it with no operator action.
#ifndef HC_HUD_PROGRAM
#error "gamepad_link_test needs HC_HUD_PROGRAM (the connection server)"
#endif

#include "controllers/gamepad_v4.h"

#include "arm_link_fixture.h"
#include "virtual_sdl_pad.h"

#include <QDir>

using namespace std::chrono_literals;

namespace {

class GamepadOnASimulatedArm : public ArmLinkTest {};

TEST_F(GamepadOnASimulatedArm, TheStickMovesTheJointAndUnpluggingStopsIt)
{
    ProductArm &arm = make("ProductVelto5");
    ASSERT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false));
    Device *base = arm.joints_list()[4];
    ASSERT_TRUE(run_until([&] { return position_of(base).has_value(); }, 10s));

    GamepadV4 gamepad({}, gamepad_tables::Platform::Linux);
    gamepad.defaults_path = QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults.json"));
    gamepad.load_default_mappings();
    VirtualSdlPad pad;
    ASSERT_TRUE(run_until([&] { return gamepad.controller()->connected(); }, 5s));

    const double start = *position_of(base);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_TRUE(run_until([&] { return position_of(base).value_or(start) > start + 0.05; }, 10s))
        << "the stick did not move the simulated joint";

    // Unplugged with the stick still deflected: the joint stops.
    pad.detach();
    ASSERT_TRUE(run_until([&] { return !gamepad.controller()->connected(); }, 5s));
    run_for(300ms); // the stop reaches the board and its position is reported again
    const double stopped = position_of(base).value_or(0.0);
    run_for(500ms);
    EXPECT_NEAR(position_of(base).value_or(0.0), stopped, 1e-3) << "the joint still moves after the unplug";

    // Plugged in again: found and driving without operator action.
    pad.attach();
    ASSERT_TRUE(run_until([&] { return gamepad.controller()->connected(); }, 5s));
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    EXPECT_TRUE(run_until([&] { return position_of(base).value_or(stopped) < stopped - 0.05; }, 10s));
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    run_for(100ms);
}

} // namespace
