// The hand-controller editors on real front ends without a device: what typed gains store, how
// sign buttons cycle, what the name field offers, saving and deleting mappings, the demand types
// of factory mode, and the keyboard's confirmation.
#include "hudpanels/modules/controller_setup_modules/controller_setup_base.h"
#include "hudpanels/modules/controller_setup_modules/keyboard_setup.h"

#include "controller_arm_fixture.h"
#include "controllers/gamepad_v4.h"
#include "controllers/hc_keyboard.h"
#include "fake_gamepad_reader.h"
#include "fake_keyboard.h"
#include "HC_Core/loadsave.h"
#include "global_settings.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Gives each test a gamepad front end over a fake reader and an editor panel on top of it. The
// panel is handed a raw pointer to the gamepad, so the gamepad has to be built first and outlive
// the panel.
class EditorTest : public ControllerArmTest {
protected:
    void SetUp() override
    {
        ControllerArmTest::SetUp();
        gamepad = std::make_unique<GamepadV4>(std::make_unique<FakeGamepadReader>(), gamepad_tables::Platform::Linux);
        // The path is set before load_default_mappings() runs, so the defaults come from the build
        // tree and not from an installed copy.
        gamepad->defaults_path = QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults.json"));
        make_arm("ProductVelto5", QStringLiteral("Left"));
        gamepad->load_default_mappings();
        part = std::make_unique<ExpandedControllerSetup>(gamepad.get());
    }
    void release_controller() override
    {
        // The panel goes first, because it was given a raw pointer to the gamepad and would
        // otherwise be left holding a dangling one.
        part.reset();
        gamepad.reset();
    }
    std::unique_ptr<GamepadV4> gamepad;
    std::unique_ptr<ExpandedControllerSetup> part;
};

TEST_F(EditorTest, TypedGainsAreFiniteNumbersClampedAndScaled)
{
    // One typed text for one gain element. Elements 0 and 3 are percentages, clamped to 0..100 and
    // stored as a fraction, so "250" gives 1.0 and "12.5" gives 0.125. Element 1 is stored as
    // typed within 0.5..5, so "0.1" becomes 0.5 and "7" becomes 5.0. Element 2 takes 7 unscaled.
    struct Case {
        int element;
        const char *text;
        std::optional<double> stored; // nothing: refused, the gain stays
    };
    const Case cases[] = {
        {0, "250", 1.0},  {0, "100", 1.0}, {0, "-5", 0.0},       {0, "12.5", 0.125}, {1, "0.1", 0.5},
        {1, "7", 5.0},    {1, "2", 2.0},   {2, "7", 7.0},        {3, "50", 0.5},     {3, "1e9", 1.0},
        {0, "abc", {}},   {0, "nan", {}},  {0, "inf", {}},       {3, "", {}},        {1, "1,5", {}},
    };
    for (const Case &c : cases) {
        // Read before the edit, because a refused text must leave exactly this value behind;
        // value_or(before) below relies on it. The rows run on one gamepad, so the value is
        // whatever the previous row stored.
        const double before = gamepad->pos_vel_control_gains()[size_t(c.element)];
        // The return value tells accepted from refused; a clamped number counts as accepted.
        EXPECT_EQ(part->apply_vel_gain(c.element, QString::fromLatin1(c.text)), c.stored.has_value()) << c.text;
        const double now = gamepad->pos_vel_control_gains()[size_t(c.element)];
        EXPECT_DOUBLE_EQ(now, c.stored.value_or(before)) << c.element << " " << c.text;
        EXPECT_TRUE(std::isfinite(now));
    }
    // Every input mapping follows, and the rows show deadband and scale in percent.
    part->apply_trans_gain(0, QStringLiteral("30"));
    part->apply_rot_gain(3, QStringLiteral("40"));
    // The first and the sixth input mapping stand in for the whole set: a typed 30 is stored as
    // 0.3 and a typed 40 as 0.4, and the row lists turn them back into percent.
    EXPECT_DOUBLE_EQ(gamepad->current_mapping()->input_mapping(0)->km_trans_gains[0], 0.3);
    EXPECT_DOUBLE_EQ(gamepad->current_mapping()->input_mapping(5)->km_rot_gains[3], 0.4);
    EXPECT_DOUBLE_EQ(part->km_translate_gains().at(0).toDouble(), 30.0);
    EXPECT_DOUBLE_EQ(part->km_rotate_gains().at(3).toDouble(), 40.0);
    // A deadband of 1 gives no demand at all, never a division by zero.
    EXPECT_EQ(InputMapping::calculate_output_val(1.0, {1.0, 1.0, 0.0, 1.0}), 0.0);
}

// Checks the order in which repeated presses of a sign button walk through -1, 1 and, for a
// spacemouse pair, the modifier value 0.
TEST(MappingRowSigns, SpacemouseButtonPairsCycleThroughTheModifierOthersDoNot)
{
    struct Case {
        bool spacemouse_pair;
        double other;
        // Neighbouring entries form one press each, so {-1, 1, 0, -1} yields three checks: -1 to
        // 1, 1 to 0 and 0 to -1.
        std::vector<double> cycle; // from -1
    };
    const Case cases[] = {
        {true, -1.0, {-1, 1, 0, -1}},
        {false, -1.0, {-1, 1, -1}},
        {true, 0.0, {-1, 1, -1}}, // the other sign is already the modifier
    };
    for (const Case &c : cases)
        for (size_t i = 0; i + 1 < c.cycle.size(); ++i)
            EXPECT_EQ(MappingLayout::next_sign(c.cycle[i], c.other, c.spacemouse_pair), c.cycle[i + 1]);
    // A value outside the cycle still leads back into it: 0.5 goes to 1.
    EXPECT_EQ(MappingLayout::next_sign(0.5, -1, false), 1.0);
    EXPECT_EQ(MappingLayout::sign_text(0.0), QStringLiteral("&"));
}

// Follows one mapping through its life: a default is shown, edited, saved under a new name and the
// copy deleted, with the button's text and state checked on the way.
TEST_F(EditorTest, TheNameFieldOffersSaveOrSaveAsOnlyForNamesItMayWrite)
{
    EditMappingLayout &editor = *part->edit_mapping();
    ControllerMapping *shown = gamepad->current_edit_mapping();
    ASSERT_TRUE(shown && gamepad->is_default(shown));
    ASSERT_TRUE(shown->name().startsWith(QLatin1String("default")));
    // mid(7) drops the seven letters of "default" and keeps the rest, so a default ending in " 2"
    // is offered as "custom 2".
    EXPECT_EQ(editor.name_text(), QStringLiteral("custom") + shown->name().mid(7));
    EXPECT_FALSE(editor.delete_enabled());

    // The button reads "Save" for a name that exists already and "Save As" for one that does not.
    // A default's name and an empty name leave it disabled.
    struct Case {
        QString text;
        const char *button;
        bool enabled;
    };
    const Case cases[] = {
        {shown->name(), "Save", false}, // a default's own name
        {gamepad->mappings().back()->name(), "Save", false},
        {QString(), "Save As", false},
        {QStringLiteral("my mapping"), "Save As", true},
    };
    for (const Case &c : cases) {
        editor.edit_name(c.text);
        EXPECT_EQ(editor.save_text(), QString::fromLatin1(c.button)) << c.text.toStdString();
        EXPECT_EQ(editor.save_enabled(), c.enabled) << c.text.toStdString();
    }

    // Save As makes the new mapping current and edited; then its own name offers Save.
    editor.row(0)->set_demand_type(QStringLiteral("position"));
    // The edit lands in the shown default itself and marks it unsaved; saving under another name
    // then has to carry the edit over.
    EXPECT_FALSE(shown->saved());
    editor.edit_name(QStringLiteral("my mapping"));
    editor.save();
    ControllerMapping *mine = gamepad->get_mapping_from_name(QStringLiteral("my mapping"));
    // An assertion, not an expectation, because the pointer is dereferenced just below.
    ASSERT_TRUE(mine);
    EXPECT_EQ(gamepad->current_edit_mapping(), mine);
    EXPECT_EQ(mine->input_mapping(0)->demand_type_str(), QStringLiteral("position"));
    EXPECT_EQ(editor.save_text(), QStringLiteral("Save"));
    EXPECT_TRUE(editor.save_enabled());
    EXPECT_TRUE(editor.delete_enabled());
    // Saving must reach the disk at once, without a separate save of the gamepad.
    EXPECT_TRUE(std::filesystem::exists(home->settings_folder() / GamepadV4::SETTINGS_FILE));

    editor.delete_mapping();
    EXPECT_EQ(gamepad->get_mapping_from_name(QStringLiteral("my mapping")), nullptr);
    // Defaults are never deleted.
    gamepad->set_current_edit_mapping(shown);
    // The default is made the edited mapping first, so that the delete is aimed at it and has to
    // be refused.
    editor.delete_mapping();
    EXPECT_EQ(gamepad->get_mapping_from_name(shown->name()), shown);
}

// Compares two layouts on the same gamepad, one built with factory mode off and one with it on.
TEST_F(EditorTest, FactoryModeOffersMoreDemandTypesAndUnknownTypesAreRefused)
{
    GlobalSettings settings;
    settings.set_factory_mode(false);
    MappingLayout plain(gamepad.get(), 0);
    settings.set_factory_mode(true);
    MappingLayout factory(gamepad.get(), 0);
    // Factory mode is already on when this layout is asked, yet it must not offer "current": its
    // list has to be settled when the layout is built.
    EXPECT_FALSE(plain.demand_types().contains(QStringLiteral("current")));
    EXPECT_TRUE(factory.demand_types().contains(QStringLiteral("openloop")));
    EXPECT_FALSE(factory.demand_types().contains(QStringLiteral("work")));
    plain.set_mapping(gamepad->current_edit_mapping());
    const QString before = plain.demand_type();
    // The type is not in this layout's list, so the call must leave the mapping's demand type as
    // it was.
    plain.set_demand_type(QStringLiteral("current"));
    EXPECT_EQ(plain.demand_type(), before);
    // The product list offers every arm; an unknown name binds nothing.
    EXPECT_TRUE(plain.product_names().contains(QStringLiteral("Left")));
    plain.set_product(QStringLiteral("Nobody"));
    EXPECT_EQ(plain.input_mapping()->product(), nullptr);
}

// Walks the switch through a refused and a confirmed turn-on, then a turn-off that needs no
// answer.
TEST_F(EditorTest, TheKeyboardSwitchActsOnlyAfterAYesAndIsNeverSaved)
{
    auto hook = std::make_unique<FakeKeyboardHook>();
    auto focus = std::make_unique<FakeKeyboardFocus>();
    HCKeyboard keyboard(std::move(hook), std::move(focus));
    ExpandedKeyboardSetup setup(&keyboard);
    setup.set_switch(true);
    EXPECT_TRUE(setup.confirm_open());
    // Opening the question must not change the keys yet; the setting waits for the answer.
    EXPECT_FALSE(keyboard.keys()->active_on_minimise());
    setup.answer(false);
    EXPECT_FALSE(setup.switch_on());
    EXPECT_FALSE(keyboard.keys()->active_on_minimise());
    setup.set_switch(true);
    setup.answer(true);
    EXPECT_TRUE(keyboard.keys()->active_on_minimise());
    setup.set_switch(false);
    EXPECT_FALSE(keyboard.keys()->active_on_minimise());
    keyboard.save_to_file();
    const auto saved = loadsave::get_settings_object(HCKeyboard::SETTINGS_FILE);
    ASSERT_TRUE(saved);
    // Searches the whole dumped text, so the setting would be found under any key that contains
    // the word, at any depth.
    EXPECT_EQ(saved->dump().find("minimise"), std::string::npos);
}

} // namespace
