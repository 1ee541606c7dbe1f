// Arm models on real arm classes over a recording connection: joints follow POSITION heartbeats,
// the jaw drives its end effector, the second line's link transforms, mechanical versions and link
// attachments change the model, the probe rebuilds, and removal leaves nothing on the product.
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/end_effectors.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/arms/vis_arm_probe.h"
#include "visualisation/control/controller_common.h"

#include "gui_test_app.h"
#include "product_class_test_fixture.h"

#include "HC_Core/enums/packets.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

int pid(PacketID p) { return int(p); }

// Bases are constructed in the order written, so GuiAppFirst is set up before ProductClassTest and
// outlives it.
struct VisArmTest : GuiAppFirst, ProductClassTest {
    void SetUp() override
    {
        ProductClassTest::SetUp();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(nullptr);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the product fixture is torn down while the arm models are still
        // installed.
        ProductClassTest::TearDown();
        vis_arms::uninstall_arm_models();
    }

    ProductArm &make(const char *class_name, std::optional<EndEffectors> end_effector = std::nullopt)
    {
        // The arm is made on the fixture's own link, which is why a packet given to link->deliver
        // in a test reaches it.
        ProductArm &arm = ProductClassTest::make(class_name, link.get());
        if (end_effector)
            arm.set_end_effector(end_effector);
        return arm;
    }
    // A cast to a reference throws std::bad_cast when the visualisation is of another type, so a
    // test stops here rather than going on with a null pointer.
    static VisArm &model(ProductArm &arm) { return dynamic_cast<VisArm &>(*arm.visualisation); }
    static double joint(ProductArm &arm, const char *name) { return model(arm).arm()->joint(name)->current_value(); }
    static int device_of(ProductArm &arm, const char *joint_name) { return arm.JOINT_TO_DEVICE_ID().at(joint_name); }
    // The object a joint places its child link with.
    static scene3d::Object3D *joint_child(ProductArm &arm, const char *name)
    {
        return model(arm).arm()->joint(name)->motion()->parent_object();
    }
    // The keys are a multiset, so two callbacks for the same device and packet count as two. The
    // removal test depends on that to tell the model's heartbeats from the product's own.
    static int count_keys(const std::multiset<HSProduct::Key> &keys, PacketID packet)
    {
        return int(std::count_if(keys.begin(), keys.end(), [packet](const auto &k) { return k.second == int(packet); }));
    }
    // Looks at direct children only; an end effector or attachment model hung on the link counts,
    // one deeper in the tree does not.
    static int models_on(scene3d::Object3D *link)
    {
        int n = 0;
        for (auto *child : link->children())
            n += qobject_cast<scene3d::UrdfModel *>(child) != nullptr;
        return n;
    }
};

TEST_F(VisArmTest, JointsFollowPositionsAndTheJawDrivesItsEndEffector)
{
    ProductArm &arm = make("ProductMorvic5", EndEffectors::MORVIC_GRIPPER);
    const int jaw = device_of(arm, "morvic_axis_a");
    const int elbow = device_of(arm, "morvic_axis_c");
    // The table's initial values are in place before any heartbeat.
    EXPECT_DOUBLE_EQ(joint(arm, "morvic_axis_c"), std::numbers::pi / 2);

    // The jaw reports millimetres and its sliding joint is in metres, so 25 becomes 0.025. The
    // elbow's value is already in radians and passes through unchanged.
    link->deliver(jaw, pid(PacketID::POSITION), PacketValue::floats({25.0f}));
    link->deliver(elbow, pid(PacketID::POSITION), PacketValue::floats({0.5f}));
    EXPECT_DOUBLE_EQ(joint(arm, "morvic_axis_a"), 0.025);
    EXPECT_DOUBLE_EQ(joint(arm, "morvic_axis_c"), 0.5);
    const auto *gripper = arm_tables::effector_entry_for(EndEffectors::MORVIC_GRIPPER);
    ASSERT_TRUE(model(arm).end_effector_model());
    // The effector's joint does not take the rod position itself: set_push_rod turns 0.025 into a
    // pair whose second value is the driven joint's.
    EXPECT_DOUBLE_EQ(model(arm).end_effector_model()->joint(gripper->driven_joint)->current_value(),
                     gripper->set_push_rod(0.025).second);

    // Short or non-finite values and unknown ids move nothing.
    for (const PacketValue &bad : {PacketValue::floats({}), PacketValue::floats({std::numeric_limits<float>::quiet_NaN()}),
                                   PacketValue::floats({std::numeric_limits<float>::infinity()}), PacketValue()})
        link->deliver(elbow, pid(PacketID::POSITION), bad);
    // Still the value of the last good heartbeat: none of the four bad ones reset the joint.
    EXPECT_DOUBLE_EQ(joint(arm, "morvic_axis_c"), 0.5);
    // The return value tells whether a joint was set: 0 for an unknown id or name, 1 for a known
    // name.
    EXPECT_EQ(model(arm).set_joint_from_device_id(99, 1.0), 0);
    EXPECT_EQ(model(arm).set_joint_from_name("no_such_joint", 1.0), 0);
    EXPECT_EQ(model(arm).set_joint_from_name("morvic_axis_b", 1.0), 1);
}

TEST_F(VisArmTest, AnEndEffectorChangeReplacesTheModelAndNoneShowsNone)
{
    ProductArm &arm = make("ProductMorvic5", EndEffectors::MORVIC_GRIPPER);
    scene3d::Object3D *jaws = model(arm).arm()->link("morvic_jaws_base_link");
    ASSERT_TRUE(jaws);
    // Sent before the change and not repeated after it, so the new effector can only get its 0.012
    // from where the jaw joint already stands.
    link->deliver(device_of(arm, "morvic_axis_a"), pid(PacketID::POSITION), PacketValue::floats({12.0f}));
    arm.set_end_effector(EndEffectors::MORVIC_PARALLEL_V10);
    EXPECT_EQ(models_on(jaws), 1);
    const auto *parallel = arm_tables::effector_entry_for(EndEffectors::MORVIC_PARALLEL_V10);
    // The new jaw opens as far as the jaw joint stands.
    EXPECT_DOUBLE_EQ(model(arm).end_effector_model()->joint(parallel->driven_joint)->current_value(),
                     parallel->set_push_rod(0.012).second);
    arm.set_end_effector(EndEffectors::ZEZUZOVI_FINGERS);
    // An effector for which the arm shows no model must still take the previous one off the link.
    EXPECT_EQ(models_on(jaws), 0);
    EXPECT_EQ(model(arm).end_effector_model(), nullptr);
    arm.set_end_effector(EndEffectors::MORVIC_CUTTER);
    arm.set_end_effector(std::nullopt);
    EXPECT_EQ(models_on(jaws), 0);
}

TEST_F(VisArmTest, AnOldMechanicalVersionTurnsTheWristEndOnceAndStopsBeingPolled)
{
    ProductArm &arm = make("ProductMorvic5");
    std::vector<int> ids = arm.joint_device_ids();
    // Sorted so that ids[1] is the second-lowest device id, whatever order the arm lists its
    // joints in.
    std::sort(ids.begin(), ids.end());
    const int second = ids[1];
    EXPECT_EQ(count_keys(arm.heartbeat_callback_keys(), PacketID::MECHANICAL_VERSION), 1);
    scene3d::Object3D *end = joint_child(arm, "morvic_1023_1_end_joint");

    // Two numbers are too few for a version. The wrist stays as it is and the poll stays
    // registered, so a later full answer can still arrive.
    link->deliver(second, pid(PacketID::MECHANICAL_VERSION), PacketValue::ints({0, 0}));
    EXPECT_EQ(end->rot(), (scene3d::Angles{0, 0, 0}));
    EXPECT_EQ(count_keys(arm.heartbeat_callback_keys(), PacketID::MECHANICAL_VERSION), 1);

    // 0.0.6 counts as old: the wrist end, drawn here at 0 degrees, goes to -90 about Z, and the
    // answered poll is taken off.
    link->deliver(second, pid(PacketID::MECHANICAL_VERSION), PacketValue::ints({0, 0, 6}));
    EXPECT_NEAR(end->rot()[2], -90, 1e-9);
    EXPECT_EQ(count_keys(arm.heartbeat_callback_keys(), PacketID::MECHANICAL_VERSION), 0);

    // A current version leaves the seven-function arm's wrist end as drawn.
    ProductArm &seven = make("ProductMorvic7");
    std::vector<int> seven_ids = seven.joint_device_ids();
    std::sort(seven_ids.begin(), seven_ids.end());
    scene3d::Object3D *seven_end = joint_child(seven, "morvic_1023_1_end_joint");
    const auto drawn = seven_end->rot();
    link->deliver(seven_ids[1], pid(PacketID::MECHANICAL_VERSION), PacketValue::ints({0, 1, 10}));
    EXPECT_EQ(seven_end->rot(), drawn);
    // The same quarter turn back as above, but morvic_7 draws this joint at +90 degrees, so it
    // ends at 0. It must work even though a current version was delivered first.
    link->deliver(seven_ids[1], pid(PacketID::MECHANICAL_VERSION), PacketValue::ints({0, 0, 6}));
    EXPECT_EQ(seven_end->rot(), (scene3d::Angles{0, 0, 0}));
}

TEST_F(VisArmTest, ALinkTransformPlacesItsLinkOnce)
{
    ProductArm &arm = make("ProductMorvic7");
    // Three offsets in millimetres, then a rotation vector in radians.
    const std::vector<float> data{10, -20, 30, 0.3f, -0.5f, 0.7f};
    link->deliver(3, pid(PacketID::LINK_TRANSFORM), PacketValue::floats(data));
    scene3d::Object3D *c = joint_child(arm, "morvic_c_base_joint");
    const auto at = c->pos();
    EXPECT_NEAR(at[0], 0.010, 1e-6);
    EXPECT_NEAR(at[1], -0.020, 1e-6);
    EXPECT_NEAR(at[2], 0.030, 1e-6);
    // The vector's length is the angle and its direction the axis: here the square root of 0.09 +
    // 0.25 + 0.49, about 0.91 rad.
    const Eigen::Vector3d v(data[3], data[4], data[5]);
    const Eigen::Quaterniond expected(Eigen::AngleAxisd(v.norm(), v.normalized()));
    const QQuaternion shown = c->rotation();
    const double dot = expected.w() * shown.scalar() + expected.x() * shown.x() + expected.y() * shown.y() +
                       expected.z() * shown.z();
    // A quaternion and its negative are the same rotation, so the dot product may be 1 or -1.
    EXPECT_NEAR(std::abs(dot), 1.0, 1e-5);
    EXPECT_EQ(model(arm).received_link_parameters().count(3), 1u);
    // Device 3 has answered and its callback is gone; the other joints are still waiting for
    // theirs.
    EXPECT_EQ(count_keys(arm.heartbeat_callback_keys(), PacketID::LINK_TRANSFORM), int(arm.joint_device_ids().size()) - 1);
    // Only the first transform counts.
    link->deliver(3, pid(PacketID::LINK_TRANSFORM), PacketValue::floats({0, 0, 0, 0, 0, 0}));
    EXPECT_NEAR(c->pos()[0], 0.010, 1e-6);
}

TEST_F(VisArmTest, ALinkAttachmentIsReplacedNeverAdded)
{
    ProductArm &arm = make("ProductMorvic7");
    Device *board = arm.joints_list()[1];
    // Both values are written straight to the board's properties below, without a packet, so this
    // covers the model's bindings rather than its heartbeats.
    auto *attachment = dynamic_cast<Observable<FloatValues> *>(board->property("link_attachment_0"));
    auto *version = dynamic_cast<Observable<IntValues> *>(board->property("mechanical_version"));
    ASSERT_TRUE(attachment && version);
    scene3d::Object3D *end = model(arm).arm()->link("morvic_1023_1_end_link");
    *version = IntValues{0, 0, 9};
    EXPECT_EQ(models_on(end), 0);
    // Switching to another number and back catches both a model left behind and one that fails to
    // return.
    for (float number : {1070.f, 1069.f, 1070.f}) {
        *attachment = FloatValues{number, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(models_on(end), 1) << number;
    }
    *version = IntValues{0, 1, 10};
    // A version change while an attachment is fitted must also end with exactly one model.
    EXPECT_EQ(models_on(end), 1);
    *attachment = FloatValues{0, 0, 0, 0, 0, 0, 0};
    // The first value is the attachment's number, and 0 means none is fitted.
    EXPECT_EQ(models_on(end), 0);
    EXPECT_EQ(model(arm).attachment_model(), nullptr);
}

TEST_F(VisArmTest, RemovalTakesOffEverythingTheModelPutOnTheProduct)
{
    ProductArm &arm = make("ProductMorvic7", EndEffectors::MORVIC_GRIPPER);
    const int joints = int(arm.joint_device_ids().size());
    // The product's own position heartbeats plus the model's.
    EXPECT_EQ(count_keys(arm.heartbeat_callback_keys(), PacketID::POSITION), 2 * joints);
    Device *board = arm.joints_list()[1];
    // Taken while the model is still bound, so that one binding fewer after removal proves the
    // model let go of its own and left the others.
    const size_t bound = board->property("mechanical_version")->bound_count();
    arm.visualisation->remove();
    EXPECT_EQ(count_keys(arm.heartbeat_callback_keys(), PacketID::POSITION), joints);
    for (PacketID p : {PacketID::LINK_TRANSFORM, PacketID::MECHANICAL_VERSION}) {
        EXPECT_EQ(count_keys(arm.heartbeat_callback_keys(), p), 0);
        // Permanent callbacks are kept in a separate set, so both sets have to be empty of the
        // model's packets.
        EXPECT_EQ(count_keys(arm.permanent_callback_keys(), p), 0);
    }
    EXPECT_EQ(board->property("mechanical_version")->bound_count(), bound - 1);
    // Packets after removal reach nothing.
    link->deliver(1, pid(PacketID::POSITION), PacketValue::floats({5.0f}));
    arm.remove_self();
    // Only now do the product's own registrations go as well; removing the model alone had to
    // leave them.
    EXPECT_EQ(link->registrations(), 0u);
}

TEST_F(VisArmTest, TheProbeRebuildsFromItsOffsetLengthAndDiameter)
{
    ProductArm &arm = make("ProductVelto5Probe");
    auto &probe_model = dynamic_cast<VisArmProbe &>(*arm.visualisation);
    Probe *probe = probe_model.probe();
    ASSERT_TRUE(probe);
    EXPECT_FALSE(Probe::hidden(probe->stub()));
    EXPECT_FALSE(Probe::hidden(probe->tip()));
    EXPECT_DOUBLE_EQ(probe->probe_cylinder()->scale3()[2], 63.5);
    // 25.4 is ignored because it truncates to the current 25; the others are not positive whole
    // numbers.
    for (double ignored : {0.0, -3.0, 25.4, std::numeric_limits<double>::quiet_NaN()})
        probe_model.set_probe_offset(ignored);
    EXPECT_EQ(probe_model.probe_offset(), 25);

    // The rows agree on how the parts share the length: a stub takes 24, so 30 leaves a cylinder
    // of 6, and a tip takes 12.5 more, so 100 leaves 63.5. An offset of 24 is used up by the stub,
    // while 25 needs the offset cylinder.
    struct Case {
        double o, l, d;
        bool stub, tip, offset, cylinder;
        double cylinder_z, cylinder_xy;
    } const cases[] = {
        {25, 100, 25, true, true, true, true, 63.5, 20},
        {24, 100, 25, true, true, false, true, 63.5, 20},
        {10, 100, 25, false, false, true, true, 100, 25},
        {25, 30, 25, true, false, true, true, 6, 25},
        {25, 100, 0, true, false, true, false, 0, 0},
    };
    for (const auto &c : cases) {
        // Called on the probe directly, since the arm's setters would refuse the last row's
        // diameter of 0.
        probe->rebuild(c.o, c.l, c.d);
        EXPECT_EQ(!Probe::hidden(probe->stub()), c.stub) << c.o << "/" << c.l << "/" << c.d;
        EXPECT_EQ(!Probe::hidden(probe->tip()), c.tip) << c.o << "/" << c.l << "/" << c.d;
        EXPECT_EQ(!Probe::hidden(probe->offset_cylinder()), c.offset) << c.o << "/" << c.l << "/" << c.d;
        EXPECT_EQ(!Probe::hidden(probe->probe_cylinder()), c.cylinder) << c.o << "/" << c.l << "/" << c.d;
        // A hidden cylinder's scale is not compared, so the zeros in the last row are never read.
        if (c.cylinder) {
            EXPECT_DOUBLE_EQ(probe->probe_cylinder()->scale3()[2], c.cylinder_z);
            EXPECT_DOUBLE_EQ(probe->probe_cylinder()->scale3()[0], c.cylinder_xy);
        }
    }
}

TEST_F(VisArmTest, EveryArmClassGetsItsModelWithEveryJointDriven)
{
    // Walks the table itself, so an arm class added there is covered without touching this test.
    for (const auto &[product, entry] : arm_tables::ARM_TABLE()) {
        // The temporary string behind c_str() lives until make returns, so the name must not be
        // kept beyond the call.
        ProductArm &arm = make(product.toStdString().c_str());
        auto *vis = dynamic_cast<VisArm *>(arm.visualisation.get());
        ASSERT_TRUE(vis) << product.toStdString();
        EXPECT_EQ(vis->arm_controller()->joint_controllers().size(), entry.joints.size()) << product.toStdString();
        // One attachment point for each joint device, not for each joint of the model; the two
        // numbers are checked separately.
        EXPECT_EQ(vis->attachment_points().size(), arm.joint_device_ids().size()) << product.toStdString();
        for (auto *point : vis->attachment_points())
            EXPECT_TRUE(point->parent_object()) << product.toStdString();
    }
}

} // namespace
