// The mounting pose of real arms whose mounting board is a board with a memory that counts its
// flash saves: the release snap, the writes one at a time, the first line's flash save, and a pose
// from the board that is never written back.
#include "manager/mounting_position_manager.h"

#include "HC_Core/enums/packets.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"
#include "visualisation/scene3d/moveable_axis.h"

#include "arm_product_fixture.h"
#include "link_test_support.h"
#include "pick_events.h"
#include "saving_board_connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>

using namespace std::chrono_literals;

namespace {

const int KM_MOUNT_POS_ROT = int(PacketID::KM_MOUNT_POS_ROT);
constexpr double RAD = std::numbers::pi / 180;

// Each angle is judged by its distance to the nearest multiple of 90, and one outlier blocks all
// three. 88, -3 and 181 are 2, 3 and 1 degrees off, so they become 90, 0 and 180; with 20 in the
// middle, 88 and 181 stay as they are too. -95 shows that negative angles round to the nearest
// multiple, not towards zero, and 45 is out of reach of both neighbours.
TEST(MountingSnap, AllThreeAnglesSnapOrNone)
{
    struct Case {
        std::array<double, 3> in, out;
    };
    for (const Case &c : {Case{{88, -3, 181}, {90, 0, 180}}, Case{{88, 20, 181}, {88, 20, 181}},
                          Case{{-95, 0, 0}, {-90, 0, 0}}, Case{{45, 0, 0}, {45, 0, 0}}}) {
        const auto got = MountingPositionManager::snap_angles(c.in);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.out[i], 1e-9) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    }
}

class Mounting : public ArmProductTest {
protected:
    // The maker has to be in place before a test makes its arm, because an arm gets its manager
    // while it is being made. The null view only keeps the gizmo off the screen: the object still
    // exists, and the tests drive it directly through gizmo().
    void SetUp() override
    {
        ArmProductTest::SetUp();
        MountingPositionManager::save_delay = 1ms;
        MountingPositionManager::install(nullptr);
    }
    // The base fixture is torn down first, while the maker and the short delay still apply. Both
    // are static state shared by the whole test program, so they are put back here or later tests
    // would inherit them.
    void TearDown() override
    {
        ArmProductTest::TearDown();
        MountingPositionManager::uninstall();
        MountingPositionManager::save_delay = 500ms;
    }
    template <typename T>
    MountingPositionManager &arm_on_board()
    {
        ProductArm &arm = make<T>();
        auto *m = dynamic_cast<MountingPositionManager *>(arm.mounting_position_manager.get());
        EXPECT_TRUE(m) << "the installed maker was not used";
        // The board's memory and its save counter are looked up by device id, so the id is kept
        // for the tests.
        board_id = arm.mounting_position_device()->device_id();
        arm.mounting_position_device()->set_connection(&board);
        return *m;
    }
    // Gives false after ten seconds instead of hanging, so callers wrap it in ASSERT_TRUE. The
    // tests read the final feedback straight afterwards, which relies on writing() staying true
    // through the save as well as the write.
    static bool idle(MountingPositionManager &m)
    {
        return run_until([&] { return !m.writing(); }, std::chrono::seconds(10));
    }
    // Keeps the order in which the poses were written, so back() is the newest one the board was
    // sent. Other packets are left out, which lets a test count pose writes alone.
    std::vector<std::vector<double>> pose_writes() const
    {
        std::vector<std::vector<double>> out;
        for (const auto &w : board.writes)
            if (w.packet_id == KM_MOUNT_POS_ROT)
                out.push_back(w.data.to_doubles());
        return out;
    }

    SavingBoardConnection board;
    int board_id = 0;
};

TEST_F(Mounting, AReleaseSnapsTheGizmoAnglesAndWritesMillimetres)
{
    MountingPositionManager &m = arm_on_board<ProductMorvic7>();
    // The layer's angles are the pose's rotations in reverse order.
    m.gizmo()->set_position(0.1, -0.2, 0.3);
    // The reversal shows in the numbers: the last angle, 88, snaps to 90 and becomes p[3], while
    // the first, 181, snaps to 180 and becomes p[5]. Had the order been kept, p[3] would be 180
    // degrees.
    m.gizmo()->set_rotation(181, -3, 88);
    m.release_callback();
    const auto p = m.mounting_position();
    EXPECT_NEAR(p[3], 90 * RAD, 1e-9);
    EXPECT_NEAR(p[4], 0, 1e-9);
    EXPECT_NEAR(p[5], 180 * RAD, 1e-9);
    ASSERT_TRUE(idle(m));
    const auto writes = pose_writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NEAR(writes[0][0], 100, 1e-3);
    EXPECT_NEAR(writes[0][1], -200, 1e-3);
    EXPECT_NEAR(writes[0][2], 300, 1e-3);
    EXPECT_NEAR(writes[0][3], 90 * RAD, 1e-5);
    EXPECT_EQ(m.feedback_str(), QStringLiteral("Saved mounting position."));
    // A second-line arm sends SAVE [0] without a flash save.
    EXPECT_EQ(board.saves(board_id), 0);
    EXPECT_TRUE(std::any_of(board.sent.begin(), board.sent.end(),
                            [](const auto &s) { return s.packet_id == int(PacketID::SAVE); }));
}

TEST_F(Mounting, QuickChangesLeaveTheBoardWithTheLastPose)
{
    MountingPositionManager &m = arm_on_board<ProductMorvic7>();
    // The event loop does not run between these three calls, so 0.2 can only wait and is then
    // replaced by 0.3. At most two writes result, 100 mm and 300 mm; the check allows for one, and
    // insists only that 300 comes last.
    m.set_mounting_position({0.1, 0, 0, 0, 0, 0});
    m.set_mounting_position({0.2, 0, 0, 0, 0, 0});
    m.set_mounting_position({0.3, 0, 0, 0, 0, 0});
    ASSERT_TRUE(idle(m));
    const auto writes = pose_writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_LE(writes.size(), 2u) << "a pose that was overtaken before its turn is not written";
    EXPECT_NEAR(writes.back()[0], 300, 1e-3);
    EXPECT_NEAR(board.at(board_id, KM_MOUNT_POS_ROT)->to_doubles()[0], 300, 1e-3);
    EXPECT_NEAR(m.mounting_position()[0], 0.3, 1e-9);
}

TEST_F(Mounting, APoseFromTheBoardIsShownButNotWrittenBack)
{
    MountingPositionManager &m = arm_on_board<ProductMorvic7>();
    Device *board_device = static_cast<ProductArm &>(*products.back()).mounting_position_device();
    // put() changes the board's memory without counting as a write, so pose_writes() stays a fair
    // test of what the manager sends. The read below then delivers the values: 10 mm becomes 0.01
    // m, while the 0.5 radians pass through unchanged.
    board.put(board_id, KM_MOUNT_POS_ROT, PacketValue::floats({10, 20, 30, 0.5f, 0, 0}));
    run_task(board_device->capability<MountingBase>()->get_km_mount_pos_rot());
    ASSERT_TRUE(run_until([&] { return std::abs(m.mounting_position()[0] - 0.01) < 1e-6; }));
    EXPECT_NEAR(m.mounting_position()[3], 0.5, 1e-6);
    EXPECT_EQ(m.feedback_str(), QStringLiteral("Successfully reading mounting position."));
    // A write back would be asynchronous, so the event loop gets 20 ms, well beyond the 1 ms save
    // delay, before its absence is checked.
    run_for(20ms);
    EXPECT_TRUE(pose_writes().empty());
    EXPECT_EQ(board.saves(board_id), 0);
    // Not finite: nothing changes.
    board.put(board_id, KM_MOUNT_POS_ROT, PacketValue::floats({NAN, 20, 30, 0, 0, 0}));
    run_task(board_device->capability<MountingBase>()->get_km_mount_pos_rot());
    run_for(20ms);
    EXPECT_NEAR(m.mounting_position()[0], 0.01, 1e-6);
}

TEST_F(Mounting, AFirstLineArmWhoseFlashSaveFailsSaysSo)
{
    MountingPositionManager &m = arm_on_board<ProductVelto5>();
    // With the counter stuck the board cannot show that a flash save took place, so the manager
    // must report failure even though the pose itself was written. The single save counted at the
    // end belongs to the second pose.
    board.counter_stuck = true;
    m.set_mounting_position({0, 0, 0.5, 0, 0, 0});
    ASSERT_TRUE(idle(m));
    EXPECT_EQ(m.feedback_str(), QStringLiteral("Unable to save mounting position."));
    board.counter_stuck = false;
    m.set_mounting_position({0, 0, 0.6, 0, 0, 0});
    ASSERT_TRUE(idle(m));
    EXPECT_EQ(m.feedback_str(), QStringLiteral("Saved mounting position."));
    EXPECT_EQ(board.saves(board_id), 1);
}

TEST_F(Mounting, ARefusedWriteSaysSoAndSavesNothing)
{
    MountingPositionManager &m = arm_on_board<ProductMorvic7>();
    board.refused_packets = {KM_MOUNT_POS_ROT};
    m.set_mounting_position({0, 0, 0.5, 0, 0, 0});
    ASSERT_TRUE(idle(m));
    EXPECT_EQ(m.feedback_str(), QStringLiteral("Unable to set mounting position."));
    // No SAVE packet may go out at all, since a save after a refused write would confirm a pose
    // the board never took.
    EXPECT_FALSE(std::any_of(board.sent.begin(), board.sent.end(),
                             [](const auto &s) { return s.packet_id == int(PacketID::SAVE); }));
}

// The gizmo dragged along its x arrow by pointer events as the view's picker hands them over: only
// a release over the view sets and writes the pose; every other end puts the gizmo back and
// writes nothing, also when the button is let go after the gizmo was hidden.
TEST_F(Mounting, OnlyAGizmoDragLetGoOverTheViewSetsThePose)
{
    MountingPositionManager &m = arm_on_board<ProductMorvic7>();
    m.set_edit(true);
    scene3d::MoveableAxis &gizmo = *m.gizmo();
    scene3d::PickableHandle &x = *gizmo.handle(0, false);
    // Pressing at 0 and moving to 0.2 has to carry the gizmo from 0 to 0.2. The checks inside
    // prove that a drag is really under way; without them the "nothing was written" checks below
    // could pass on a gizmo that never moved.
    const auto drag_out = [&] {
        x.on_touch_down(pointer_above(0, 0.1f));
        x.on_touch_move(pointer_above(0.1f, 0.1f));
        x.on_touch_move(pointer_above(0.2f, 0.1f));
        EXPECT_NEAR(gizmo.pos()[0], 0.2, 1e-6) << "the gizmo does not follow the pointer";
        EXPECT_TRUE(m.dragging());
    };
    const struct {
        const char *name;
        std::function<void()> end;
    } ways[] = {
        // Escape, a grab the toolkit takes away and a release outside the view reach the gizmo
        // as a cancelled touch-up.
        {"cancelled", [&] { x.on_touch_up(cancelled_touch()); }},
        {"edit switched off, then let go",
         [&] {
             // Hiding the gizmo must end the grab at once. The move and release at 0.3 that follow
             // belong to a drag already given up, so they must neither move the gizmo nor set a
             // pose. Editing is switched on again so that the next drag starts with it enabled.
             m.set_edit(false);
             EXPECT_FALSE(gizmo.grabbed()) << "a hidden gizmo stays grabbed";
             x.on_touch_move(pointer_above(0.3f, 0.1f));
             x.on_touch_up(pointer_above(0.3f, 0.1f));
             m.set_edit(true);
         }},
    };
    // Both ways run on the same manager, so each drag also depends on the one before having put
    // the gizmo back at 0; otherwise drag_out would not end at 0.2.
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        drag_out();
        way.end();
        run_for(20ms);
        EXPECT_FALSE(m.dragging());
        EXPECT_NEAR(gizmo.pos()[0], 0, 1e-9) << "the gizmo stayed where the drag left it";
        EXPECT_EQ(m.mounting_position(), (arm_display::MountingPositionEditor::Pose{}));
        EXPECT_FALSE(m.writing());
        EXPECT_TRUE(pose_writes().empty()) << "a drag given up wrote the pose";
    }

    // The same drag, now released over the view, shows that the events used above are able to set
    // a pose. The count covers the whole test, so exactly one write also means that the earlier
    // drags never wrote late. 0.2 m arrives as 200 mm.
    drag_out();
    x.on_touch_up(pointer_above(0.2f, 0.1f));
    EXPECT_NEAR(m.mounting_position()[0], 0.2, 1e-6);
    ASSERT_TRUE(idle(m));
    ASSERT_EQ(pose_writes().size(), 1u);
    EXPECT_NEAR(pose_writes()[0][0], 200, 1e-3);
}

} // namespace
