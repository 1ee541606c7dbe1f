// The tool marker of a real seven-function arm (its model built unseen, its end-effector joint a
// board with a memory): the tool's default geometry, the gizmo's angles written as the offset's
// roll, pitch and yaw, the offset read from the board, and the three modes.
#include "manager/tool_visualisation_manager.h"

#include "HC_Core/enums/packets.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/scene3d/mesh.h"
#include "visualisation/scene3d/moveable_axis.h"
#include "visualisation/tool/tool_editor.h"
#include "visualisation/tool/tool_visualisation.h"

#include "arm_product_fixture.h"
#include "board_memory_connection.h"
#include "link_test_support.h"
#include "pick_events.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <functional>
#include <numbers>

using namespace std::chrono_literals;

namespace {

// Factor from degrees to radians: 30 * RAD is about 0.5236.
constexpr double RAD = std::numbers::pi / 180;

// Fixture holding a seven-joint arm whose first joint talks to `board`, a connection that
// remembers packets. The tests put packets on the board or read them back, and look at the tool
// and gizmo through `tvm`.
class ToolMarker : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        // Both makers have to be installed before the arm is made, because the arm's tool manager
        // is expected to come from the installed maker.
        vis_arms::install_arm_models(nullptr);
        ToolVisualisationManager::install(nullptr);
        arm = &make<ProductMorvic7>();
        // The cast gives null if the arm got another kind of manager. The fatal assertion then
        // skips the test body, so no test uses a null `tvm`.
        tvm = dynamic_cast<ToolVisualisationManager *>(arm->tool_visualisation_manager.get());
        ASSERT_TRUE(tvm) << "the installed maker was not used";
        // Packets on the board are keyed by device id, so the tests need the id of the same joint
        // that is given the connection.
        joint_id = arm->joints_list().front()->device_id();
        arm->joints_list().front()->set_connection(&board);
    }
    void TearDown() override
    {
        ArmProductTest::TearDown();
        ToolVisualisationManager::uninstall();
        vis_arms::uninstall_arm_models();
    }

    ProductMorvic7 *arm = nullptr;
    ToolVisualisationManager *tvm = nullptr;
    BoardMemoryConnection board;
    int joint_id = 0;
};

TEST_F(ToolMarker, TheDefaultToolIsATwentyByFiftyShaftWithItsTip)
{
    tvm->set_mode(QStringLiteral("on"));
    Tool &tool = tvm->tool();
    ASSERT_TRUE(tool.shaft());
    const auto shaft = tool.shaft()->scale3();
    EXPECT_NEAR(shaft[0], 20, 1e-6);
    EXPECT_NEAR(shaft[1], 20, 1e-6);
    EXPECT_NEAR(shaft[2], 50, 1e-6);
    EXPECT_NEAR(tool.shaft()->pos()[2], -0.0375, 1e-7);
    // The expected scales are cut-off decimals close to 1/24 and 1/60. The cut is under 1e-7, well
    // inside the tolerance of 1e-6.
    const auto tip = tool.tip()->scale3();
    EXPECT_NEAR(tip[0], 0.0416666, 1e-6);
    EXPECT_NEAR(tip[1], 0.0416666, 1e-6);
    EXPECT_NEAR(tip[2], 0.0166666, 1e-6);
    EXPECT_NEAR(tool.tip()->pos()[2], 0.0005, 1e-7);
}

// The two sets of angles are compared as rotation matrices, not number by number, because the same
// rotation has different angles when the order of the turns differs.
TEST_F(ToolMarker, TheGizmoAnglesAreWrittenAsTheSameRotationInRollPitchYaw)
{
    for (const std::array<double, 3> rot : {std::array<double, 3>{10, 20, 30}, {-45, 5, 170}, {0, 0, 90}}) {
        // The position goes in as metres and comes out as millimetres, so 0.01 becomes 10. The
        // angles are degrees on both sides, in elements 3 to 5.
        const auto offset = ToolEditor::offset_from_gizmo({0.01, -0.02, 0.03, rot[0], rot[1], rot[2]});
        EXPECT_NEAR(offset[0], 10, 1e-9);
        EXPECT_NEAR(offset[1], -20, 1e-9);
        EXPECT_NEAR(offset[2], 30, 1e-9);
        // The gizmo turns about x, then the turned y, then the turned z.
        const Eigen::Matrix3d gizmo = (Eigen::AngleAxisd(rot[0] * RAD, Eigen::Vector3d::UnitX()) *
                                       Eigen::AngleAxisd(rot[1] * RAD, Eigen::Vector3d::UnitY()) *
                                       Eigen::AngleAxisd(rot[2] * RAD, Eigen::Vector3d::UnitZ()))
                                          .toRotationMatrix();
        // Roll, pitch, yaw: about the fixed x, then y, then z.
        const Eigen::Matrix3d written = (Eigen::AngleAxisd(offset[5] * RAD, Eigen::Vector3d::UnitZ()) *
                                         Eigen::AngleAxisd(offset[4] * RAD, Eigen::Vector3d::UnitY()) *
                                         Eigen::AngleAxisd(offset[3] * RAD, Eigen::Vector3d::UnitX()))
                                            .toRotationMatrix();
        EXPECT_TRUE(gizmo.isApprox(written, 1e-9)) << rot[0] << " " << rot[1] << " " << rot[2];
    }
}

TEST_F(ToolMarker, TheBoardsOffsetPlacesToolAndGizmo)
{
    // x, y, z mm and a rotation vector: 90 degrees about z.
    board.put(joint_id, int(PacketID::LINK_END_EFFECTOR_OFFSET),
              PacketValue::floats({10, 20, 30, 0, 0, float(std::numbers::pi / 2)}));
    // The answer arrives through the event loop, so the test waits for x to reach 10 mm / 1000 =
    // 0.01 before it checks the rest.
    tvm->refresh();
    ASSERT_TRUE(run_until([&] { return std::abs(tvm->tool().offset_base()->pos()[0] - 0.01) < 1e-6; }, 5s));
    EXPECT_NEAR(tvm->tool().offset_base()->pos()[2], 0.03, 1e-6);
    // Comparing matrices makes the check independent of how rot() expresses the turn. The
    // tolerance is wider here because pi / 2 went onto the board as a float.
    const Eigen::Matrix3d r = scene3d::matrix_from_rot(tvm->tool().offset_base()->rot());
    EXPECT_TRUE(r.isApprox(Eigen::AngleAxisd(std::numbers::pi / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-5));
    EXPECT_NEAR(tvm->editor().gizmo()->pos()[1], 0.02, 1e-6);
}

TEST_F(ToolMarker, EditOnAndOffShowWhatTheySay)
{
    struct Case {
        const char *mode;
        bool tool, triad, editor;
    };
    // "edit" comes first and last, so the editor is also checked when it comes back after having
    // been hidden by "off".
    for (const Case &c : {Case{"edit", true, false, true}, Case{"on", true, true, false}, Case{"off", false, false, false},
                          Case{"edit", true, false, true}}) {
        SCOPED_TRACE(c.mode);
        tvm->set_mode(QString::fromLatin1(c.mode));
        EXPECT_EQ(tvm->tool().shown(), c.tool);
        EXPECT_EQ(tvm->tool().has_triad(), c.triad);
        EXPECT_EQ(tvm->editor().shown(), c.editor);
    }
    // The marker's own mode is set to differ from the global one, so only a working reset can turn
    // "off" back into "on".
    tvm->set_global_mode(QStringLiteral("on"));
    tvm->set_mode(QStringLiteral("off"));
    tvm->reset_to_global_mode();
    EXPECT_EQ(tvm->mode(), QStringLiteral("on"));
    tvm->set_global_mode(QStringLiteral("off"));
}

TEST_F(ToolMarker, ReleasingTheGizmoWritesTheOffsetAndSaves)
{
    tvm->set_mode(QStringLiteral("edit"));
    tvm->editor().gizmo()->set_position(0.001, 0.002, 0.003);
    tvm->editor().gizmo()->set_rotation(0, 0, 30);
    // The write is run to its end here with the same six numbers the gizmo was given. A task that
    // ends without a value counts as a failure.
    ASSERT_TRUE(run_task(tvm->editor().write_offset(ToolEditor::offset_from_gizmo(
                             {0.001, 0.002, 0.003, 0, 0, 30})))
                    .value.value_or(false));
    const PacketValue *stored = board.at(joint_id, int(PacketID::LINK_END_EFFECTOR_OFFSET));
    ASSERT_TRUE(stored);
    const auto v = stored->to_doubles();
    EXPECT_NEAR(v[0], 1, 1e-4);
    // For a turn about a single axis the rotation vector is the angle along that axis, so 30
    // degrees about z is stored as about 0.5236 in element 5.
    EXPECT_NEAR(v[5], 30 * RAD, 1e-5); // the board keeps a rotation vector
    EXPECT_TRUE(std::any_of(board.sent.begin(), board.sent.end(),
                            [](const auto &s) { return s.packet_id == int(PacketID::SAVE); }));
}

// A pointer straight onto the point of the gizmo's x axis `along` metres from its origin, from
// beside the axis, as the view's picker hands it over.
picking::PickEvent onto_gizmo_x(const scene3d::MoveableAxis &gizmo, float along)
{
    const QVector3D origin = gizmo.scenePosition();
    const QVector3D axis = gizmo.mapDirectionToScene(QVector3D(1, 0, 0)).normalized();
    // The cross product gives a direction square to the axis. It shrinks towards zero when the
    // axis is nearly parallel to z (below 0.1 is within about 6 degrees), so y is used instead to
    // keep normalize() meaningful.
    QVector3D side = QVector3D::crossProduct(axis, QVector3D(0, 0, 1));
    if (side.length() < 0.1f)
        side = QVector3D::crossProduct(axis, QVector3D(0, 1, 0));
    side.normalize();
    // The ray starts 5 units out to the side and looks straight back, so it meets the axis exactly
    // at `along`.
    return pointer_ray(origin + axis * along + side * 5, -side);
}

TEST_F(ToolMarker, OnlyAGizmoDragLetGoOverTheViewWritesTheOffset)
{
    board.put(joint_id, int(PacketID::LINK_END_EFFECTOR_OFFSET), PacketValue::floats({10, 20, 30, 0, 0, 0}));
    tvm->set_mode(QStringLiteral("edit"));
    // The drag may only begin once the board's offset has been applied. Otherwise the starting
    // point of 0.01 that later checks return to would not be settled.
    ASSERT_TRUE(run_until([&] { return std::abs(tvm->editor().gizmo()->pos()[0] - 0.01) < 1e-6; }, 5s));
    scene3d::MoveableAxis &gizmo = *tvm->editor().gizmo();
    scene3d::PickableHandle &x = *gizmo.handle(0, false);
    const auto offset_writes = [&] {
        return std::count_if(board.writes.begin(), board.writes.end(),
                             [](const auto &w) { return w.packet_id == int(PacketID::LINK_END_EFFECTOR_OFFSET); });
    };
    // Pressed on the x arrow and moved 40 mm of the scene along it (the jaw link's frame may
    // scale that); where the gizmo then is.
    const auto drag_out = [&] {
        // Each point is worked out from the gizmo's place at the time of the call, so a move made
        // after the gizmo has shifted is counted from its new place.
        x.on_touch_down(onto_gizmo_x(gizmo, 0.0f));
        x.on_touch_move(onto_gizmo_x(gizmo, 0.02f));
        x.on_touch_move(onto_gizmo_x(gizmo, 0.04f));
        // The gizmo starts at 0.01, so this asks for more than 30 mm of travel, not for an exact
        // distance.
        EXPECT_GT(gizmo.pos()[0], 0.04) << "the gizmo does not follow the pointer";
        return gizmo.pos()[0];
    };

    const struct {
        const char *name;
        std::function<void()> end;
    } ways[] = {
        // Escape, a grab the toolkit takes away and a release outside the view reach the gizmo
        // as a cancelled touch-up.
        {"cancelled", [&] { x.on_touch_up(cancelled_touch()); }},
        {"hidden, then let go",
         [&] {
             // Leaving edit mode in the middle of a drag has to end the grab. The move and release
             // that follow must then change nothing.
             tvm->set_mode(QStringLiteral("on"));
             EXPECT_FALSE(gizmo.grabbed()) << "a hidden gizmo stays grabbed";
             x.on_touch_move(onto_gizmo_x(gizmo, 0.08f));
             x.on_touch_up(onto_gizmo_x(gizmo, 0.08f));
             tvm->set_mode(QStringLiteral("edit"));
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        // Emptied for each way, so that the count below covers this drag alone.
        board.writes.clear();
        board.sent.clear();
        drag_out();
        way.end();
        // That something does not happen cannot be waited for, so the loop runs for a while to let
        // any wrongly started write reach the board.
        run_for(50ms);
        EXPECT_FALSE(gizmo.grabbed());
        EXPECT_EQ(offset_writes(), 0) << "a drag given up wrote the offset";
        // Gizmo, the editor's numbers and the board must all agree on the old 10 mm after a drag
        // that was given up.
        EXPECT_NEAR(gizmo.pos()[0], 0.01, 1e-6) << "the gizmo stayed where the drag left it";
        EXPECT_NEAR(tvm->editor().pos_rot[0], 0.01, 1e-6);
        EXPECT_NEAR(board.at(joint_id, int(PacketID::LINK_END_EFFECTOR_OFFSET))->to_doubles()[0], 10, 1e-4);
    }

    // Let go over the view: written and saved.
    board.writes.clear();
    // Taken before the release, as the place the written offset has to match: the gizmo's metres
    // times 1000 are the board's millimetres.
    const double dragged = drag_out();
    x.on_touch_up(onto_gizmo_x(gizmo, 0.04f));
    ASSERT_TRUE(run_until([&] { return offset_writes() == 1; }, 5s));
    EXPECT_NEAR(board.at(joint_id, int(PacketID::LINK_END_EFFECTOR_OFFSET))->to_doubles()[0], dragged * 1000, 0.01);
    // Waited for on its own, since seeing the offset write does not prove that the save has been
    // sent yet.
    ASSERT_TRUE(run_until([&] {
        return std::any_of(board.sent.begin(), board.sent.end(), [](const auto &s) { return s.packet_id == int(PacketID::SAVE); });
    }, 5s));
}

} // namespace
