// The jaw manager's tables, and the operator's choice of jaw on a real seven-function arm whose
// jaw board is a board with a memory that counts its flash saves.
#include "manager/morvic_jaw_manager.h"

#include "HC_Core/enums/packets.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"

#include "arm_product_fixture.h"
#include "hc_logging.h"
#include "link_test_support.h"
#include "log_capture.h"
#include "saving_board_connection.h"

#include <gtest/gtest.h>

namespace {

using E = EndEffectors;
using Version = MorvicJawManager::Version;

// The board's log and its refusals are compared by plain int packet id, so the enum values are
// converted once here.
const int POSITION_LIMIT = int(PacketID::POSITION_LIMIT);
const int POSITION_LIMIT_FACTORY = int(PacketID::POSITION_LIMIT_FACTORY);
const int LINK_ATTACHMENT_0 = int(PacketID::LINK_ATTACHMENT_0);
const int SAVE = int(PacketID::SAVE);

TEST(MorvicJawTables, TheModelNumberAndMechanicalVersionNameTheJaw)
{
    struct Case {
        int model;
        Version version;
        std::optional<E> expected;
    };
    // Model 1041 alone does not settle the jaw. Versions 0.0.5 and 0.0.9 give the plain fingers,
    // while 0.0.10, 0.1.3 and also 0.0.0 give the V10 ones. The unknown model 9999 must give none
    // rather than a default.
    const Case cases[] = {
        {1041, {0, 0, 5}, E::MORVIC_FINGERS},     {1041, {0, 1, 3}, E::MORVIC_FINGERS_V10},
        {1041, {0, 0, 9}, E::MORVIC_FINGERS},     {1041, {0, 0, 0}, E::MORVIC_FINGERS_V10},
        {1041, {0, 0, 10}, E::MORVIC_FINGERS_V10}, {1025, {0, 0, 1}, E::MORVIC_GRIPPER},
        {1034, {0, 1, 2}, E::MORVIC_PARALLEL_V10}, {1042, {0, 0, 5}, E::MORVIC_CUTTER},
        {5020, {0, 1, 0}, E::HX_5020_005},        {1054, {0, 1, 2}, E::MORVIC_HM1054},
        {9999, {0, 1, 2}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(MorvicJawManager::end_effector_for_model(c.model, c.version), c.expected);
    }
    // What is written reads back as the same jaw.
    for (E type : {E::MORVIC_CUTTER, E::MORVIC_HM1043, E::MORVIC_HM1044, E::MORVIC_HM1054, E::MORVIC_FINGERS_V10})
        EXPECT_EQ(MorvicJawManager::end_effector_for_model(*MorvicJawManager::model_number_for(type), {0, 1, 2}), type);
    // Model 5020 can be read from a jaw, but its type has no number to write, so the operator
    // cannot choose it.
    EXPECT_FALSE(MorvicJawManager::model_number_for(E::HX_5020_005));
}

TEST(MorvicJawTables, VersionRules)
{
    EXPECT_TRUE(MorvicJawManager::is_valid_mech_version({0, 0, 10}));
    EXPECT_TRUE(MorvicJawManager::is_valid_mech_version({0, 1, 9}));
    EXPECT_FALSE(MorvicJawManager::is_valid_mech_version({0, 1, 10}));
    EXPECT_FALSE(MorvicJawManager::is_valid_mech_version({0, -1, 2}));
    EXPECT_TRUE(MorvicJawManager::is_tuple_v10({0, 1, 0}));
    // 0.1.1 is neither V10 nor, as checked below, latest, although it is a valid version; such a
    // jaw gets no default limits written.
    EXPECT_FALSE(MorvicJawManager::is_tuple_v10({0, 1, 1}));
    EXPECT_TRUE(MorvicJawManager::is_tuple_latest_ver({0, 1, 2}));
    // The first differing part decides: 1.0.0 is later than 0.1.2 although its second and third
    // parts are smaller.
    EXPECT_TRUE(MorvicJawManager::is_tuple_latest_ver({1, 0, 0}));
    EXPECT_FALSE(MorvicJawManager::is_tuple_latest_ver({0, 1, 1}));
    // The pair is maximum first, then minimum; only the cutter's maximum differs between the two
    // tables, 28 against 30.
    EXPECT_EQ(MorvicJawManager::default_limits(E::MORVIC_CUTTER, false), std::pair(28.0, 1.0));
    EXPECT_EQ(MorvicJawManager::default_limits(E::MORVIC_CUTTER, true), std::pair(30.0, 1.0));
    EXPECT_FALSE(MorvicJawManager::default_limits(E::MORVIC_HM1054, true));
}

// Each test gets a new arm whose jaw talks to an in-memory board, so it can compare what was
// written, saved and requested with what the arm ends up showing.
class JawChoice : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        // Must come before the arm is made, since only arms made after the install get this
        // manager; the cast below would otherwise fail.
        MorvicJawManager::install();
        arm = &make<ProductMorvic7>();
        mjm = dynamic_cast<MorvicJawManager *>(arm->mjm.get());
        ASSERT_TRUE(mjm);
        jaw_id = mjm->jaw().device_id();
        mjm->jaw().set_connection(&board);
        // These factory limits differ from the cutter's defaults of 30 and 1, so the two cannot be
        // mistaken for each other in the write log.
        board.put(jaw_id, POSITION_LIMIT_FACTORY, PacketValue::floats({25.0f, 2.0f}));
    }
    void TearDown() override
    {
        ArmProductTest::TearDown();
        MorvicJawManager::uninstall();
    }
    // Sets the versions straight on the jaw's fields, so a test picks the manager's branch without
    // first having the board answer version requests.
    void fit(Version mech, std::vector<double> software)
    {
        mjm->jaw().capability<Joint>()->mechanical_version = mech;
        mjm->jaw().software_version = std::move(software);
    }
    // Joins the values of all writes of one packet in the order they were made. A second write
    // would lengthen the list, so comparing with an exact list also proves that the packet was
    // written once.
    std::vector<int> written(int packet_id) const
    {
        std::vector<int> out;
        for (const auto &w : board.writes)
            if (w.packet_id == packet_id)
                for (double v : w.data.to_doubles())
                    out.push_back(int(std::lround(v)));
        return out;
    }
    void choose(E type)
    {
        // Samples the hold at each board exchange and keeps it once seen, because by the time the
        // task has returned the hold must be gone again.
        board.on_exchange = [&] { held_during |= arm->control_holds().held(); };
        run_task(mjm->async_set_end_effector(type));
        EXPECT_FALSE(arm->control_holds().held()) << "the controls stay held off";
    }

    ProductMorvic7 *arm = nullptr;
    MorvicJawManager *mjm = nullptr;
    SavingBoardConnection board;
    int jaw_id = 0;
    bool held_during = false;
};

TEST_F(JawChoice, ALatestJawGetsItsDefaultLimitsAndModelNumberAndIsSaved)
{
    // Both versions sit on their lower bounds: 0.1.2 is the first latest mechanical version and
    // 1.0.4 the first software that carries the model number.
    fit({0, 1, 2}, {1, 0, 4});
    choose(E::MORVIC_CUTTER);
    EXPECT_TRUE(held_during);
    EXPECT_EQ(written(POSITION_LIMIT), (std::vector<int>{30, 1}));
    // The model number takes the first of the attachment's seven values; the other six are written
    // as zero.
    EXPECT_EQ(written(LINK_ATTACHMENT_0), (std::vector<int>{1042, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(board.saves(jaw_id), 1);
    // The model number read back names the jaw.
    EXPECT_EQ(arm->end_effector(), E::MORVIC_CUTTER);
}

TEST_F(JawChoice, AnOlderValidJawKeepsItsLimitsAndStillGetsTheModelNumber)
{
    fit({0, 1, 1}, {1, 0, 4});
    choose(E::MORVIC_CUTTER);
    EXPECT_TRUE(written(POSITION_LIMIT).empty());
    EXPECT_EQ(written(LINK_ATTACHMENT_0), (std::vector<int>{1042, 0, 0, 0, 0, 0, 0}));
    // Shows that the jaw's own factory limits were asked for, where a latest jaw would have had
    // the table's defaults written.
    const bool read_factory = std::any_of(board.requests.begin(), board.requests.end(),
                                          [](const auto &r) { return r.packet_id == POSITION_LIMIT_FACTORY; });
    EXPECT_TRUE(read_factory);
}

TEST_F(JawChoice, TheHM1054WritesNoLimitsAndItsOwnModelNumber)
{
    fit({0, 1, 2}, {1, 0, 4});
    choose(E::MORVIC_HM1054);
    // Even a latest jaw gets no limit write here, because the table has no defaults for this type.
    EXPECT_TRUE(written(POSITION_LIMIT).empty());
    EXPECT_EQ(written(LINK_ATTACHMENT_0), (std::vector<int>{1054, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(arm->end_effector(), E::MORVIC_HM1054);
}

TEST_F(JawChoice, OldSoftwareSetsTheJawDirectly)
{
    // Software 1.0.3 is one step below the minimum, so the attachment is not used and the arm's
    // end effector has to change without a model number being read back.
    fit({0, 0, 10}, {1, 0, 3});
    choose(E::MORVIC_GRIPPER_V10);
    EXPECT_EQ(written(POSITION_LIMIT), (std::vector<int>{10, 1}));
    EXPECT_TRUE(written(LINK_ATTACHMENT_0).empty());
    EXPECT_EQ(arm->end_effector(), E::MORVIC_GRIPPER_V10);
}

TEST_F(JawChoice, RefusedWritesAndInvalidVersionsLeaveTheControlsFree)
{
    struct Case {
        const char *name;
        Version mech;
        std::set<int> refused;
        bool warns_invalid;
    };
    // The cases share one arm and board. Writes and refusals are replaced for each case, but the
    // save count is not reset, so it must stay zero through all three.
    for (const Case &c : {Case{"limits refused", {0, 1, 2}, {POSITION_LIMIT}, false},
                          Case{"model number refused", {0, 1, 2}, {LINK_ATTACHMENT_0}, false},
                          Case{"invalid mechanical version", {0, 1, 10}, {}, true}}) {
        SCOPED_TRACE(c.name);
        board.writes.clear();
        board.refused_packets = c.refused;
        fit(c.mech, {1, 0, 4});
        LogCapture log(hc_logging::getLogger("manager.morvic_jaw_manager"));
        choose(E::MORVIC_CUTTER);
        EXPECT_EQ(board.saves(jaw_id), 0);
        // A model number may appear in the log only when that packet is the one refused; refused
        // limits must therefore end the exchange before the model number is tried.
        EXPECT_TRUE(written(LINK_ATTACHMENT_0).empty() || c.refused.count(LINK_ATTACHMENT_0));
        const auto warnings = log.at(spdlog::level::warn);
        const bool warned = std::any_of(warnings.begin(), warnings.end(), [](const std::string &w) {
            return w.find("MorvicJawManager found invalid mechanical version=") != std::string::npos;
        });
        EXPECT_EQ(warned, c.warns_invalid);
        if (c.warns_invalid)
            EXPECT_TRUE(board.writes.empty());
    }
}

TEST_F(JawChoice, AJawTypeThatCannotBeChosenIsIgnored)
{
    fit({0, 1, 2}, {1, 0, 4});
    choose(E::HX_5020_005);
    // Without a model number the choice ends before any exchange with the controls held off.
    EXPECT_FALSE(held_during);
    EXPECT_TRUE(board.writes.empty());
}

} // namespace
