// The keyboard and the 3D mouse on a simulated seven-function arm through the real connection
// server child, each through its default mappings: real key presses through the X server's XTEST
// extension into a window of this program, and HID reports of a fake 3D mouse read by the real
// HID reader. Losing the window focus stops what a held key drove; Num Lock decides what the
// keypad drives; unplugging the mouse with the puck deflected stops the joint, and plugging it in
// again drives it with no operator action. Started as on Windows, the station itself makes both and
// they drive the arm through their defaults.
#ifndef HC_HUD_PROGRAM
#error "keyboard_spacemouse_link_test needs HC_HUD_PROGRAM (the connection server)"
#endif

#include "controllers/hc_keyboard.h"
#include "controllers/hid_spacemouse_reader.h"
#include "controllers/spacemouse_v4.h"

#include "HC_Core/datalogger.h"
#include "HC_Core/loadsave.h"
#include "arm_link_fixture.h"
#include "fake_hid.h"
#include "hc_hud_app/hc_hud_app.h"
#include "key_window.h"
#include "temp_home.h"
#include "xtest_keyboard.h"
#include "zvstyle_v3/zvapplication.h"

#include <QDir>
#include <QQuickWindow>

using namespace std::chrono_literals;

namespace {

QString beside_program(const char *file)
{
    return QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/") + QString::fromLatin1(file));
}

// The station's application object, made before anything asks for a plainer one.
struct StationAppFirst {
    StationAppFirst()
    {
        static int argc = 1;
        static char name[] = "keyboard_spacemouse_link_test";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            new hc_hud::HCGuiApplication(argc, argv);
            QGuiApplication::setQuitOnLastWindowClosed(false);
        }
    }
};

class HandControllersOnASimulatedArm : public StationAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        if (HasFatalFailure())
            return;
        arm = &make("ProductMorvic7");
        ASSERT_TRUE(run_task(arm->enable_simulator_mode()).value.value_or(false));
        for (Device *joint : arm->joints_list())
            ASSERT_TRUE(run_until([&] { return position_of(joint).has_value(); }, 10s));
    }
    void TearDown() override
    {
        keyboard.reset();
        spacemouse.reset();
        ArmLinkTest::TearDown();
    }
    Device *joint(int index) const { return arm->joints_list()[size_t(index)]; }
    // Whether the joint moves on its own by more than `by` within the wait.
    bool moves(int index, double from, double by) const
    {
        return run_until([&] {
            const double now = position_of(joint(index)).value_or(from);
            return by > 0 ? now > from + by : now < from + by;
        }, 10s);
    }
    // The joint stands still: its position after the stop reached the board, then again later.
    // Positions come with the arm's poll, a few times a second on these half-duplex links: each
    // wait spans several polls, so neither reading is one taken before the stop.
    bool stands_still(int index) const
    {
        run_for(1s);
        const double stopped = position_of(joint(index)).value_or(0.0);
        run_for(1s);
        return std::abs(position_of(joint(index)).value_or(0.0) - stopped) < 1e-3;
    }

    ProductArm *arm = nullptr;
    std::unique_ptr<HCKeyboard> keyboard;
    std::unique_ptr<SpacemouseV4> spacemouse;
};

TEST_F(HandControllersOnASimulatedArm, KeysDriveTheArmWhileTheWindowHasTheFocus)
{
    XTestKeyboard xtest;
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !xtest.ok())
        GTEST_SKIP() << "needs an X display with the XTEST extension (xvfb-run)";
    const bool num_lock_before = xtest.num_lock();
    keyboard = std::make_unique<HCKeyboard>();
    keyboard->defaults_path = beside_program(HCKeyboard::DEFAULTS_FILE);
    keyboard->load_default_mappings();
    KeyWindow window;
    ASSERT_TRUE(window.take_focus());

    // The right arrow turns the base joint while it is held; the window losing the focus stops it.
    const double start = *position_of(joint(4));
    xtest.key(XTestKeyboard::RIGHT, true);
    EXPECT_TRUE(moves(4, start, 0.05)) << "the held key did not move the simulated joint";
    xtest.focus_other_window();
    ASSERT_TRUE(run_until([&] { return !keyboard->keys()->focus().window_focused(); }, 5s));
    EXPECT_TRUE(stands_still(4)) << "the joint still moves after the focus went";
    xtest.key(XTestKeyboard::RIGHT, false);

    // Keypad 8: with Num Lock off it is "UP", which drives joint 3; with it on it is "NUM 8",
    // which the default mapping leaves alone.
    xtest.focus_window(window.window.winId());
    ASSERT_TRUE(window.take_focus());
    const double shoulder = *position_of(joint(3));
    xtest.set_num_lock(true);
    xtest.key(XTestKeyboard::KEYPAD_8, true);
    ASSERT_TRUE(run_until([&] { return keyboard->keys()->input(QStringLiteral("NUM 8"))->active(); }, 5s));
    EXPECT_TRUE(stands_still(3)) << "NUM 8 drove the joint";
    EXPECT_NEAR(position_of(joint(3)).value_or(0.0), shoulder, 1e-3);
    xtest.key(XTestKeyboard::KEYPAD_8, false);
    xtest.set_num_lock(false);
    xtest.key(XTestKeyboard::KEYPAD_8, true);
    EXPECT_TRUE(moves(3, shoulder, 0.05)) << "UP did not move the simulated joint";
    xtest.key(XTestKeyboard::KEYPAD_8, false);
    EXPECT_TRUE(stands_still(3)) << "the joint still moves after the key was let go";
    xtest.set_num_lock(num_lock_before);
}

TEST_F(HandControllersOnASimulatedArm, TheMouseDrivesTheArmAndUnpluggingItStopsTheJoint)
{
    auto hid = std::make_shared<FakeHid>();
    spacemouse = std::make_unique<SpacemouseV4>(std::make_unique<HidSpacemouseReader>(std::make_unique<FakeBackend>(hid)));
    spacemouse->defaults_path = beside_program(SpacemouseV4::DEFAULTS_FILE);
    spacemouse->load_default_mappings();
    ASSERT_TRUE(run_until([&] { return spacemouse->device()->connected(); }, 5s));
    // The seven-function arm first: the mouse starts on its second entry, the Cartesian one.
    ASSERT_EQ(spacemouse->default_mappings().size(), 2u);
    EXPECT_EQ(spacemouse->current_mapping(), spacemouse->default_mappings()[1]);

    // The joints entry: the puck pushed right (the mouse's own X) drives "Y" negative, which
    // turns the base joint back.
    spacemouse->set_current_mapping(spacemouse->default_mappings()[0]);
    const double start = *position_of(joint(4));
    hid->usage_channel->push(counts_report(1, {350, 0, 0}));
    EXPECT_TRUE(moves(4, start, -0.05)) << "the puck did not move the simulated joint";

    // Unplugged with the puck still deflected: the joint stops.
    {
        std::lock_guard lock(hid->m);
        hid->plugged = false;
    }
    ASSERT_TRUE(run_until([&] { return !spacemouse->device()->connected(); }, 5s));
    EXPECT_TRUE(stands_still(4)) << "the joint still moves after the unplug";

    // Plugged in again: found and driving without operator action.
    const double stopped = *position_of(joint(4));
    {
        std::lock_guard lock(hid->m);
        hid->plugged = true;
    }
    ASSERT_TRUE(run_until([&] { return spacemouse->device()->connected(); }, 5s));
    hid->usage_channel->push(counts_report(1, {-350, 0, 0}));
    EXPECT_TRUE(moves(4, stopped, 0.05));
    hid->usage_channel->push(counts_report(1, {0, 0, 0}));
    EXPECT_TRUE(stands_still(4));
}

TEST_F(HandControllersOnASimulatedArm, TheStationStartedAsOnWindowsDrivesTheArmWithBoth)
{
    XTestKeyboard xtest;
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !xtest.ok())
        GTEST_SKIP() << "needs an X display with the XTEST extension (xvfb-run)";
    TempHome home;
    // The station's own settings own the sending switch; the operator switches sending on.
    settings.reset();
    auto hid = std::make_shared<FakeHid>();
    hc_hud::HCHUDApp::Options o;
    o.program_folder = QStringLiteral(HC_BUILD_ROOT);
    o.stage_2_pause = 1ms;
    o.windows = true;
    o.make_spacemouse_reader = [hid] { return std::make_unique<HidSpacemouseReader>(std::make_unique<FakeBackend>(hid)); };
    auto app = std::make_unique<hc_hud::HCHUDApp>(nullptr, std::move(o));
    bool finished = false;
    QObject::connect(app.get(), &hc_hud::HCHUDApp::stage_2_finished, [&finished] { finished = true; });
    ASSERT_NO_THROW(app->build());
    ASSERT_TRUE(run_until([&] { return finished; }, 30s));
    app->global_settings->set_connections_enabled(true);
    ASSERT_TRUE(app->keyboard);
    ASSERT_TRUE(app->spacemouse);

    // The keyboard: the right arrow typed into the station's window turns the base joint.
    app->window()->requestActivate();
    ASSERT_TRUE(run_until([&] { return app->keyboard->keys()->focus().window_focused(); }, 10s));
    const double start = *position_of(joint(4));
    xtest.key(XTestKeyboard::RIGHT, true);
    EXPECT_TRUE(moves(4, start, 0.05)) << "the held key did not move the simulated joint";
    xtest.key(XTestKeyboard::RIGHT, false);
    EXPECT_TRUE(stands_still(4)) << "the joint still moves after the key was let go";

    // The 3D mouse: the seven-function arm is the first arm and the second-line arm, so the mouse
    // starts on its second entry, which drives it; there the left button turns its first joint.
    // (Without a products file the station made its default arm, a first-line arm, which the
    // first entry drives.)
    ASSERT_TRUE(run_until([&] { return app->spacemouse->device()->connected(); }, 5s));
    EXPECT_EQ(app->spacemouse->current_mapping(), app->spacemouse->default_mappings()[1]);
    const double first = *position_of(joint(0));
    hid->usage_channel->push({3, 0x01});
    EXPECT_TRUE(moves(0, first, 0.05)) << "the button did not move the simulated joint";
    // Unplugged with the button held: the joint stops.
    {
        std::lock_guard lock(hid->m);
        hid->plugged = false;
    }
    ASSERT_TRUE(run_until([&] { return !app->spacemouse->device()->connected(); }, 5s));
    EXPECT_TRUE(stands_still(0)) << "the joint still moves after the unplug";

    app.reset();
    ZVApplication::instance().set_bootloader_is_running(false);
    DataLogging::delete_all();
    loadsave::take_kept_aside_files();
}

} // namespace
