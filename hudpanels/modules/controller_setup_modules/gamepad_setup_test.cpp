// The gamepad's card on a simulated arm through the real connection server child, with a virtual
// SDL pad in front of the real reader: gains typed into the card change what the stick sends,
// learning binds the next released input while nothing is sent, the slots choose the current
// mapping, and closing the card writes the gamepad's file.
#include "hudpanels/modules/controller_setup_modules/gamepad_setup.h"

#include "HC_Core/enums/packets.h"
#include "arm_link_fixture.h"
#include "temp_home.h"
#include "virtual_sdl_pad.h"

#include <QDir>
#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace {

// Sets up one simulated arm, a gamepad with its default mappings, a virtual pad and an expanded
// card. The fixture owns the gamepad, pad and card; arm, base and part are borrowed pointers.
class GamepadCardOnASimulatedArm : public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        arm = &make("ProductVelto5");
        arm->name = QStringLiteral("Left");
        ASSERT_TRUE(run_task(arm->enable_simulator_mode()).value.value_or(false));
        // The tests rely on the default mapping driving this joint with the left stick's X axis.
        base = arm->joints_list()[4];
        // A first position must have arrived, or base_moves would measure from its fallback of
        // 0.0.
        ASSERT_TRUE(run_until([&] { return position_of(base).has_value(); }, 10s));
        gamepad = std::make_unique<GamepadV4>(nullptr, gamepad_tables::Platform::Linux);
        // The path has to be set before load_default_mappings, which needs it.
        gamepad->defaults_path = QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults.json"));
        gamepad->load_default_mappings();
        pad = std::make_unique<VirtualSdlPad>();
        ASSERT_TRUE(run_until([&] { return gamepad->controller()->connected(); }, 5s));
        card = std::make_unique<GamepadSetup>();
        // If the card edited another gamepad, the checks on this one would say nothing about the
        // card.
        ASSERT_EQ(card->controller(), gamepad.get());
        // The card is shown and expanded before the part is asked for, since a collapsed card
        // returns none.
        card->set_shown(true);
        card->set_expanded(true);
        part = qobject_cast<ExpandedGamepadSetup *>(card->expanded_part());
        ASSERT_TRUE(part);
    }
    void TearDown() override
    {
        // The stick is centred and given 50 ms to take effect while the gamepad still exists. The
        // pad is null when SetUp stopped at an early assertion.
        if (pad)
            pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
        run_for(50ms);
        // The card goes before the gamepad, because its destruction still acts on the gamepad: it
        // ends a running learn and enables the controller again.
        card.reset();
        pad.reset();
        gamepad.reset();
        ArmLinkTest::TearDown();
    }
    // Whether the base joint moves by more than a hair within the time.
    bool base_moves(std::chrono::milliseconds within = 1500ms)
    {
        // A stick change made just before the call gets 200 ms to act before the start position is
        // taken.
        run_for(200ms);
        const double start = position_of(base).value_or(0.0);
        // A missing reading counts as start, so it gives a difference of 0 and does not pass for
        // movement.
        return run_until([&] { return std::abs(position_of(base).value_or(start) - start) > 0.02; }, within);
    }
    std::optional<double> latched_base_velocity() const
    {
        // Looks up the last control stored for the joint. No control, or one of another packet
        // type, gives nullopt, which the tests read as 0.0.
        const auto it = arm->controls.find(base->device_id());
        if (it == arm->controls.end() || it->second.packet_id != int(PacketID::VELOCITY))
            return std::nullopt;
        return it->second.values.front();
    }

    TempHome home;
    ProductArm *arm = nullptr;
    Device *base = nullptr;
    std::unique_ptr<GamepadV4> gamepad;
    std::unique_ptr<VirtualSdlPad> pad;
    std::unique_ptr<GamepadSetup> card;
    ExpandedGamepadSetup *part = nullptr;
};

TEST_F(GamepadCardOnASimulatedArm, ADeadbandTypedAsOneHundredStopsTheStickAndATenLetsItDriveAgain)
{
    ASSERT_TRUE(part->apply_vel_gain(0, QStringLiteral("100")));
    // The card takes percent and the gamepad stores a share: 100 is stored as 1.0 and shown as 100
    // again.
    EXPECT_EQ(gamepad->pos_vel_control_gains()[0], 1.0);
    EXPECT_EQ(part->velocity_gains().at(0).toDouble(), 100.0);
    // 32767 is the full positive deflection of an SDL axis, so even the hardest push has to stay
    // inside the deadband.
    pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_FALSE(base_moves()) << "a deadband of 100 % still drives the joint";
    EXPECT_EQ(latched_base_velocity().value_or(0.0), 0.0);

    // The stick is centred before the gain changes, so the later movement comes from a fresh push
    // under the new deadband.
    pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    // Spaces around the number are accepted: " 10 " is stored as 0.1.
    ASSERT_TRUE(part->apply_vel_gain(0, QStringLiteral(" 10 ")));
    EXPECT_DOUBLE_EQ(gamepad->pos_vel_control_gains()[0], 0.1);
    run_for(100ms);
    pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    // The long limit costs nothing on success, since the wait ends at the first movement. The
    // checks for no movement always use up their whole time.
    EXPECT_TRUE(base_moves(10s)) << "the card's gains do not reach the arm";
}

TEST_F(GamepadCardOnASimulatedArm, WhileLearningTheStickSendsNothingAndTheReleasedButtonIsBound)
{
    MappingLayout *row = part->edit_mapping()->row(0);
    ASSERT_TRUE(row->has_mapping());
    ASSERT_EQ(row->input_mapping()->input_1()->name(), QStringLiteral("Left Stick X"));
    ControlButton *learner = row->learner(0);
    learner->learn();
    EXPECT_TRUE(learner->learning());
    // Learning disables the whole gamepad, and that is what keeps the held stick from driving the
    // arm.
    EXPECT_FALSE(gamepad->enabled());

    pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767); // held through the learn
    EXPECT_FALSE(base_moves()) << "a stick moved while learning drove the arm";
    EXPECT_EQ(latched_base_velocity().value_or(0.0), 0.0);

    // Press and release are 100 ms apart so that the reader can see both. The stick is still at
    // full deflection here, and the button must be bound all the same.
    pad->set_button(SDL_CONTROLLER_BUTTON_A, true);
    run_for(100ms);
    pad->set_button(SDL_CONTROLLER_BUTTON_A, false);
    ASSERT_TRUE(run_until([&] { return !learner->learning(); }, 5s));
    EXPECT_TRUE(gamepad->enabled());
    // The input is fetched again, because the binding changed what input_1 returns, and it is
    // tested before its name is read.
    ASSERT_TRUE(row->input_mapping()->input_1());
    EXPECT_EQ(row->input_mapping()->input_1()->name(), QStringLiteral("A"));
    EXPECT_EQ(learner->text(), QStringLiteral("A"));
    EXPECT_FALSE(gamepad->current_edit_mapping()->saved());
}

TEST_F(GamepadCardOnASimulatedArm, ClosingTheCardWhileLearningEndsTheLearnEnabledAndWritesTheFile)
{
    const auto file = home.settings_folder() / GamepadV4::SETTINGS_FILE;
    // The file must be absent first, or finding it after the close would prove nothing.
    ASSERT_FALSE(std::filesystem::exists(file));
    part->shift_learner()->learn();
    ASSERT_FALSE(gamepad->enabled());
    // Hiding ends the learn but keeps the part, so the pointer is still good in the checks below.
    card->set_shown(false);
    EXPECT_FALSE(part->shift_learner()->learning());
    EXPECT_TRUE(gamepad->enabled());
    EXPECT_TRUE(std::filesystem::exists(file));
    // A button released after the close binds nothing.
    pad->set_button(SDL_CONTROLLER_BUTTON_B, true);
    run_for(100ms);
    pad->set_button(SDL_CONTROLLER_BUTTON_B, false);
    run_for(200ms);
    EXPECT_EQ(gamepad->shift_button(), nullptr);

    // The card going away with a learn running leaves the controller enabled too.
    card->set_shown(true);
    part->next_mapping_learner()->learn();
    ASSERT_FALSE(gamepad->enabled());
    // The part is a child of the card and goes with it, so from here only the gamepad may be
    // asked.
    card.reset();
    EXPECT_TRUE(gamepad->enabled());
}

TEST_F(GamepadCardOnASimulatedArm, SlotButtonsAreLearnedAndNoneForTheCurrentSlotLeavesNoMappingCurrent)
{
    // Searches for the row that holds the current mapping, so the test does not depend on which
    // slot the defaults use.
    SlotMapping *slot = nullptr;
    for (int k = 0; k < GamepadV4::SLOT_COUNT && !slot; ++k)
        if (part->slot_row(k)->is_current())
            slot = part->slot_row(k);
    ASSERT_TRUE(slot) << "the default mapping sits in no slot";
    EXPECT_TRUE(slot->check_enabled());
    EXPECT_FALSE(slot->choices().contains(slot->mapping_name()));

    slot->selection_learner()->learn();
    pad->set_button(SDL_CONTROLLER_BUTTON_Y, true);
    run_for(100ms);
    pad->set_button(SDL_CONTROLLER_BUTTON_Y, false);
    ASSERT_TRUE(run_until([&] { return !slot->selection_learner()->learning(); }, 5s));
    ASSERT_TRUE(gamepad->slot_mapping_button(slot->slot()));

    // This slot holds the current mapping, so choose first makes null current and then empties the
    // slot.
    slot->choose(QStringLiteral("NONE"));
    EXPECT_EQ(gamepad->current_mapping(), nullptr);
    EXPECT_EQ(slot->mapping_name(), QStringLiteral("NONE"));
    EXPECT_FALSE(slot->check_enabled());
    pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_FALSE(base_moves()) << "no mapping is current, yet the stick drives";
    pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);

    // Clearing the selection button unbinds the button, not the mapping.
    const QString other = slot->choices().value(1);
    // Entry 0 is NONE, so entry 1 is the first mapping outside the slots; an empty string means
    // there was none.
    ASSERT_FALSE(other.isEmpty());
    slot->choose(other);
    EXPECT_EQ(slot->mapping_name(), other);
    slot->selection_learner()->clear();
    EXPECT_EQ(gamepad->slot_mapping_button(slot->slot()), nullptr);
    EXPECT_EQ(slot->mapping_name(), other);
}

} // namespace
