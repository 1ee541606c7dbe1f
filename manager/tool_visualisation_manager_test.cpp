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

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <numbers>

using namespace std::chrono_literals;

namespace {

constexpr double RAD = std::numbers::pi / 180;

class ToolMarker : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(nullptr);
        ToolVisualisationManager::install(nullptr);
        arm = &make<ProductMorvic7>();
        tvm = dynamic_cast<ToolVisualisationManager *>(arm->tool_visualisation_manager.get());
        ASSERT_TRUE(tvm) << "the installed maker was not used";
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
    const auto tip = tool.tip()->scale3();
    EXPECT_NEAR(tip[0], 0.0416666, 1e-6);
    EXPECT_NEAR(tip[1], 0.0416666, 1e-6);
    EXPECT_NEAR(tip[2], 0.0166666, 1e-6);
    EXPECT_NEAR(tool.tip()->pos()[2], 0.0005, 1e-7);
}

TEST_F(ToolMarker, TheGizmoAnglesAreWrittenAsTheSameRotationInRollPitchYaw)
{
    for (const std::array<double, 3> rot : {std::array<double, 3>{10, 20, 30}, {-45, 5, 170}, {0, 0, 90}}) {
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
    tvm->refresh();
    ASSERT_TRUE(run_until([&] { return std::abs(tvm->tool().offset_base()->pos()[0] - 0.01) < 1e-6; }, 5s));
    EXPECT_NEAR(tvm->tool().offset_base()->pos()[2], 0.03, 1e-6);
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
    for (const Case &c : {Case{"edit", true, false, true}, Case{"on", true, true, false}, Case{"off", false, false, false},
                          Case{"edit", true, false, true}}) {
        SCOPED_TRACE(c.mode);
        tvm->set_mode(QString::fromLatin1(c.mode));
        EXPECT_EQ(tvm->tool().shown(), c.tool);
        EXPECT_EQ(tvm->tool().has_triad(), c.triad);
        EXPECT_EQ(tvm->editor().shown(), c.editor);
    }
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
    ASSERT_TRUE(run_task(tvm->editor().write_offset(ToolEditor::offset_from_gizmo(
                             {0.001, 0.002, 0.003, 0, 0, 30})))
                    .value.value_or(false));
    const PacketValue *stored = board.at(joint_id, int(PacketID::LINK_END_EFFECTOR_OFFSET));
    ASSERT_TRUE(stored);
    const auto v = stored->to_doubles();
    EXPECT_NEAR(v[0], 1, 1e-4);
    EXPECT_NEAR(v[5], 30 * RAD, 1e-5); // the board keeps a rotation vector
    EXPECT_TRUE(std::any_of(board.sent.begin(), board.sent.end(),
                            [](const auto &s) { return s.packet_id == int(PacketID::SAVE); }));
}

} // namespace
