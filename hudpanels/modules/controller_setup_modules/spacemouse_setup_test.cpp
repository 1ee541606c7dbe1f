// The 3D mouse's card on a fake mouse in front of the real front end and arms of the real classes:
// the card edits the mouse that exists (also one made after the card), gains typed into it change
// what the puck drives, learning sends nothing and binds the released button, the button row's
// signs pass through the modifier, and leaving the screen writes the mouse's file.
#include "hudpanels/modules/controller_setup_modules/spacemouse_setup.h"

#include "controller_arm_fixture.h"
#include "controllers/spacemouse_v4.h"
#include "fake_spacemouse_reader.h"
#include "qt_test_support.h"

#include <QDir>
#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace {

class SpacemouseCard : public ControllerArmTest {
protected:
    void SetUp() override
    {
        ControllerArmTest::SetUp();
        arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    }
    void make_mouse()
    {
        auto reader = std::make_unique<FakeSpacemouseReader>();
        mouse = reader->state();
        spacemouse = std::make_unique<SpacemouseV4>(std::move(reader));
        spacemouse->defaults_path =
            QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults_spacemouse.json"));
        spacemouse->load_default_mappings();
        spacemouse->device()->poll(); // the mouse is open
    }
    void release_controller() override
    {
        card.reset();
        spacemouse.reset();
    }
    void puck(SpacemouseState s)
    {
        mouse->latest = std::move(s);
        spacemouse->device()->poll();
    }
    // The velocity the puck pushed right latches on the base joint.
    double pushed_right()
    {
        puck({});
        puck({.x = 0.8});
        return latched(arm, 4).value_or(0.0);
    }
    ExpandedControllerSetup *expanded()
    {
        card->set_shown(true);
        card->set_expanded(true);
        return card->expanded_part();
    }

    ProductArm *arm = nullptr;
    std::shared_ptr<FakeSpacemouseReader::State> mouse;
    std::unique_ptr<SpacemouseV4> spacemouse;
    std::unique_ptr<SpacemouseSetup> card;
};

TEST_F(SpacemouseCard, TheCardEditsTheMouseThatExistsWhenShownAndWritesItsFileWhenItLeaves)
{
    // The menu makes its cards before the station makes its controllers.
    card = std::make_unique<SpacemouseSetup>();
    EXPECT_FALSE(card->has_controller());
    make_mouse();
    ExpandedControllerSetup *part = expanded();
    ASSERT_TRUE(part);
    EXPECT_EQ(card->controller(), spacemouse.get());
    EXPECT_EQ(SpacemouseV4::instances().size(), 1u) << "the card made a second mouse";
    EXPECT_TRUE(qobject_cast<ExpandedSpacemouseSetup *>(part));
    EXPECT_EQ(part->controller(), spacemouse.get());
    card->set_expanded(false);
    EXPECT_EQ(card->expanded_part(), nullptr);
    card->set_expanded(true);
    EXPECT_EQ(card->expanded_part(), part) << "the expanded part is made once and kept";

    const auto file = home->settings_folder() / SpacemouseV4::SETTINGS_FILE;
    ASSERT_TRUE(part->apply_vel_gain(3, QStringLiteral("40")));
    EXPECT_FALSE(std::filesystem::exists(file)) << "a gain is written only when the card leaves";
    card->set_shown(false);
    ASSERT_TRUE(std::filesystem::exists(file));
    part->apply_vel_gain(3, QStringLiteral("90"));
    spacemouse->load_from_file();
    EXPECT_DOUBLE_EQ(spacemouse->pos_vel_control_gains()[3], 0.4);
}

TEST_F(SpacemouseCard, GainsTypedIntoTheCardChangeWhatThePuckDrives)
{
    make_mouse();
    card = std::make_unique<SpacemouseSetup>();
    ExpandedControllerSetup *part = expanded();
    ASSERT_TRUE(part);
    ASSERT_TRUE(part->apply_vel_gain(0, QStringLiteral("0")));
    ASSERT_TRUE(part->apply_vel_gain(1, QStringLiteral("1")));
    ASSERT_TRUE(part->apply_vel_gain(3, QStringLiteral("100")));
    const double full = pushed_right();
    ASSERT_LT(full, -0.5) << "the default does not drive the base joint";

    struct Case {
        int element;
        const char *text;
        double expected; // as a share of the full demand
    };
    const Case cases[] = {
        {3, "50", 0.5},   // the scale in percent
        {3, "100", 1.0},
        {0, "100", 0.0},  // a deadband of 100 %: nothing, never a division by zero
        {0, "abc", 0.0},  // refused: the deadband stays
        {0, "0", 1.0},
    };
    for (const Case &c : cases) {
        part->apply_vel_gain(c.element, QString::fromLatin1(c.text));
        EXPECT_NEAR(pushed_right(), c.expected * full, 1e-9) << c.element << " " << c.text;
    }
    puck({});
    EXPECT_EQ(latched(arm, 4).value_or(-1.0), 0.0);
}

TEST_F(SpacemouseCard, WhileLearningThePuckSendsNothingAndTheReleasedButtonIsBound)
{
    make_mouse();
    card = std::make_unique<SpacemouseSetup>();
    ExpandedControllerSetup *part = expanded();
    ASSERT_TRUE(part);
    MappingLayout *row = part->edit_mapping()->row(0);
    ASSERT_TRUE(row->has_mapping());
    ASSERT_EQ(row->input_mapping()->input_1()->name(), QStringLiteral("Y"));

    ControlButton *learner = row->learner(0);
    learner->learn();
    EXPECT_FALSE(spacemouse->enabled());
    puck({.x = 0.8}); // held through the learn
    run_for(100ms);
    EXPECT_EQ(latched(arm, 4).value_or(0.0), 0.0) << "the puck drove the arm while learning";

    puck({.x = 0.8, .buttons = {true, false}});
    run_for(100ms);
    puck({.x = 0.8, .buttons = {false, false}});
    ASSERT_TRUE(run_until([&] { return !learner->learning(); }, 5s));
    EXPECT_TRUE(spacemouse->enabled());
    EXPECT_EQ(row->input_mapping()->input_1()->name(), QStringLiteral("Left"));
    EXPECT_EQ(learner->text(), QStringLiteral("Left"));
    EXPECT_FALSE(spacemouse->current_edit_mapping()->saved());

    // Closing the card ends a learn with the mouse driving again, and binds nothing afterwards.
    learner->learn();
    ASSERT_FALSE(spacemouse->enabled());
    card->set_shown(false);
    EXPECT_TRUE(spacemouse->enabled());
    puck({.buttons = {false, true}});
    run_for(100ms);
    puck({});
    run_for(100ms);
    EXPECT_EQ(row->input_mapping()->input_1()->name(), QStringLiteral("Left"));
}

TEST_F(SpacemouseCard, TheButtonRowsSignsPassThroughTheModifier)
{
    make_mouse();
    card = std::make_unique<SpacemouseSetup>();
    ExpandedControllerSetup *part = expanded();
    ASSERT_TRUE(part);
    // The default's fifth row drives the jaw with the two buttons, "+" and "-".
    MappingLayout *row = part->edit_mapping()->row(4);
    ASSERT_TRUE(row->has_mapping());
    ASSERT_EQ(row->input_mapping()->input_1()->name(), QStringLiteral("Left"));
    ASSERT_EQ(row->input_mapping()->input_2()->name(), QStringLiteral("Right"));
    ASSERT_EQ(row->sign_1_text(), QStringLiteral("+"));
    QStringList shown;
    for (int i = 0; i < 3; ++i) {
        row->cycle_sign(1);
        shown << row->sign_1_text();
    }
    EXPECT_EQ(shown, (QStringList{"&", "-", "+"}));
    EXPECT_FALSE(spacemouse->current_edit_mapping()->saved());
    // With the other sign the modifier, this one skips it.
    row->cycle_sign(2); // "-" to "+"
    row->cycle_sign(2);
    ASSERT_EQ(row->sign_2_text(), QStringLiteral("&"));
    row->cycle_sign(1);
    EXPECT_EQ(row->sign_1_text(), QStringLiteral("-"));
}

} // namespace
