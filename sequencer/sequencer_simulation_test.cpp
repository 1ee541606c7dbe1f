// A position sequence on a simulated five-joint arm through the real connection server child:
// the joints go to the workbook's values, and after the stop they stay there.
#ifndef HC_HUD_PROGRAM
#error "sequencer_simulation_test needs HC_HUD_PROGRAM (the connection server)"
#endif

#include "sequencer/sequencer.h"

#include "arm_link_fixture.h"
#include "manual_sequencer_clock.h"
#include "products/product_class_table.h"
#include "simulator_mode_manager/simulation_configuration.h"
#include "xlsx/xlsx_writer.h"

#include <QDir>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

constexpr auto MOVE_TIMEOUT = 20s;

class SequencerOnSimulatedArm : public ArmLinkTest {
protected:
    void TearDown() override
    {
        sequencer.reset(); // before the arm it drives
        ArmLinkTest::TearDown();
    }
    std::unique_ptr<sequencer::Sequencer> sequencer;
};

TEST_F(SequencerOnSimulatedArm, APositionSequenceMovesTheJointsAndTheStopHoldsThem)
{
    // The first arm class with five joints and a simulation.
    ProductArm *velto = nullptr;
    const SimArmConfig *config = nullptr;
    // Takes the first class that has both a simulation and five joints. config is overwritten on
    // each pass, so it matches the chosen arm only because the loop breaks right there. If no
    // class fits, velto stays null and the assertion below ends the test.
    for (const char *name : {"ProductVelto5", "ProductMorvic5", "ProductZezuzovI5", "ProductVelto3"}) {
        config = find_simulation_configuration(product_class_facts(name).simulation_config);
        ProductArm &candidate = make(name);
        if (config && candidate.joint_device_ids().size() == 5) {
            velto = &candidate;
            break;
        }
    }
    ASSERT_TRUE(velto) << "no five-joint arm class with a simulation";
    ASSERT_TRUE(run_task(velto->enable_simulator_mode()).value.value_or(false));

    // A target inside each joint's travel, a little away from where it starts.
    const std::vector<int> ids = velto->joint_device_ids();
    ASSERT_EQ(ids.size(), 5u);
    std::map<int, double> target;
    for (const SimJointConfig &j : config->joints) {
        // For travel 0 to 10 starting at 0 the target is 2; starting at 9 it would be 11, past the
        // limit, so it becomes 7. A joint without a usable range gets a span of 1 and moves by
        // 0.2.
        const double span = j.max_pos > j.min_pos ? j.max_pos - j.min_pos : 1.0;
        double to = j.initial_pos + 0.2 * span;
        if (j.max_pos > j.min_pos && to > j.max_pos)
            to = j.initial_pos - 0.2 * span;
        target[j.device_id] = to;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("positions.xlsx"));
    {
        xlsx::NewWorkbook book(path);
        lxw_worksheet *s = book.add_sheet(QStringLiteral("Sequence"));
        worksheet_write_string(s, 0, 0, "Steps", nullptr);
        // Row indexes count from 0, so 2 and 3 are the rows after the two header rows, holding
        // steps 1 and 2. Both steps carry the same targets. Each joint takes two columns, the kind
        // and then the value: the first joint uses columns 2 and 3, the fifth 10 and 11.
        for (int row = 2; row <= 3; ++row) {
            worksheet_write_number(s, lxw_row_t(row), 0, row - 1, nullptr);
            worksheet_write_number(s, lxw_row_t(row), 1, 1.0, nullptr);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                worksheet_write_string(s, lxw_row_t(row), lxw_col_t(2 + 2 * i), "pos", nullptr);
                worksheet_write_number(s, lxw_row_t(row), lxw_col_t(3 + 2 * i), target.at(ids[i]), nullptr);
            }
        }
        book.save();
    }

    // This clock is not advanced anywhere in the test, so only the first step is sent, and the arm
    // has to arrive on that one latched demand.
    auto clock = std::make_unique<ManualSequencerClock>();
    sequencer = std::make_unique<sequencer::Sequencer>(QDir::currentPath(), std::move(clock));
    sequencer->set_product(velto);
    ASSERT_TRUE(sequencer->file_path_handler(path)) << sequencer->message().toStdString();
    sequencer->set_running(true);
    ASSERT_TRUE(sequencer->running());

    const std::map<int, Device *> joints = velto->joint_dict();
    // A joint whose position is not known yet counts as not arrived, so the wait goes on.
    const auto all_at_target = [&] {
        for (int id : ids) {
            const auto p = position_of(joints.at(id));
            if (!p || std::abs(*p - target.at(id)) > 1e-3)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(run_until(all_at_target, MOVE_TIMEOUT));

    // The stop must replace the position demand with VELOCITY 0 on each joint. The half second
    // that follows gives a joint that still moves time to leave its target.
    sequencer->set_running(false);
    for (int id : ids)
        EXPECT_EQ(static_cast<HSControlProduct *>(velto)->controls.at(id),
                  (HSControlProduct::Demand{int(PacketID::VELOCITY), {0.0}}));
    run_for(500ms);
    EXPECT_TRUE(all_at_target());
}

} // namespace
