// Joint arrows and telemetry rings of arm models on real arm classes: the kind and directions of
// each joint's arrows, what a press, release, cancelled grab or removal tells the arm, the arrows'
// intensity, and the rings' ranges, percentages and heartbeats.
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/control/joint_arrows.h"
#include "visualisation/picking/object_library.h"
#include "visualisation/scene3d/progress_ring.h"

#include "gui_test_app.h"
#include "product_class_test_fixture.h"

#include "HC_Core/enums/packets.h"
#include "products/base_products.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

int pid(PacketID p) { return int(p); }

// One control command as the model sent it out. The defaulted comparison lets a whole list be
// checked at once, order and count included.
struct Command {
    int device_id;
    double direction;
    bool operator==(const Command &) const = default;
};

// Bases are constructed in the order written, so GuiAppFirst is there before anything of
// ProductClassTest. Each test gets a fresh fixture and so starts with an empty command list.
struct JointControlsTest : GuiAppFirst, ProductClassTest {
    void SetUp() override
    {
        ProductClassTest::SetUp();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(nullptr);
        link->is_connected = true;
    }
    void TearDown() override
    {
        // Goes in the reverse order of SetUp, so the products' fixture is torn down while the arm
        // models are still installed.
        ProductClassTest::TearDown();
        vis_arms::uninstall_arm_models();
    }

    // Makes an arm on the fixture's link with the given end effector, or none. The recording
    // callback is put on last, so commands holds nothing sent during the setup; arms made in one
    // test all write to the same list.
    ProductArm &make(const char *class_name, std::optional<EndEffectors> end_effector = std::nullopt)
    {
        ProductArm &arm = ProductClassTest::make(class_name, link.get());
        arm.set_end_effector(end_effector);
        model(arm).set_control_command_callback([this](ProductArm &, int id, double d) { commands.push_back({id, d}); });
        return arm;
    }
    static VisArm &model(ProductArm &arm) { return dynamic_cast<VisArm &>(*arm.visualisation); }
    static JointController &joint(ProductArm &arm, const char *name)
    {
        return *model(arm).arm_controller()->joint_controller(name);
    }
    // Counts the registrations for this packet whatever the device, so the result can be held
    // against the number of boards.
    static int count_keys(ProductArm &arm, PacketID packet)
    {
        const auto keys = arm.heartbeat_callback_keys();
        return int(std::count_if(keys.begin(), keys.end(), [packet](const auto &k) { return k.second == int(packet); }));
    }

    ObjectLibrary library;
    std::vector<Command> commands;
};

picking::PickEvent press(Qt::MouseButton button = Qt::LeftButton)
{
    picking::PickEvent e;
    e.button = button;
    return e;
}

TEST_F(JointControlsTest, EachJointShowsArrowsOfItsKindWithTheirDirections)
{
    ProductArm &morvic = make("ProductMorvic5", EndEffectors::MORVIC_GRIPPER);
    ProductArm &cutter = make("ProductVelto5", EndEffectors::VELTO_CUTTER);
    ProductArm &bare = make("ProductMorvic3");
    for (ProductArm *arm : {&morvic, &cutter, &bare})
        model(*arm).show_joint_arrows();
    EXPECT_TRUE(VisArm::control_arrows_active);

    // first and second are the directions of the halves in index order. They are always opposite
    // where there are arrows: the jaw begins with 1, while the revolute and prismatic arrows begin
    // with -1.
    struct Case {
        ProductArm *arm;
        const char *joint;
        const char *kind; // nullptr: no arrows
        double first, second;
    } const cases[] = {
        {&morvic, "morvic_axis_a", "JawArrows", 1, -1},
        {&morvic, "morvic_axis_c", "RevoluteArrows", -1, 1},
        {&cutter, "velto_axis_a", "PrismaticArrows", -1, 1},
        {&cutter, "velto_axis_d", "RevoluteArrows", -1, 1},
        // A jaw joint without an end effector has nothing to show.
        {&bare, "morvic_axis_a", nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        JointController &j = joint(*c.arm, c.joint);
        if (!c.kind) {
            EXPECT_EQ(j.arrows(), nullptr) << c.joint;
            continue;
        }
        ASSERT_TRUE(j.arrows()) << c.joint;
        EXPECT_STREQ(j.arrows()->metaObject()->className(), c.kind);
        ASSERT_EQ(j.arrow_widgets().size(), 2u);
        EXPECT_EQ(j.arrow_widgets()[0]->direction, c.first) << c.joint;
        EXPECT_EQ(j.arrow_widgets()[1]->direction, c.second) << c.joint;
        // Each half answers to its own id in the view's library.
        EXPECT_EQ(library.handler(picking::pick_id_of(j.arrows()->half(1))), j.arrow_widgets()[1].get());
        EXPECT_EQ(j.arrows()->parent_object(), model(*c.arm).arm()->link(j.joint->parent));
    }

    const size_t registered = library.size();
    model(morvic).remove_joint_arrows();
    // The flag belongs to the class and not to one arm: it goes false here although the other two
    // arms were not asked to remove their arrows.
    EXPECT_FALSE(VisArm::control_arrows_active);
    EXPECT_EQ(joint(morvic, "morvic_axis_c").arrows(), nullptr);
    EXPECT_LT(library.size(), registered);
}

TEST_F(JointControlsTest, PressAndReleaseCommandTheJointAndSetTheIntensity)
{
    ProductArm &arm = make("ProductMorvic5", EndEffectors::MORVIC_GRIPPER);
    model(arm).show_joint_arrows();
    const int jaw = arm.JOINT_TO_DEVICE_ID().at("morvic_axis_a");
    JointController &j = joint(arm, "morvic_axis_a");
    // Half 1 of a jaw is the -1 direction, which is why the expected commands below carry -1.
    ArrowWidget &close = *j.arrow_widgets()[1];
    ArrowObject &arrows = *j.arrows();
    EXPECT_DOUBLE_EQ(arrows.intensity(), ArrowWidget::IDLE);

    // The steps run on one widget, and each depends on the state the earlier ones left. Hovering
    // off while held keeps HELD but is remembered: the next release ends in IDLE, whereas a
    // release with the pointer still over the arrow ends in HOVERED.
    struct Step {
        const char *what;
        std::function<void()> act;
        double intensity;
    } const steps[] = {
        {"hover on", [&] { close.on_hover_on(press()); }, ArrowWidget::HOVERED},
        {"right button", [&] { close.on_touch_down(press(Qt::RightButton)); }, ArrowWidget::HOVERED},
        {"press", [&] { close.on_touch_down(press()); }, ArrowWidget::HELD},
        {"hover off while held", [&] { close.on_hover_off(); }, ArrowWidget::HELD},
        {"release elsewhere", [&] { close.on_touch_up(press()); }, ArrowWidget::IDLE},
        {"hover on", [&] { close.on_hover_on(press()); }, ArrowWidget::HOVERED},
        {"touch", [&] { close.on_touch_down(press(Qt::NoButton)); }, ArrowWidget::HELD},
        {"release over it", [&] { close.on_touch_up(press()); }, ArrowWidget::HOVERED},
    };
    for (const auto &s : steps) {
        s.act();
        EXPECT_DOUBLE_EQ(arrows.intensity(), s.intensity) << s.what;
    }
    // Two presses and two releases give four commands; the right button and the hover steps send
    // none. A touch arrives with Qt::NoButton and counts as a press.
    EXPECT_EQ(commands, (std::vector<Command>{{jaw, -1}, {jaw, 0}, {jaw, -1}, {jaw, 0}}));
}

TEST_F(JointControlsTest, AnArrowThatGoesWhileHeldStopsItsJoint)
{
    ProductArm &arm = make("ProductMorvic5", EndEffectors::MORVIC_GRIPPER);
    const int elbow = arm.JOINT_TO_DEVICE_ID().at("morvic_axis_c");
    // Shows the arrows before each press, since some of the cases take them away, and leaves the
    // chosen half held down.
    const auto held = [&](const char *name, int half) {
        model(arm).show_joint_arrows();
        joint(arm, name).arrow_widgets()[size_t(half)]->on_touch_down(press());
    };

    held("morvic_axis_c", 1);
    picking::PickEvent cancelled = press();
    // A cancelled grab must still send the 0, otherwise the last command for the joint would
    // remain a movement with nobody holding the arrow.
    cancelled.cancelled = true;
    joint(arm, "morvic_axis_c").arrow_widgets()[1]->on_touch_up(cancelled);
    EXPECT_EQ(commands, (std::vector<Command>{{elbow, 1}, {elbow, 0}}));

    commands.clear();
    held("morvic_axis_c", 0);
    // No release event comes in this case: the removal itself has to send the 0.
    model(arm).remove_joint_arrows();
    EXPECT_EQ(commands, (std::vector<Command>{{elbow, -1}, {elbow, 0}}));

    // Changing the end effector rebuilds the jaw's arrows: a held one stops first.
    commands.clear();
    const int jaw = arm.JOINT_TO_DEVICE_ID().at("morvic_axis_a");
    held("morvic_axis_a", 0);
    arm.set_end_effector(EndEffectors::MORVIC_FINGERS_V10);
    EXPECT_EQ(commands, (std::vector<Command>{{jaw, 1}, {jaw, 0}}));
    EXPECT_TRUE(joint(arm, "morvic_axis_a").arrows());

    commands.clear();
    held("morvic_axis_c", 1);
    arm.remove_self();
    EXPECT_EQ(commands, (std::vector<Command>{{elbow, 1}, {elbow, 0}}));
}

TEST_F(JointControlsTest, TouchingAModelSelectsItsProductAndRemovalGivesEveryIdBack)
{
    ProductArm &first = make("ProductMorvic5", EndEffectors::MORVIC_GRIPPER);
    ProductArm &second = make("ProductVelto5", EndEffectors::VELTO_PINCER_JAW);
    // Copied out while the model exists, as the id is still looked up after the arm is removed.
    const int id = model(second).color_id();
    ASSERT_NE(id, picking::NO_PICK_ID);
    EXPECT_EQ(picking::own_pick_id(model(second).arm()), id);
    SelectedDeviceManager::instance->set_selected_device(&first);
    ASSERT_TRUE(library.handler(id));
    library.handler(id)->on_touch_down(press());
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), &second);

    const size_t before = library.size();
    model(second).show_joint_arrows();
    EXPECT_GT(library.size(), before);
    second.remove_self();
    EXPECT_FALSE(library.contains(id));
    // The removal gives back the arrows' ids and the model's own: if the library held 10 entries
    // before the arrows were shown, 9 remain.
    EXPECT_EQ(library.size(), before - 1);
    // The selection does not stay on a removed arm.
    EXPECT_NE(SelectedDeviceManager::instance->selected(), &second);
}

TEST_F(JointControlsTest, StopArmSendsZeroForEveryJoint)
{
    ProductArm &arm = make("ProductVelto3", EndEffectors::VELTO_PINCER_JAW);
    model(arm).arm_controller()->stop_arm();
    // Checked first, since the loop below would also pass on an empty list.
    ASSERT_EQ(commands.size(), arm.joint_device_ids().size());
    for (const Command &c : commands)
        EXPECT_EQ(c.direction, 0.0);
}

TEST_F(JointControlsTest, RingsShowThePercentageOfTheirRange)
{
    ProductArm &arm = make("ProductMorvic5");
    model(arm).change_joint_indicators("Humidity", false);
    JointController &j = joint(arm, "morvic_axis_c");
    ASSERT_TRUE(j.joint_indicator());
    // The percentage is 100 * (value - min) / (max - min): 25 in -50..50 gives 100 * 75 / 100 =
    // 75. It is not clamped at zero, so -25 in 0..50 gives -50, and the absolute setting turns
    // that into 50.
    struct Case {
        double min, max, value;
        bool absolute;
        double percent;
    } const cases[] = {
        {-50, 50, 25, false, 75}, {0, 50, -25, false, -50}, {0, 50, -25, true, 50},
        // A range of no width shows nothing rather than inf or NaN.
        {10, 10, 25, false, 0}, {0, 0, 5, true, 0},
    };
    for (const auto &c : cases) {
        j.joint_indicator_min = c.min;
        j.joint_indicator_max = c.max;
        j.joint_indicator_absolute = c.absolute;
        j.set_joint_indicator_value(c.value);
        EXPECT_DOUBLE_EQ(j.joint_indicator()->value(), c.percent) << c.min << ".." << c.max << " " << c.value;
    }
    // The heartbeat of the chosen telemetry sets it.
    j.joint_indicator_min = 0;
    j.joint_indicator_max = 100;
    const int elbow = arm.JOINT_TO_DEVICE_ID().at("morvic_axis_c");
    link->deliver(elbow, pid(PacketID::INTERNAL_HUMIDITY), PacketValue::floats({40.0f}));
    EXPECT_DOUBLE_EQ(j.joint_indicator()->value(), 40);
    // A NaN reading is dropped, so the ring stays at the last good value.
    link->deliver(elbow, pid(PacketID::INTERNAL_HUMIDITY), PacketValue::floats({std::numeric_limits<float>::quiet_NaN()}));
    EXPECT_DOUBLE_EQ(j.joint_indicator()->value(), 40);
}

TEST_F(JointControlsTest, ChangingTheTypeMovesTheHeartbeatsAtOnceAndReadsRanges)
{
    ProductArm &arm = make("ProductMorvic5");
    const int boards = int(arm.get_active_device_ids().size());
    // Scripts the boards' replies: one for each of two parameter packets and nothing for the rest.
    // The temperature reply carries the maximum, 70, before the minimum, 10.
    link->answer = [](int, int packet) -> std::optional<PacketValue> {
        if (packet == int(PacketID::TEMPERATURE_PARAMETERS))
            return PacketValue::floats({70, 10, 1, 0.5f});
        if (packet == int(PacketID::CURRENT_LIMIT))
            return PacketValue::floats({2.5f, -4.0f});
        return std::nullopt;
    };
    model(arm).change_joint_indicators("Current", true);
    EXPECT_EQ(count_keys(arm, PacketID::CURRENT), boards);
    JointController &j = joint(arm, "morvic_axis_d");
    // The limits 2.5 and -4.0 give a maximum of 4.0, the larger of the two magnitudes.
    EXPECT_DOUBLE_EQ(j.joint_indicator_max, 4.0);
    EXPECT_TRUE(j.joint_indicator_absolute);

    model(arm).change_joint_indicators("Humidity", false);
    // The old telemetry's heartbeats must be gone when the call returns, otherwise two kinds of
    // reading would be requested for one ring.
    EXPECT_EQ(count_keys(arm, PacketID::CURRENT), 0);
    EXPECT_EQ(count_keys(arm, PacketID::INTERNAL_HUMIDITY), boards);
    EXPECT_DOUBLE_EQ(j.joint_indicator_max, 100);

    model(arm).change_joint_indicators("Temperature", false);
    EXPECT_DOUBLE_EQ(j.joint_indicator_min, 10);
    EXPECT_DOUBLE_EQ(j.joint_indicator_max, 70);

    // A limit reply that is no pair of numbers keeps the range it had.
    link->answer = [](int, int) -> std::optional<PacketValue> { return PacketValue::floats({1.0f}); };
    model(arm).change_joint_indicators("Velocity", false);
    EXPECT_DOUBLE_EQ(j.joint_indicator_max, 70);

    // Each of these names turns the rings off. The first pass ends the velocity heartbeats; the
    // later ones show that the other names do not bring them back.
    for (const char *off : {"NONE", "Power", "Current Demand Feedforward", "Nonsense"}) {
        model(arm).change_joint_indicators(off, false);
        EXPECT_EQ(count_keys(arm, PacketID::VELOCITY), 0) << off;
        EXPECT_FALSE(j.joint_indicator_enabled) << off;
        // The ring is taken off its parent and not destroyed: joint_indicator() is still
        // dereferenced here.
        EXPECT_EQ(j.joint_indicator()->parent_object(), nullptr) << off;
    }
}

} // namespace
