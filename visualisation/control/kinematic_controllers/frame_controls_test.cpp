// The frame controls on real arms whose models are built unseen: the gizmo is dragged through its
// own handles with pointer rays, the end-effector pose arrives as KM_END_POS, and the demands are
// what the arm model's frame callbacks receive.
#include "visualisation/control/kinematic_controllers/globalframe.h"
#include "visualisation/control/kinematic_controllers/localframe.h"
#include "visualisation/control/kinematic_controllers/workframe.h"

#include "HC_Core/enums/packets.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/scene3d/moveable_axis.h"

#include "arm_product_fixture.h"
#include "pick_events.h"
#include "qt_test_support.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using Six = BaseKinematicController::Six;
constexpr int KM_END_POS = int(PacketID::KM_END_POS);
constexpr double RAD = std::numbers::pi / 180;

class FrameControls : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(nullptr);
    }
    void TearDown() override
    {
        ArmProductTest::TearDown();
        vis_arms::uninstall_arm_models();
    }
    // The arm's model with every frame callback recording what it gets.
    template <typename T>
    VisArm &arm_model()
    {
        ProductArm &arm = make<T>();
        auto &model = dynamic_cast<VisArm &>(*arm.visualisation);
        model.set_global_ik_control_command_callback([this](ProductArm &, const Six &d) { global.push_back(d); });
        model.set_local_ik_control_command_callback([this](ProductArm &, const Six &d) { local.push_back(d); });
        model.set_work_ik_control_command_callback([this](ProductArm &, const Six &d) { work.push_back(d); });
        return model;
    }
    // KM_END_POS: x, y, z mm, yaw, pitch, roll rad.
    static void report(BaseKinematicController &c, std::initializer_list<float> values)
    {
        c.feedback_callback(*c.product.get_base_device_id(), KM_END_POS, PacketValue::floats(values));
    }
    // A ray onto a point of the gizmo's own frame, along the gizmo's `across` axis.
    static picking::PickEvent at(scene3d::MoveableAxis &g, QVector3D local, QVector3D across)
    {
        const QVector3D p = g.mapPositionToScene(local);
        const QVector3D d = g.mapDirectionToScene(across).normalized();
        return pointer_ray(p + 5 * d, -d);
    }
    // Slides the gizmo along one axis by `distance` (metres) and keeps holding it.
    static void slide(scene3d::MoveableAxis &g, int axis, double distance)
    {
        QVector3D unit(0, 0, 0), across(0, 0, 0);
        unit[axis] = 1;
        across[(axis + 2) % 3] = 1;
        const auto press = at(g, unit * 0.05f, across);
        const auto moved = at(g, unit * float(0.05 + distance), across);
        g.handle(axis, false)->down(press);
        g.handle(axis, false)->move(moved);
    }
    // Turns the gizmo about one of its axes by `degrees` and keeps holding it.
    static void turn(scene3d::MoveableAxis &g, int axis, double degrees)
    {
        QVector3D unit(0, 0, 0), a(0, 0, 0), b(0, 0, 0);
        unit[axis] = 1;
        a[(axis + 1) % 3] = 1;
        b[(axis + 2) % 3] = 1;
        const float r = 0.08f, c = float(std::cos(degrees * RAD)), s = float(std::sin(degrees * RAD));
        const auto press = at(g, a * r, unit);
        const auto moved = at(g, (a * c + b * s) * r, unit);
        g.handle(axis, true)->down(press);
        g.handle(axis, true)->move(moved);
    }
    static void let_go(scene3d::MoveableAxis &g)
    {
        for (int axis = 0; axis < 3; ++axis)
            for (bool t : {false, true})
                if (auto *h = g.handle(axis, t))
                    h->up(picking::PickEvent{});
    }
    static void expect_demand(const Six &got, const Six &want)
    {
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-3) << "slot " << i;
    }

    std::vector<Six> global, local, work;
};

TEST_F(FrameControls, DemandsOfTheGlobalAndLocalFrames)
{
    struct Case {
        const char *name;
        bool local_frame;
        int axis;
        bool rotation;
        double amount;
        Six demand;
    };
    const Case cases[] = {
        {"0.05 m along y", false, 1, false, 0.05, {0, 0.5, 0, 0, 0, 0}},
        {"0.2 m along y", false, 1, false, 0.2, {0, 1, 0, 0, 0, 0}},
        {"0.03 m along x", false, 0, false, 0.03, {0.3, 0, 0, 0, 0, 0}},
        {"60 degrees about x, limited to 45", false, 0, true, 60, {0, 0, 0, 0, 0, 1}},
        {"0.001 m latches nothing", false, 1, false, 0.001, {0, 0, 0, 0, 0, 0}},
        {"20 degrees about the local z", true, 2, true, 20, {0, 0, 0, 20.0 / 45, 0, 0}},
        {"0.05 m along the local z", true, 2, false, 0.05, {0, 0, 0.5, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VisArm &model = arm_model<ProductMorvic7>();
        BaseKinematicController &frame = c.local_frame
                                             ? static_cast<BaseKinematicController &>(model.arm_controller()->local_frame())
                                             : model.arm_controller()->global_frame();
        frame.toggle_arrows(true);
        ASSERT_TRUE(frame.arrows_shown());
        report(frame, {300, 0, 400, 0, 0, 0});
        if (c.rotation)
            turn(frame.arrows(), c.axis, c.amount);
        else
            slide(frame.arrows(), c.axis, c.amount);
        ASSERT_TRUE(frame.grabbed());
        auto &got = c.local_frame ? local : global;
        got.clear();
        report(frame, {300, 0, 400, 0, 0, 0});
        ASSERT_FALSE(got.empty());
        expect_demand(got.back(), c.demand);
        if (c.rotation && !c.local_frame)
            EXPECT_NEAR(std::abs(frame.arrows().rot()[size_t(c.axis)]), 45, 1e-3) << "the gizmo is turned back";
        // Letting go stops the arm with exactly one demand of six zeros.
        got.clear();
        let_go(frame.arrows());
        ASSERT_EQ(got.size(), 1u);
        expect_demand(got[0], {});
        EXPECT_FALSE(frame.axis);
        for (auto &p : products)
            p->remove_self();
        products.clear();
        global.clear();
        local.clear();
    }
}

TEST_F(FrameControls, AnInvertedFirstLineArmReportsYAndZTheOtherWay)
{
    VisArm &model = arm_model<ProductVelto5>();
    model.product.inverted = true;
    GlobalFrame &frame = model.arm_controller()->global_frame();
    frame.toggle_arrows(true);
    report(frame, {100, 50, 30, 0, 0, 0});
    EXPECT_NEAR(frame.arrows().pos()[0], 0.1, 1e-6);
    EXPECT_NEAR(frame.arrows().pos()[1], -0.05, 1e-6);
    EXPECT_NEAR(frame.arrows().pos()[2], -0.03, 1e-6);
    // Neither the local nor the work frame drives a first-line arm.
    LocalFrame &local_frame = model.arm_controller()->local_frame();
    local_frame.toggle_arrows(true);
    EXPECT_FALSE(local_frame.arrows_shown());
    WorkFrame work_frame(model.get_attachment_object(), model.product, &model, nullptr);
    work_frame.toggle_arrows(true);
    EXPECT_FALSE(work_frame.arrows_shown());
}

TEST_F(FrameControls, NoDemandOutlivesTheHandOnTheGizmo)
{
    VisArm &model = arm_model<ProductMorvic7>();
    GlobalFrame &frame = model.arm_controller()->global_frame();
    frame.toggle_arrows(true);
    // A drag before the first pose report asks the arm to stay.
    slide(frame.arrows(), 1, 0.05);
    ASSERT_FALSE(global.empty());
    for (const Six &d : global)
        expect_demand(d, {});
    let_go(frame.arrows());
    // Short or not finite reports are no pose.
    report(frame, {300, 0, 400});
    report(frame, {300, NAN, 400, 0, 0, 0});
    EXPECT_FALSE(frame.feedback);
    report(frame, {300, 0, 400, 0, 0, 0});
    ASSERT_TRUE(frame.feedback);

    // Switched off while held: the stop goes first.
    slide(frame.arrows(), 1, 0.05);
    report(frame, {300, 0, 400, 0, 0, 0});
    global.clear();
    frame.toggle_arrows(false);
    ASSERT_EQ(global.size(), 1u);
    expect_demand(global[0], {});

    // The arm going while its gizmo is held stops it too.
    frame.toggle_arrows(true);
    report(frame, {300, 0, 400, 0, 0, 0});
    slide(frame.arrows(), 0, 0.05);
    report(frame, {300, 0, 400, 0, 0, 0});
    ASSERT_NEAR(global.back()[0], 0.5, 1e-3);
    global.clear();
    model.product.remove_self();
    ASSERT_FALSE(global.empty());
    expect_demand(global.back(), {});
}

// A held gizmo's demand is refreshed only by the arm's pose reports: when they stop for three
// report periods its demand goes to zero, and demands come again with the next report.
TEST_F(FrameControls, AHeldGizmoWhosePoseReportsStopZeroesItsDemandUntilTheyResume)
{
    using namespace std::chrono_literals;
    enum class Which { Global, Local, Work };
    for (const Which which : {Which::Global, Which::Local, Which::Work}) {
        SCOPED_TRACE(which == Which::Global ? "global" : which == Which::Local ? "local" : "work");
        VisArm &model = arm_model<ProductMorvic7>();
        std::unique_ptr<WorkFrame> work_frame;
        BaseKinematicController *frame = nullptr;
        std::vector<Six> *got = nullptr;
        switch (which) {
        case Which::Global:
            frame = &model.arm_controller()->global_frame();
            got = &global;
            break;
        case Which::Local:
            frame = &model.arm_controller()->local_frame();
            got = &local;
            break;
        case Which::Work:
            work_frame = std::make_unique<WorkFrame>(model.get_attachment_object(), model.product, &model, nullptr);
            frame = work_frame.get();
            got = &work;
            break;
        }
        frame->toggle_arrows(true);
        report(*frame, {300, 0, 400, 0, 0, 0});
        slide(frame->arrows(), 1, 0.05);
        for (int i = 0; i < 3; ++i) {
            run_for(100ms);
            report(*frame, {300, 0, 400, 0, 0, 0});
        }
        ASSERT_FALSE(got->empty());
        ASSERT_NEAR(got->back()[1], 0.5, 1e-3) << "the held gizmo drives";
        // The reports stop: the demand stays until three periods have passed, then goes to zero.
        got->clear();
        run_for(BaseKinematicController::REPORT_SILENCE / 3);
        EXPECT_TRUE(got->empty()) << "stopped before the reports were overdue";
        EXPECT_TRUE(run_until([&] { return !got->empty(); }, 2s)) << "the demand stayed latched without reports";
        ASSERT_EQ(got->size(), 1u);
        expect_demand(got->back(), {});
        // Still held, still silent: nothing more.
        run_for(BaseKinematicController::REPORT_SILENCE * 2);
        EXPECT_EQ(got->size(), 1u);
        // Reports resume: so does the demand.
        report(*frame, {300, 0, 400, 0, 0, 0});
        ASSERT_EQ(got->size(), 2u);
        EXPECT_NEAR(got->back()[1], 0.5, 1e-3);
        got->clear();
        let_go(frame->arrows());
        ASSERT_EQ(got->size(), 1u);
        expect_demand(got->back(), {});
        // Let go, the silence changes nothing.
        run_for(BaseKinematicController::REPORT_SILENCE * 2);
        EXPECT_EQ(got->size(), 1u);
        work_frame.reset();
        for (auto &p : products)
            p->remove_self();
        products.clear();
        global.clear();
        local.clear();
        work.clear();
    }
}

TEST_F(FrameControls, TheWorkFrameMeasuresInItsOwnFrame)
{
    VisArm &model = arm_model<ProductMorvic7>();
    WorkFrame frame(model.get_attachment_object(), model.product, &model, nullptr);
    frame.set_pose({0, 0, 0, 0, 0, 90}); // turned 90 degrees about z
    frame.toggle_arrows(true);
    ASSERT_TRUE(frame.arrows_shown());
    report(frame, {0, 0, 0, 0, 0, 0});
    slide(frame.arrows(), 0, 0.05);
    // The end effector moved 0.02 m along the work frame's x, the world's y.
    report(frame, {0, 20, 0, 0, 0, 0});
    ASSERT_FALSE(work.empty());
    expect_demand(work.back(), {0.3, 0, 0, 0, 0, 0});
    let_go(frame.arrows());
}

TEST(LocalFrameMaths, TheDisplacementIsTurnedBackByTheOriginsRotation)
{
    const Six origin{0.5, -0.2, 0.1, 30, 20, 10};
    const Six position{1, 2, 3, 0, 0, 0};
    const Six got = LocalFrame::displacement_in_frame(position, origin);
    const Eigen::Matrix3d r = (Eigen::AngleAxisd(10 * RAD, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(20 * RAD, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(30 * RAD, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    const Eigen::Vector3d want = r.inverse() * Eigen::Vector3d(0.5, 2.2, 2.9);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[size_t(i)], want[i], 1e-9);
    EXPECT_EQ(got[3], 0);
}

} // namespace
