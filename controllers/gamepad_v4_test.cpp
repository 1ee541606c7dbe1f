/*
 * Tests the gamepad front end from raw pad events through to the demands latched on simulated
 * arms. Events pass through the fake reader and one poll into the inputs, and from there both the
 * selection buttons and the enabled mapping react. The tests check which mapping is current, which
 * is enabled, and that a joint's demand falls to zero when its mapping is switched off or the pad
 * vanishes. The later ones cover slots, saved settings and damaged files.
 */
#include "controllers/gamepad_v4.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/loadsave.h"
#include "fake_gamepad_reader.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "controller_arm_fixture.h"
#include "products/devices/base_devices.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Json = controller_base::Json;

// Adds a GamepadV4 with a connected fake pad to the arm fixture. Defaults are not loaded here, so
// a test that needs them calls load_default_mappings() itself, after making its arms when it
// checks what drives them.
class GamepadV4Test : public ControllerArmTest {
protected:
    void SetUp() override
    {
        ControllerArmTest::SetUp();
        auto reader = std::make_unique<FakeGamepadReader>();
        pad_state = reader->state();
        pad_state->pads = {QStringLiteral("Test pad")};
        // The platform is fixed so that raw codes have the same meaning on whatever system runs
        // the tests.
        gamepad = std::make_unique<GamepadV4>(std::move(reader), gamepad_tables::Platform::Linux);
        gamepad->defaults_path = QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults.json"));
        gamepad->inputs()->poll(); // the pad is held
    }
    void release_controller() override { gamepad.reset(); }
    void events(std::vector<GamepadEvent> batch)
    {
        pad_state->batches.push_back(std::move(batch));
        gamepad->inputs()->poll();
    }
    Input *input(const char *name) const { return gamepad->get_button_from_name(QString::fromLatin1(name)); }
    // Makes a mapping without input mappings, which is enough for selection tests. Saving it also
    // makes it the current and edited mapping, so a test that wants another one current must set
    // that afterwards. It replaces nothing and so takes no slot.
    ControllerMapping *user_mapping(const char *name)
    {
        gamepad->save_new_mapping(QString::fromLatin1(name), Json{{"name", name}, {"input_mappings", Json::array()}},
                                  std::nullopt);
        return gamepad->get_mapping_from_name(QString::fromLatin1(name));
    }
    std::shared_ptr<FakeGamepadReader::State> pad_state;
    std::unique_ptr<GamepadV4> gamepad;
};

TEST_F(GamepadV4Test, DefaultsDriveTheFirstLineArmFromEntryZeroAndTheSecondLineArmFromTheRest)
{
    // Both arms exist before the defaults are loaded, because that is when the mappings are given
    // their targets.
    ProductArm *morvic = make_arm("ProductMorvic7", QStringLiteral("Right"));
    ProductArm *velto = make_arm("ProductVelto5", QStringLiteral("Left"));
    gamepad->load_default_mappings();
    const auto &defaults = gamepad->default_mappings();
    ASSERT_GE(defaults.size(), 3u);
    EXPECT_EQ(gamepad->mappings(), defaults);
    EXPECT_EQ(gamepad->current_mapping(), defaults[0]);
    EXPECT_EQ(gamepad->current_edit_mapping(), defaults[0]);
    EXPECT_EQ(gamepad->slot_mapping(0), defaults[0]);
    // Entry 0 must point at the Velto arm and all later entries at the Morvic arm. Input mappings
    // with an empty demand type are passed over.
    for (size_t k = 0; k < defaults.size(); ++k)
        for (InputMapping *m : defaults[k]->input_mappings())
            if (!m->demand_type_str().isEmpty())
                EXPECT_EQ(m->product(), k == 0 ? velto : morvic) << defaults[k]->name().toStdString();
    // Loading enables the first default alone, as it is the current one.
    EXPECT_TRUE(defaults[0]->enabled());
    EXPECT_FALSE(defaults[1]->enabled());
    EXPECT_EQ(gamepad->save()["mappings"], Json::array()) << "defaults are never written";

    // The left stick drives the base joint of the first-line arm through the default mapping.
    events({abs_event("ABS_X", 32767)});
    EXPECT_NEAR(*latched(velto, 4), 32767.0 / 32768 * 1.0, 0.01);
}

TEST_F(GamepadV4Test, AMissingOrBrokenDefaultsFileGivesNoDefaultsAndAnError)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("defaults.json"));
    {
        // The temporary stream is closed at the end of this statement, so the cut-off JSON is on
        // disk before it is read.
        std::ofstream(broken.toStdString()) << "[{\"name\": ";
    }
    for (const QString &path : {dir.filePath(QStringLiteral("missing.json")), broken}) {
        gamepad->defaults_path = path;
        // A new capture for each path, so the count of one error below belongs to that path alone.
        LogCapture log(getLogger("controllers.controller_base"));
        gamepad->load_default_mappings();
        EXPECT_TRUE(gamepad->mappings().empty());
        EXPECT_EQ(gamepad->current_mapping(), nullptr);
        EXPECT_EQ(log.at(spdlog::level::err).size(), 1u) << path.toStdString();
    }
}

TEST_F(GamepadV4Test, NextMappingStepsThroughTheFilledSlots)
{
    ControllerMapping *m0 = user_mapping("M0");
    ControllerMapping *m2 = user_mapping("M2");
    // In no slot at all, which tests where the search starts for such a mapping.
    ControllerMapping *loose = user_mapping("loose");
    gamepad->set_next_mapping_button(input("Start"));
    // In the first row slot 2 is current: the search tries 3 and wraps to 0, giving M0. In the
    // fourth, the loose mapping counts as slot 0, so slot 1 is tried and then slot 2, giving M2.
    // In the last row nothing is found and the current mapping is cleared.
    struct Case {
        std::array<ControllerMapping *, 4> slot_list;
        ControllerMapping *current;
        ControllerMapping *expected;
    } cases[] = {
        {{m0, nullptr, m2, nullptr}, m2, m0},
        {{m0, nullptr, m2, nullptr}, m0, m2},
        {{m0, nullptr, nullptr, nullptr}, loose, m0},
        {{nullptr, nullptr, m2, nullptr}, loose, m2},
        {{nullptr, nullptr, nullptr, nullptr}, m0, nullptr},
    };
    for (const auto &c : cases) {
        for (int k = 0; k < 4; ++k)
            gamepad->set_slot_mapping(k, c.slot_list[size_t(k)]);
        gamepad->set_current_mapping(c.current);
        // Press and release go in separate passes, so the state between them can be checked.
        events({key("BTN_START", 1)});
        EXPECT_EQ(gamepad->current_mapping(), c.current) << "a press changes nothing";
        events({key("BTN_START", 0)});
        EXPECT_EQ(gamepad->current_mapping(), c.expected);
        if (c.expected) {
            EXPECT_TRUE(c.expected->enabled());
            EXPECT_EQ(gamepad->current_edit_mapping(), c.expected);
        }
        // Checks all mappings, not just the expected one, so that two can never be left driving.
        // With none expected, all must be off.
        for (ControllerMapping *m : gamepad->mappings())
            EXPECT_EQ(m->enabled(), m == c.expected) << m->name().toStdString();
    }
}

TEST_F(GamepadV4Test, ShiftStopsEveryDemandAndSlotButtonsChooseWhileItIsHeld)
{
    ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    gamepad->load_default_mappings();
    ControllerMapping *other = user_mapping("other");
    // Making the user mapping also made it current, so the default is chosen again here.
    gamepad->set_current_mapping(gamepad->default_mappings()[0]);
    gamepad->set_slot_mapping(1, other);
    gamepad->set_shift_button(input("Left Stick Button"));
    gamepad->set_slot_mapping_button(1, input("B"));

    events({abs_event("ABS_X", -32768)});
    // The full deflection of -32768 is exactly -1.0, so the demand can be compared without a
    // tolerance.
    ASSERT_EQ(latched(arm, 4), std::optional<double>(-1.0));
    // Disabling the mapping sends its stop, so the demand falls to zero although no stick event
    // arrives.
    events({key("BTN_THUMBL", 1)});
    EXPECT_EQ(latched(arm, 4), std::optional<double>(0.0)) << "shift held: stopped although the stick is held";
    events({abs_event("ABS_X", -30000)});
    EXPECT_EQ(latched(arm, 4), std::optional<double>(0.0)) << "nothing while shift is held";
    events({key("BTN_THUMBL", 0)});
    // The stick has to report again after the release; its value differs from the -30000 seen
    // under shift, so the mapping gets a fresh demand.
    events({abs_event("ABS_X", -32768)});
    EXPECT_EQ(latched(arm, 4), std::optional<double>(-1.0)) << "released: the mapping drives again";

    // A slot button selects only while shift is held, on release.
    events({key("BTN_EAST", 1), key("BTN_EAST", 0)});
    EXPECT_EQ(gamepad->current_mapping(), gamepad->default_mappings()[0]);
    // Shift and the slot button go down together; the choice must wait for the slot button's
    // release.
    events({key("BTN_THUMBL", 1), key("BTN_EAST", 1)});
    EXPECT_EQ(gamepad->current_mapping(), gamepad->default_mappings()[0]);
    events({key("BTN_EAST", 0)});
    EXPECT_EQ(gamepad->current_mapping(), other);
    // The chosen mapping is already current, but it may not drive before shift is let go.
    EXPECT_FALSE(other->enabled()) << "not while shift is held";
    EXPECT_EQ(latched(arm, 4), std::optional<double>(0.0));
    events({key("BTN_THUMBL", 0)});
    EXPECT_TRUE(other->enabled());

    // Changing the shift button while it is held switches the current mapping on.
    events({key("BTN_THUMBL", 1)});
    EXPECT_FALSE(other->enabled());
    // The old shift button is still down and the new one is up, so shift counts as released at
    // once, without any button event.
    gamepad->set_shift_button(input("Right Bumper"));
    EXPECT_TRUE(other->enabled());
}

TEST_F(GamepadV4Test, LearningDisablesAndShiftReleaseDoesNotReenable)
{
    gamepad->load_default_mappings();
    ControllerMapping *current = gamepad->current_mapping();
    ASSERT_TRUE(current);
    gamepad->set_shift_button(input("Y"));
    events({key("BTN_NORTH", 1)});
    // Disabled while shift is down, so the release that follows meets a controller that is off.
    gamepad->set_enabled(false);
    // The release reaches apply_current(), which must take the disabled controller into account
    // and leave the mapping off.
    events({key("BTN_NORTH", 0)});
    EXPECT_FALSE(current->enabled()) << "a disabled controller drives nothing";
    // Shift is up by now, so enabling the controller is enough to bring the current mapping back.
    gamepad->set_enabled(true);
    EXPECT_TRUE(current->enabled());
}

TEST_F(GamepadV4Test, AnUnpluggedPadStopsTheDrivenJointAndReconnects)
{
    ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    gamepad->load_default_mappings();
    // One stick and one trigger, so the stop is checked on two joints driven by different kinds of
    // input.
    events({abs_event("ABS_X", 32767), abs_event("ABS_RZ", 255)});
    ASSERT_GT(*latched(arm, 4), 0.9);
    ASSERT_GT(*latched(arm, 0), 0.9);
    pad_state->next_failure = FakeGamepadReader::State::Failure::Unplug;
    // No event says that the stick returned to rest. The zero demands below come from the
    // controller releasing its inputs when the pad is lost.
    gamepad->inputs()->poll();
    EXPECT_FALSE(gamepad->controller()->connected());
    EXPECT_EQ(latched(arm, 4), std::optional<double>(0.0));
    EXPECT_EQ(latched(arm, 0), std::optional<double>(0.0));
    pad_state->pads = {QStringLiteral("Test pad")};
    // This single pass both finds the pad again and reads the event, so the joint moves without
    // further help.
    events({abs_event("ABS_X", -32768)});
    EXPECT_TRUE(gamepad->controller()->connected());
    EXPECT_EQ(latched(arm, 4), std::optional<double>(-1.0));
}

TEST_F(GamepadV4Test, NewMappingsTakeTheReplacedSlotAndDeletingClearsIt)
{
    gamepad->load_default_mappings();
    ControllerMapping *def = gamepad->default_mappings()[0];
    // The saved form of the default serves as the edited content, so the new mapping starts as a
    // copy under another name.
    const Json edited = def->save();
    // Naming the default as the one replaced moves its slot 0 to the new mapping; the default
    // itself stays in the list.
    gamepad->save_new_mapping(QStringLiteral("custom_velto"), edited, def->name());
    ControllerMapping *mine = gamepad->get_mapping_from_name(QStringLiteral("custom_velto"));
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->saved());
    EXPECT_EQ(gamepad->slot_mapping(0), mine);
    EXPECT_EQ(gamepad->current_mapping(), mine);
    EXPECT_TRUE(mine->enabled());
    EXPECT_FALSE(def->enabled());

    gamepad->delete_mapping(def->name());
    EXPECT_EQ(gamepad->get_mapping_from_name(def->name()), def) << "defaults are never deleted";
    // An unknown name must be ignored, leaving the mappings as they were.
    gamepad->delete_mapping(QStringLiteral("nobody"));
    gamepad->delete_mapping(QStringLiteral("custom_velto"));
    EXPECT_EQ(gamepad->get_mapping_from_name(QStringLiteral("custom_velto")), nullptr);
    // The slot stays empty rather than going back to the default that held it before.
    EXPECT_EQ(gamepad->slot_mapping(0), nullptr);
    EXPECT_EQ(gamepad->current_mapping(), nullptr);
    EXPECT_EQ(gamepad->current_edit_mapping(), nullptr);
}

TEST_F(GamepadV4Test, TheSettingsFileSurvivesASaveAndALoad)
{
    make_arm("ProductVelto5", QStringLiteral("Left"));
    gamepad->load_default_mappings();
    // This also makes "mine" the current mapping, which is checked again after the load.
    ControllerMapping *mine = user_mapping("mine");
    gamepad->set_slot_mapping(2, mine);
    gamepad->set_slot_mapping_button(2, input("X"));
    gamepad->set_shift_button(input("Left Bumper"));
    gamepad->set_next_mapping_button(input("Back"));
    gamepad->set_pos_vel_control_gains({0.2, 2.0, 0.0, 0.7});
    gamepad->save_to_file();
    const Json saved = gamepad->save();
    // Slot 0 still holds the first default, put there by load_default_mappings(). The empty slots
    // appear as null, so "mine" keeps its position.
    EXPECT_EQ(saved["slot_mappings"], Json::parse(R"(["default_velto_joints", null, "mine", null])"));
    EXPECT_EQ(saved["slot_mapping_buttons"], Json::parse(R"([null, null, "X", null])"));

    auto reader = std::make_unique<FakeGamepadReader>();
    GamepadV4 again(std::move(reader), gamepad_tables::Platform::Linux);
    again.defaults_path = gamepad->defaults_path;
    // Defaults are not in the settings file, so they must be loaded first for the default's name
    // in slot 0 to be found.
    again.load_default_mappings();
    again.load_from_file();
    // Comparing the whole saved form covers the gains, buttons, slots and user mappings at once.
    EXPECT_EQ(again.save(), saved);
    // Looked up by name, because loading builds a new mapping object in the second gamepad.
    EXPECT_EQ(again.current_mapping(), again.get_mapping_from_name(QStringLiteral("mine")));
    EXPECT_EQ(again.slot_mapping(2), again.current_mapping());
    EXPECT_EQ(again.shift_button()->name(), QStringLiteral("Left Bumper"));
}

TEST_F(GamepadV4Test, BadSettingsFilesLoadWhatTheyCanWithDefaults)
{
    // Gives the slot names in the cases something to refer to, and fills slot 0 so that a load has
    // something to clear.
    gamepad->load_default_mappings();
    struct Case {
        const char *what;
        Json file;
        std::function<void()> check;
    } cases[] = {
        {"keys of the wrong type", Json::parse(R"({"name": 7, "shift_button": 3, "pos_vel_control_gains": "x",
            "slot_mappings": "default_velto_joints", "mappings": {}})"),
         [&] {
             EXPECT_EQ(gamepad->name, QStringLiteral("Gamepad"));
             EXPECT_EQ(gamepad->shift_button(), nullptr);
             EXPECT_EQ(gamepad->pos_vel_control_gains(), controller_base::DEFAULT_GAINS);
             // The file gives a valid mapping name, but as a bare string instead of a list, so it
             // is not used.
             EXPECT_EQ(gamepad->slot_mapping(0), nullptr);
         }},
        {"slot lists too short and too long", Json::parse(R"({"slot_mappings": ["default_velto_joints"],
            "slot_mapping_buttons": ["A", "B", "X", "Y", "Start"]})"),
         [&] {
             EXPECT_EQ(gamepad->slot_mapping(0), gamepad->default_mappings()[0]);
             // The list has one entry, so the slots after it are empty.
             EXPECT_EQ(gamepad->slot_mapping(1), nullptr);
             // Of the five names the fourth, Y, is the last one kept; Start has no slot to go to.
             EXPECT_EQ(gamepad->slot_mapping_button(3), input("Y"));
             EXPECT_EQ(gamepad->save()["slot_mapping_buttons"].size(), 4u);
         }},
        {"edited gains are clamped", Json::parse(R"({"pos_vel_control_gains": [3, 40, 0, 9]})"),
         [&] {
             // 3 is cut to 1.0, 40 to 5.0 and 9 to 1.0, while 0 is within range and stays.
             EXPECT_EQ(gamepad->pos_vel_control_gains(), (controller_base::Gains{1.0, 5.0, 0.0, 1.0}));
             // The clamped gains must also reach the input mappings, not just the controller's own
             // setting.
             EXPECT_EQ(gamepad->mappings()[0]->input_mapping(0)->vel_gains, gamepad->pos_vel_control_gains());
         }},
        {"absent keys empty the slots", Json::object(),
         [&] {
             EXPECT_EQ(gamepad->name, QStringLiteral("Gamepad"));
             for (int k = 0; k < 4; ++k)
                 EXPECT_EQ(gamepad->slot_mapping(k), nullptr);
             EXPECT_EQ(gamepad->current_mapping(), nullptr);
         }},
    };
    // The cases share one gamepad, so each load must also clear what the one before it set. The
    // second case fills slot 0, and the last finds it empty.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        loadsave::save_settings(c.file, GamepadV4::SETTINGS_FILE);
        gamepad->load_from_file();
        c.check();
    }

    // A file that is no object is kept aside and changes nothing.
    gamepad->load_default_mappings();
    // Valid JSON, but an array at the top level instead of an object.
    loadsave::save_settings(Json::array({1, 2}), GamepadV4::SETTINGS_FILE);
    gamepad->load_from_file();
    EXPECT_EQ(gamepad->current_mapping(), gamepad->default_mappings()[0]);
    // After the load nothing is left under the settings name; the next check finds the file under
    // its new one.
    EXPECT_FALSE(loadsave::get_settings_object(GamepadV4::SETTINGS_FILE));
    EXPECT_EQ(loadsave::get_files_starting_with("unreadable_").size(), 1u);
}

} // namespace
