/*
 * Checks how a pad's buttons, sticks and triggers become arm demands, from the response curve and
 * input signals through mappings to saved files. MappingTest supplies a pad and arms. Its
 * mapping() helper ties an input to an arm, the test then moves that input, and the outcome is
 * read from arm->controls, often through latched(), or from the packets returned by take_sent().
 * Mappings point at both the pad's inputs and the arms, so the pad is destroyed before the
 * products. A test that destroys the pad itself must also clear the user pointer, which refers to
 * a mapping of that pad.
 */
#include "controllers/controller_base.h"

#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "product_class_test_fixture.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Json = controller_base::Json;
using Gains = controller_base::Gains;

// Plain ints, because the packet ids stored in arm->controls and in sent packets are compared as
// ints.
const int VELOCITY = int(PacketID::VELOCITY);
const int CURRENT = int(PacketID::CURRENT);
const int RELATIVE_POSITION = int(PacketID::RELATIVE_POSITION);
const int KM_END_VEL = int(PacketID::KM_END_VEL);
const int KM_END_VEL_WORK = int(PacketID::KM_END_VEL_WORK);
const int POS_PRESET_GO = int(PacketID::POS_PRESET_GO);

// A device side with two buttons, a stick and a trigger.
class TestInputs : public Controller {
public:
    TestInputs()
    {
        // Mapping files refer to inputs by these names: "input_1": "A" in a file binds this
        // button, while an unlisted name such as "Z" leaves the mapping without an input.
        a = add_input<Button>(QStringLiteral("A"));
        b = add_input<Button>(QStringLiteral("B"));
        stick = add_input<Joystick>(QStringLiteral("Stick"));
        trigger = add_input<Trigger>(QStringLiteral("Trigger"));
    }
    Button *a;
    Button *b;
    Joystick *stick;
    Trigger *trigger;
};

// A front end whose defaults are given by the test.
class TestController : public HCController {
public:
    TestController() : HCController(QStringLiteral("Test pad"))
    {
        auto side = std::make_unique<TestInputs>();
        // Take the raw pointer before the move, since side is empty afterwards. The pointer is
        // good only as long as the controller keeps its device side.
        inputs = side.get();
        set_device_side(std::move(side));
    }
    // Builds one mapping for each entry of a JSON array and makes them the pad's defaults. The
    // result of load() is not checked, so an entry that fails to load is still put in the list.
    void use_defaults(const Json &entries)
    {
        std::vector<ControllerMapping *> defaults;
        for (const Json &e : entries) {
            ControllerMapping *m = make_mapping();
            m->load(e);
            defaults.push_back(m);
        }
        replace_mappings(defaults, defaults);
    }
    // Appends a mapping without declaring it a default, so save() writes it out, unlike those from
    // use_defaults(). The name may be empty when a later load() is going to supply it.
    ControllerMapping *add_user_mapping(const QString &name)
    {
        ControllerMapping *m = make_mapping(name);
        append_mapping(m);
        return m;
    }
    TestInputs *inputs;
};

// Records what mappings ask of the work frame. Setting and resetting both add to toggles, so one
// set followed by one reset leaves toggles at 2 and set at false. Each entry of moves holds one
// optional velocity per axis, and an empty optional means that the call gave no velocity for that
// axis.
class RecordingWorkFrame : public WorkFramePanel {
public:
    bool axis_set() const override { return set; }
    void set_axis() override
    {
        set = true;
        ++toggles;
    }
    void reset_axis() override
    {
        set = false;
        ++toggles;
    }
    void move_axis_at_velocity(const std::vector<std::optional<double>> &v) override { moves.push_back(v); }
    bool set = false;
    int toggles = 0;
    std::vector<std::vector<std::optional<double>>> moves;
};

// Fixture for tests that need a pad and arms together. Tests reach the inputs through in, and
// mapping() fills slots of a single user mapping that is created when first needed.
class MappingTest : public ProductClassTest {
protected:
    void SetUp() override
    {
        ProductClassTest::SetUp();
        pad = std::make_unique<TestController>();
        in = pad->inputs;
    }
    void destroy_products() override
    {
        // The pad goes before the products, so that its mappings can let go of the arms while the
        // arms still exist.
        pad.reset();
        ProductClassTest::destroy_products();
    }
    void TearDown() override
    {
        ProductClassTest::TearDown();
        // Uninstalled only after the base teardown, because mappings that are being destroyed may
        // still ask for the work frame panel.
        work_frame_access::uninstall();
    }

    // Makes an arm of the given product class on the fixture's link. The name matters, because
    // mapping files find their arm by it through device_str.
    ProductArm *make_arm(const char *cls, const QString &name)
    {
        auto *arm = &make(cls, nullptr);
        arm->name = name;
        arm->set_connection(link.get());
        return arm;
    }
    // Sets only the maximum. With a limit of 1.0 the button pair test expects -1.0 for full
    // negative drive, so this one number serves both directions. The index must belong to a device
    // with the Joint capability, as the result is dereferenced unchecked.
    static void set_velocity_limit(ProductArm *arm, int joint, double limit)
    {
        arm->joints_list()[size_t(joint)]->capability<Joint>()->velocity_limit_max = limit;
    }
    // An enabled input mapping driving `axis` of `arm` with type `type`.
    InputMapping *mapping(ProductArm *arm, const QString &type, const QString &axis, Input *one, Input *two = nullptr,
                          int slot = 0)
    {
        // Calls share one ControllerMapping and differ by slot. Calling again with the same slot
        // rebinds that slot, so a test that wants two inputs active at once must pass different
        // slots. Setting user to null makes the next call start a new mapping.
        if (!user)
            user = pad->add_user_mapping(QStringLiteral("user"));
        InputMapping *m = user->input_mapping(slot);
        // The type and the arm come before the axis, because the axis name is looked up among the
        // choices those two give: joint names for velocity, x to yaw for global. Enabling comes
        // last, once the binding is complete.
        m->set_demand_type_str(type);
        m->set_product(arm);
        m->set_axis_str(axis);
        m->set_input_1(one);
        m->set_input_2(two);
        m->set_enabled(true);
        return m;
    }
    // Gives the first value of the demand held for a device, or nothing if there is no demand, it
    // is of another packet type, or it has no values. This lets a test tell a joint that was told
    // to stop (0.0) from one that was never driven (nullopt). Demands with several values have to
    // be read from controls directly.
    static std::optional<double> latched(ProductArm *arm, int device, int packet)
    {
        const auto it = arm->controls.find(device);
        if (it == arm->controls.end() || it->second.packet_id != packet || it->second.values.empty())
            return std::nullopt;
        return it->second.values.front();
    }
    // Demands are keyed by device id while mappings choose a joint by name, so tests take both
    // from the same index in joints_list().
    static int joint_id(ProductArm *arm, int index) { return arm->joints_list()[size_t(index)]->device_id(); }
    static QString joint_name(ProductArm *arm, int index) { return arm->joints_list()[size_t(index)]->name; }

    // Outlives the mappings, which may still reach it while they go.
    RecordingWorkFrame work_panel;
    std::unique_ptr<TestController> pad;
    // Points into pad, so it must be set again whenever a test builds a new pad.
    TestInputs *in = nullptr;
    ControllerMapping *user = nullptr;
};

// --- The response curve ---

struct CurveCase {
    const char *what;
    double value;
    // In order: deadband, exponent, a third gain that the curve ignores, and scale.
    Gains gains;
    double expected;
};

// The part of the input beyond the deadband is stretched back to 0..1, raised to the exponent,
// multiplied by the scale and given its sign again. For 0.55 with deadband 0.1 and exponent 2 this
// is (0.55 - 0.1) / (1 - 0.1) = 0.5, squared to 0.25. A deadband of 1 would make the divisor zero,
// so those rows, like the infinite and NaN inputs, check that the result is a finite 0.
TEST(ResponseCurve, Table)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CurveCase cases[] = {
        {"a pressed button gives the scale", 1.0, {0.1, 1, 0, 1}, 1.0},
        {"a pressed button, negative", -1.0, {0.1, 1, 0, 1}, -1.0},
        {"exponent 2 at 0.55", 0.55, {0.1, 2, 0, 1}, 0.25},
        {"exponent 2 at -0.55 keeps the sign", -0.55, {0.1, 2, 0, 1}, -0.25},
        {"exactly the deadband", 0.1, {0.1, 1, 0, 1}, 0.0},
        {"inside the deadband", -0.05, {0.1, 1, 0, 1}, 0.0},
        {"half scale", 1.0, {0.1, 1, 0, 0.5}, 0.5},
        {"deadband 1 at full", 1.0, {1.0, 1, 0, 1}, 0.0},
        {"deadband 1 at half", 0.5, {1.0, 1, 0, 1}, 0.0},
        {"deadband above 1", 1.0, {1.5, 1, 0, 1}, 0.0},
        {"beyond +1 counts as +1", 3.0, {0.1, 1, 0, 1}, 1.0},
        {"beyond -1 counts as -1", -7.0, {0.1, 2, 0, 1}, -1.0},
        {"infinite input", inf, {0.1, 1, 0, 1}, 0.0},
        {"NaN input", nan, {0.1, 1, 0, 1}, 0.0},
        {"NaN deadband falls back to the default", 1.0, {nan, 1, 0, 1}, 1.0},
        {"scale above 1 is clamped", 1.0, {0.1, 1, 0, 9}, 1.0},
        {"negative exponent is clamped to 0.5", 0.55, {0.1, -3, 0, 1}, std::sqrt(0.5)},
        {"the third gain changes nothing", 0.55, {0.1, 2, 42, 1}, 0.25},
    };
    for (const auto &c : cases) {
        const double out = InputMapping::calculate_output_val(c.value, c.gains);
        EXPECT_TRUE(std::isfinite(out)) << c.what;
        EXPECT_NEAR(out, c.expected, 1e-12) << c.what;
    }
}

// Deadband and scale are held to 0..1 and the exponent to 0.5..5, while the third gain passes
// unchanged, so {2.5, 0.1, 7, 3} becomes {1.0, 0.5, 7, 1.0}. An array that is too short, an
// element that is not a number, or a value that is not an array gives up the whole set for the
// defaults instead of mixing the two.
TEST(Gains, FileValuesAreClampedAsTypedOnes)
{
    struct Case {
        Json value;
        Gains expected;
        bool ok;
    } cases[] = {
        {Json::array({0.2, 2, 0, 0.5}), {0.2, 2, 0, 0.5}, true},
        {Json::array({2.5, 0.1, 7, 3}), {1.0, 0.5, 7, 1.0}, true},
        {Json::array({-1, 9, 0, -2}), {0.0, 5.0, 0, 0.0}, true},
        {Json::array({0.2, 2, 0}), controller_base::DEFAULT_GAINS, false},
        {Json::array({0.2, "2", 0, 1}), controller_base::DEFAULT_GAINS, false},
        {Json("0.2"), controller_base::DEFAULT_GAINS, false},
    };
    for (const auto &c : cases) {
        // Starts as the opposite of what is expected, so the check fails if the function leaves
        // the flag untouched.
        bool ok = !c.ok;
        EXPECT_EQ(controller_base::gains_from_json(c.value, controller_base::DEFAULT_GAINS, &ok), c.expected)
            << c.value.dump();
        EXPECT_EQ(ok, c.ok) << c.value.dump();
    }
}

// --- Inputs ---

TEST(Inputs, APotentiometerIsPressedFromItsDeadbandAndTellsTheValueFirst)
{
    Joystick stick(QStringLiteral("S"));
    std::vector<std::string> order;
    // Both signals write to one list, because the order between them is what is tested: a listener
    // told of a press can already rely on the new value.
    QObject::connect(&stick, &PotentiometerInput::value_changed, [&](double v) { order.push_back("value " + std::to_string(v)); });
    QObject::connect(&stick, &Button::state_changed, [&](bool s) { order.push_back(s ? "pressed" : "released"); });
    // 0.1 changes the value without a press and 0.2 presses. -0.5 stays pressed, so only the value
    // is told. NaN counts as 0.0 and therefore releases.
    stick.set_value(0.1);
    stick.set_value(0.2);
    stick.set_value(-0.5);
    stick.set_value(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(order, (std::vector<std::string>{"value 0.100000", "value 0.200000", "pressed", "value -0.500000",
                                               "value 0.000000", "released"}));
    stick.set_value(0.15);
    // 0.15 lies beyond the new deadband of 0.1, so the stick has to read as pressed without
    // another set_value().
    stick.set_deadband(0.1);
    EXPECT_TRUE(stick.state());
}

// --- Demands ---

TEST_F(MappingTest, TwoInputsOnOneJointAddUpAndReleasingOneLeavesTheOther)
{
    ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    set_velocity_limit(arm, 2, 2.0);
    mapping(arm, QStringLiteral("velocity"), joint_name(arm, 2), in->a, nullptr, 0);
    mapping(arm, QStringLiteral("velocity"), joint_name(arm, 2), in->stick, nullptr, 1);
    const int id = joint_id(arm, 2);

    // The steps build on each other, so their order is part of the test.
    struct Step {
        const char *what;
        std::function<void()> act;
        double expected;
    } steps[] = {
        {"button pressed: the limit", [&] { in->a->set_state(true); }, 2.0},
        {"stick added on top", [&] { in->stick->set_value(0.55); }, 2.0 + 2.0 * 0.5},
        {"button released: the stick alone", [&] { in->a->set_state(false); }, 1.0},
        {"stick back to rest: stopped", [&] { in->stick->set_value(0.0); }, 0.0},
    };
    for (const auto &s : steps) {
        s.act();
        // Checked first because the next line dereferences the optional. It also demands that a
        // stopped joint keeps an explicit zero demand rather than losing its entry.
        ASSERT_TRUE(latched(arm, id, VELOCITY)) << s.what;
        EXPECT_NEAR(*latched(arm, id, VELOCITY), s.expected, 1e-9) << s.what;
    }
}

TEST_F(MappingTest, ButtonPairsFollowTheLastChangeAndTheDirectionRule)
{
    ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    set_velocity_limit(arm, 1, 1.0);
    const int id = joint_id(arm, 1);
    struct Case {
        const char *what;
        double sign_1, sign_2;
        std::vector<std::pair<int, bool>> presses; // (0 = A, 1 = B, state)
        double expected;
    } cases[] = {
        {"A alone drives +", 1, -1, {{0, true}}, 1.0},
        {"B alone drives -", 1, -1, {{1, true}}, -1.0},
        {"A then B: B wins", 1, -1, {{0, true}, {1, true}}, -1.0},
        {"A then B, B released: stopped though A is held", 1, -1, {{0, true}, {1, true}, {1, false}}, 0.0},
        {"modifier B: A alone drives the negation", 1, 0, {{0, true}}, -1.0},
        {"modifier B held, then A: +", 1, 0, {{1, true}, {0, true}}, 1.0},
        {"modifier alone drives -", 1, 0, {{1, true}}, -1.0},
    };
    for (const auto &c : cases) {
        // The cases share the pad, the arm and slot 0, so buttons and demands left by the previous
        // case are cleared before the slot is bound again.
        in->a->set_state(false);
        in->b->set_state(false);
        arm->set_controls_off();
        InputMapping *m = mapping(arm, QStringLiteral("velocity"), joint_name(arm, 1), in->a, in->b);
        // Sign 0 lasts only for 3D-mouse buttons: set after binding, as a file would for a
        // mapping whose input the test controls.
        m->set_sign_1(c.sign_1);
        m->set_sign_2(c.sign_2);
        for (const auto &[button, state] : c.presses)
            (button == 0 ? in->a : in->b)->set_state(state);
        ASSERT_TRUE(latched(arm, id, VELOCITY)) << c.what;
        EXPECT_DOUBLE_EQ(*latched(arm, id, VELOCITY), c.expected) << c.what;
        // Disabled so that releasing the buttons at the top of the next round does not drive the
        // joint through this case's binding.
        m->set_enabled(false);
    }
}

TEST_F(MappingTest, SignZeroBecomesMinusOneWhenTheInputsAreNoSpacemouseButtons)
{
    ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    InputMapping *m = mapping(arm, QStringLiteral("velocity"), joint_name(arm, 1), in->a, in->b);
    m->set_sign_2(0.0);
    // Rebinding either input checks the signs again: here input 1 changes, and it is the zero in
    // sign 2 that turns into -1.
    m->set_input_1(in->b);
    EXPECT_EQ(m->sign_2(), -1.0);
}

TEST_F(MappingTest, PositionSendsOneStepPerPress)
{
    ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    const int id = joint_id(arm, 1);
    mapping(arm, QStringLiteral("position"), joint_name(arm, 1), in->a);
    // Empties the record of sent packets, so that only what follows the press is examined.
    take_sent();
    in->a->set_state(true);
    clock->tick(3); // held: the step went once, zero after it
    in->a->set_state(false);
    clock->tick(2);
    std::vector<double> steps;
    for (const auto &s : take_sent())
        if (s.device_id == id && s.packet_id == RELATIVE_POSITION)
            steps.push_back(s.data.to_doubles().front());
    // The first relative position packet must carry the step and every later one zero. A step
    // repeated on each tick would make the joint creep for as long as the button is held.
    ASSERT_FALSE(steps.empty());
    EXPECT_NEAR(steps.front(), 0.5235666666666666, 1e-6);
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](double v) { return v != 0.0; }), 1);
}

TEST_F(MappingTest, WorkAxisSetTogglesOncePerPressAndOtherAxesMoveTheEditedFrame)
{
    ProductArm *arm = make_arm("ProductMorvic7", QStringLiteral("Right"));
    // Names the fixture's panel rather than a local object, because mappings can still call the
    // installed accessor during teardown, after the test body has returned.
    RecordingWorkFrame &panel = work_panel;
    work_frame_access::install([&] { return &panel; });
    mapping(arm, QStringLiteral("work"), QStringLiteral("set"), in->a, nullptr, 0);
    // Press, release, press: the first press sets the axis, the release does nothing, and the
    // second press resets it. That makes two toggles with the axis not set at the end.
    in->a->set_state(true);
    in->a->set_state(false);
    in->a->set_state(true);
    EXPECT_EQ(panel.toggles, 2);
    EXPECT_FALSE(panel.set);
    EXPECT_TRUE(arm->controls.empty()) << "the axis \"set\" sends no demand";

    // With the frame's axis not set the stick moves the frame and the arm holds still.
    mapping(arm, QStringLiteral("work"), QStringLiteral("y"), in->stick, nullptr, 1);
    in->stick->set_value(1.0);
    ASSERT_EQ(panel.moves.size(), 1u);
    EXPECT_EQ(panel.moves[0][1], std::optional<double>(150.0));
    // Cartesian demands are held under the kinematics base device, not under a joint. The arm gets
    // an explicit work frame demand of six zeros while the stick moves the frame.
    const int base = arm->kinematics()->get_kinematics_base_device_id();
    EXPECT_EQ(arm->controls.at(base).packet_id, KM_END_VEL_WORK);
    EXPECT_EQ(arm->controls.at(base).values, std::vector<double>(6, 0.0));
    // Set: the arm moves in the work frame.
    panel.set = true;
    // The axis is now set, so the same stick drives the arm: 0.55 gives 0.5 after the deadband,
    // and 150.0 * 0.5 = 75.0 lands in the y slot.
    in->stick->set_value(0.55);
    EXPECT_NEAR(arm->controls.at(base).values[1], 150.0 * 0.5, 1e-9);
}

TEST_F(MappingTest, AWorkInputThatGoesStopsTheEditedFrameItWasMoving)
{
    ProductArm *arm = make_arm("ProductMorvic7", QStringLiteral("Right"));
    RecordingWorkFrame &panel = work_panel;
    work_frame_access::install([&] { return &panel; });
    const std::optional<double> none;
    const struct {
        const char *name;
        std::function<void(InputMapping *)> go;
    } ways[] = {
        {"stick back to rest", [&](InputMapping *) { in->stick->set_value(0.0); }},
        {"mapping disabled", [](InputMapping *m) { m->set_enabled(false); }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        InputMapping *m = mapping(arm, QStringLiteral("work"), QStringLiteral("z"), in->stick, nullptr, 1);
        in->stick->set_value(1.0);
        ASSERT_FALSE(panel.moves.empty());
        ASSERT_NE(panel.moves.back()[2], std::optional<double>(0.0));
        // Drops the moves that started the motion, so that whatever is found afterwards was caused
        // by the way of leaving.
        panel.moves.clear();
        way.go(m);
        ASSERT_FALSE(panel.moves.empty()) << "the frame keeps moving";
        EXPECT_EQ(panel.moves.back(), (std::vector<std::optional<double>>{none, none, 0.0, none, none, none}));
        // Puts the stick at rest even if the mapping was disabled, so that 1.0 is a change again
        // in the next round.
        in->stick->set_value(0.0);
    }
}

TEST_F(MappingTest, CartesianDemandsUseTheLineLimitsAndTheirAxisSlot)
{
    struct Case {
        const char *cls;
        const char *axis;
        size_t slot;
        double limit;
    } cases[] = {{"ProductVelto5", "x", 0, 50.0}, {"ProductMorvic7", "z", 2, 150.0},
                 {"ProductMorvic7", "yaw", 3, 0.7}, {"ProductMorvic7", "roll", 5, 0.7}};
    for (const auto &c : cases) {
        ProductArm *arm = make_arm(c.cls, QStringLiteral("Arm"));
        InputMapping *m = mapping(arm, QStringLiteral("global"), QString::fromLatin1(c.axis), in->a);
        in->a->set_state(true);
        const int base = arm->kinematics()->get_kinematics_base_device_id();
        ASSERT_EQ(arm->controls.count(base), 1u) << c.cls << " " << c.axis;
        EXPECT_EQ(arm->controls.at(base).packet_id, KM_END_VEL);
        EXPECT_NEAR(arm->controls.at(base).values[c.slot], c.limit, 1e-9) << c.cls << " " << c.axis;
        in->a->set_state(false);
        EXPECT_EQ(arm->controls.at(base).values[c.slot], 0.0) << "released: " << c.axis;
        m->set_enabled(false);
        // Removes the arm of this round, since each case makes its own under the same name.
        products.back()->remove_self();
    }
}

TEST_F(MappingTest, UnknownLimitsUseTheFallbackUntilTheReadLimitArrives)
{
    ProductArm *velto = make_arm("ProductVelto5", QStringLiteral("Left"));
    ASSERT_TRUE(velto->end_effector());
    const int jaw = joint_id(velto, 0);
    link->is_connected = true;
    // Answers only the jaw's velocity limit request, with 3.0 and -3.0. Other requests get no
    // answer.
    link->answer = [jaw](int device, int packet) -> std::optional<PacketValue> {
        if (device == jaw && packet == int(PacketID::VELOCITY_LIMIT))
            return PacketValue::floats({3.0f, -3.0f});
        return std::nullopt;
    };
    // Lets info messages through the logger, so that the one about missing limits can be captured.
    getLogger("controllers.controller_base")->set_level(spdlog::level::info);
    LogCapture log(getLogger("controllers.controller_base"));
    mapping(velto, QStringLiteral("velocity"), joint_name(velto, 0), in->stick);
    in->stick->set_value(1.0);
    EXPECT_DOUBLE_EQ(*latched(velto, jaw, VELOCITY), 6.0) << "the first line's jaw before its limit is known";
    // The reply takes effect here. Before it a full stick gives the fallback of 6.0, and after it
    // 0.55 gives 3.0 * 0.5 = 1.5. The message about missing limits must appear once, not for each
    // move.
    VirtualControlClock::settle();
    in->stick->set_value(0.55);
    EXPECT_NEAR(*latched(velto, jaw, VELOCITY), 3.0 * 0.5, 1e-6) << "the limit read back";
    EXPECT_EQ(log.at(spdlog::level::info), std::vector<std::string>{"Joint limits not found"});
    in->stick->set_value(0.0);

    ProductArm *morvic = make_arm("ProductMorvic7", QStringLiteral("Right"));
    // The jaw mapping in slot 0 is switched off and the current mapping uses slot 2, so the two
    // arms do not affect each other's checks.
    user->input_mapping(0)->set_enabled(false);
    InputMapping *current = mapping(morvic, QStringLiteral("current"), joint_name(morvic, 2), in->a, nullptr, 2);
    in->a->set_state(true);
    EXPECT_DOUBLE_EQ(*latched(morvic, joint_id(morvic, 2), CURRENT), 1500.0);
    in->a->set_state(false);
    EXPECT_DOUBLE_EQ(*latched(morvic, joint_id(morvic, 2), CURRENT), 0.0);
    current->set_enabled(false);
}

// --- Stops ---

TEST_F(MappingTest, EveryWayAnInputLeavesStopsWhatItDrove)
{
    struct Case {
        const char *what;
        std::function<void(InputMapping *, ProductArm *)> leave;
    } cases[] = {
        {"mapping disabled", [](InputMapping *m, ProductArm *) { m->set_enabled(false); }},
        {"whole mapping disabled", [](InputMapping *m, ProductArm *) { m->mapping()->set_enabled(false); }},
        {"stick rebound to another input", [this](InputMapping *m, ProductArm *) { m->set_input_1(in->trigger); }},
        {"axis changed", [](InputMapping *m, ProductArm *arm) { m->set_axis_str(arm->joints_list()[3]->name); }},
        {"product changed", [](InputMapping *m, ProductArm *) { m->set_product(nullptr); }},
        {"type changed", [](InputMapping *m, ProductArm *) { m->set_demand_type_str(QStringLiteral("global")); }},
        {"controller destroyed", [this](InputMapping *, ProductArm *) {
             pad.reset();
             // The mapping went with the pad, so the pointer must not be used by the next
             // mapping() call.
             user = nullptr;
         }},
    };
    for (const auto &c : cases) {
        if (!pad) {
            pad = std::make_unique<TestController>();
            in = pad->inputs;
        }
        // Gives each case a new user mapping, so that a binding changed or disabled by one case is
        // not carried into the next.
        user = nullptr;
        ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
        set_velocity_limit(arm, 2, 1.0);
        InputMapping *m = mapping(arm, QStringLiteral("velocity"), joint_name(arm, 2), in->stick);
        // Past the 0.1 deadband this is -(0.8 - 0.1) / 0.9, about -0.78 of the limit, so the joint
        // is really moving before the input leaves.
        in->stick->set_value(-0.8);
        ASSERT_LT(*latched(arm, joint_id(arm, 2), VELOCITY), 0.0) << c.what;
        c.leave(m, arm);
        EXPECT_EQ(latched(arm, joint_id(arm, 2), VELOCITY), std::optional<double>(0.0)) << c.what;
        EXPECT_TRUE(arm->control_vel_dict.empty()) << c.what;
        if (pad)
            in->stick->set_value(0.0);
        products.back()->remove_self();
    }
}

TEST_F(MappingTest, DisablingAPresetMappingStopsEveryJoint)
{
    ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    InputMapping *m = mapping(arm, QStringLiteral("pos preset"), QStringLiteral("Preset 2"), in->a);
    ASSERT_EQ(m->preset_index(), std::optional<int>(2));
    in->a->set_state(true);
    // Drops what has been sent so far, so preset_sent reports only packets that go out with the
    // next tick while the button is held.
    take_sent();
    clock->tick();
    bool preset_sent = false;
    for (const auto &s : take_sent())
        preset_sent |= s.packet_id == POS_PRESET_GO;
    EXPECT_TRUE(preset_sent);
    // A preset moves the whole arm, so stopping it means a zero velocity for each joint and not
    // just for one device.
    m->set_enabled(false);
    for (int id : arm->joint_device_ids())
        EXPECT_EQ(latched(arm, id, VELOCITY), std::optional<double>(0.0)) << "joint " << id;
}

TEST_F(MappingTest, ARemovedArmLeavesTheMappingEmptyAndSilent)
{
    ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    InputMapping *m = mapping(arm, QStringLiteral("velocity"), joint_name(arm, 1), in->stick);
    ASSERT_EQ(m->device_str(), QStringLiteral("Left"));
    // The mapping follows the arm's name instead of keeping a copy from the time of binding, so a
    // rename shows at once.
    arm->name = QStringLiteral("Renamed");
    EXPECT_EQ(m->device_str(), QStringLiteral("Renamed"));
    // The arm is still read below, so the object has to outlive its removal from the products.
    arm->remove_self();
    EXPECT_EQ(m->product(), nullptr);
    EXPECT_EQ(m->device_str(), QString());
    EXPECT_EQ(m->device(), nullptr);
    // Clears the demands left so far, so that anything found after moving the stick would have
    // come from the mapping.
    arm->controls.clear();
    in->stick->set_value(1.0);
    m->set_enabled(false);
    EXPECT_TRUE(arm->controls.empty());
    // The mapping's subscription to the arm's name must end with the removal.
    EXPECT_EQ(arm->name.bound_count(), 0u);
}

// --- Axis choices ---

TEST_F(MappingTest, AxisChoicesFollowTheTypeAndTheArm)
{
    ProductArm *arm = make_arm("ProductMorvic7", QStringLiteral("Right"));
    InputMapping *m = pad->add_user_mapping(QStringLiteral("m"))->input_mapping(0);
    m->set_product(arm);
    QStringList joints;
    for (Device *j : arm->joints_list())
        joints << j->name;
    struct Case {
        const char *type;
        QStringList values;
    } cases[] = {
        {"velocity", joints},
        {"pos preset", {"Preset 0", "Preset 1", "Preset 2", "Preset 3"}},
        {"local", {"x", "y", "z", "roll", "pitch", "yaw"}},
        {"work", {"x", "y", "z", "roll", "pitch", "yaw", "set"}},
        {"", {}},
    };
    for (const auto &c : cases) {
        m->set_demand_type_str(QString::fromLatin1(c.type));
        EXPECT_EQ(m->axis_values(), c.values) << c.type;
    }
    // A joint type keeps the joint at the stored index when its name is unknown.
    m->set_demand_type_str(QStringLiteral("velocity"));
    m->set_axis_str(joints[3]);
    EXPECT_EQ(m->axis_index(), std::optional<int>(3));
    // A joint name is not among the Cartesian axes, so the change of type drops it, and the device
    // becomes the kinematics base instead of a joint.
    m->set_demand_type_str(QStringLiteral("global"));
    EXPECT_EQ(m->axis_str(), QString());
    EXPECT_EQ(m->device(), &arm->kinematics()->get_kinematics_base());
}

// --- Files ---

TEST_F(MappingTest, AMappingSavedAndLoadedAgainIsEqual)
{
    ProductArm *arm = make_arm("ProductMorvic7", QStringLiteral("Right"));
    ControllerMapping *m = pad->add_user_mapping(QStringLiteral("Mine"));
    InputMapping *im = m->input_mapping(3);
    im->set_demand_type_str(QStringLiteral("velocity"));
    im->set_product(arm);
    im->set_axis_str(joint_name(arm, 4));
    im->set_input_1(in->a);
    im->set_input_2(in->b);
    InputMapping *preset = m->input_mapping(5);
    preset->set_demand_type_str(QStringLiteral("pos preset"));
    preset->set_product(arm);
    preset->set_axis_str(QStringLiteral("Preset 1"));
    preset->set_input_1(in->trigger);
    const Json saved = m->save();
    // All 12 slots are written, used or not. Because slots are matched by position, slot 3 can be
    // read back only if the empty ones before it are kept. Empty slots leave out the keys they
    // have no value for.
    EXPECT_EQ(saved["input_mappings"].size(), 12u);
    EXPECT_EQ(saved["input_mappings"][3]["axis_index"], 4);
    EXPECT_FALSE(saved["input_mappings"][0].contains("input_1"));
    EXPECT_FALSE(saved["input_mappings"][0].contains("axis_index"));

    // Created without a name, so an equal save() also proves that load() restores the name.
    ControllerMapping *again = pad->add_user_mapping(QString());
    EXPECT_TRUE(again->load(saved));
    EXPECT_EQ(again->save(), saved);
    EXPECT_TRUE(again->saved());
    EXPECT_EQ(again->input_mapping(3)->product(), arm);
}

TEST_F(MappingTest, PartialOrWrongObjectsLoadWithDefaults)
{
    ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    ControllerMapping *m = pad->add_user_mapping(QStringLiteral("Before"));
    m->input_mapping(0)->set_demand_type_str(QStringLiteral("velocity"));
    m->input_mapping(0)->set_product(arm);
    m->input_mapping(1)->set_demand_type_str(QStringLiteral("global"));
    m->input_mapping(1)->set_product(arm);

    // Slot 0 gets an unknown arm and an unknown input, a string sign; slot 1 is not in the list.
    const Json file = Json::parse(R"({"name": "After", "input_mappings": [
        {"demand_type_str": "velocity", "device_str": "Nobody", "axis_str": "B", "input_1": "Z", "sign_1": "+"}]})");
    // Unknown names and a sign of the wrong type do not fail the load. Each falls back by itself:
    // no arm, no input, and sign 1.0.
    EXPECT_TRUE(m->load(file));
    InputMapping *first = m->input_mapping(0);
    EXPECT_EQ(first->device_str(), QString());
    EXPECT_EQ(first->product(), nullptr);
    EXPECT_EQ(first->input_1(), nullptr);
    EXPECT_EQ(first->sign_1(), 1.0);
    EXPECT_EQ(m->input_mapping(1)->demand_type_str(), QStringLiteral("global")) << "slots past the list stay";
    EXPECT_EQ(m->input_mapping(1)->product(), arm);
    // Gives slot 0 a real input and enables the mapping, so the missing arm is the only thing left
    // that keeps it from sending a demand.
    first->set_input_1(in->stick);
    m->set_enabled(true);
    in->stick->set_value(1.0);
    EXPECT_TRUE(arm->controls.empty()) << "an unknown arm stays silent";

    // A mapping without a name is refused, even though its list is valid.
    EXPECT_FALSE(m->load(Json::parse(R"({"input_mappings": []})")));
}

TEST_F(MappingTest, ControllerFilesKeepDefaultsOutAndRestoreTheRest)
{
    make_arm("ProductVelto5", QStringLiteral("Left"));
    pad->use_defaults(Json::parse(R"([{"name": "default", "input_mappings": [
        {"demand_type_str": "velocity", "device_str": "Left", "axis_str": "B", "input_1": "A"}]}])"));
    ControllerMapping *mine = pad->add_user_mapping(QStringLiteral("mine"));
    mine->input_mapping(0)->set_demand_type_str(QStringLiteral("position"));
    // save() writes this stored state, not the live one. The later edit to "current" therefore has
    // to be absent from the file, which keeps "position".
    mine->save_to_cache();
    // Edited after its save: the file keeps the saved version.
    mine->input_mapping(0)->set_demand_type_str(QStringLiteral("current"));
    pad->set_current_mapping(mine);
    pad->set_current_edit_mapping(pad->mappings().front());
    pad->set_pos_vel_control_gains({0.3, 2, 0, 0.8});
    // A default mapping edited: never written.
    pad->mappings().front()->input_mapping(0)->set_demand_type_str(QStringLiteral("openloop"));

    const Json saved = pad->save();
    ASSERT_EQ(saved["mappings"].size(), 1u);
    EXPECT_EQ(saved["mappings"][0]["name"], "mine");
    EXPECT_EQ(saved["mappings"][0]["input_mappings"][0]["demand_type_str"], "position");
    EXPECT_EQ(saved["current_mapping"], "mine");
    EXPECT_EQ(saved["current_edit_mapping"], "default");

    Json edited = saved;
    // One bad gain set, one unknown mapping name and one nameless mapping go into an otherwise
    // good file, to show that each is dealt with without losing the rest.
    edited["kinematic_rotate_gains"] = Json::array({5, 0, 0, 4});
    edited["current_mapping"] = "nobody";
    edited["mappings"].push_back(Json::parse(R"({"input_mappings": []})"));
    LogCapture log(getLogger("controllers.controller_base"));
    pad->load(edited);
    ASSERT_EQ(pad->mappings().size(), 3u);
    EXPECT_EQ(pad->mappings()[1]->name(), QStringLiteral("mine"));
    EXPECT_EQ(pad->mappings()[1]->input_mapping(0)->demand_type_str(), QStringLiteral("position"));
    // A name that matches no mapping clears the choice instead of keeping the earlier one.
    EXPECT_EQ(pad->current_mapping(), nullptr);
    EXPECT_EQ(pad->current_edit_mapping(), pad->mappings().front());
    EXPECT_EQ(pad->pos_vel_control_gains(), (Gains{0.3, 2, 0, 0.8}));
    // {5, 0, 0, 4} is clamped to {1.0, 0.5, 0, 1.0}, and the loaded mappings must receive the
    // clamped set as well.
    EXPECT_EQ(pad->kinematic_rotate_gains(), (Gains{1.0, 0.5, 0, 1.0}));
    EXPECT_EQ(pad->mappings()[1]->input_mapping(0)->km_rot_gains, (Gains{1.0, 0.5, 0, 1.0}));
    const auto errors = log.at(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    // The rejected entry has no name, which leaves the gap before the comma. Searching backwards
    // from position 0 makes this a test of the prefix only, so the JSON after it can vary.
    EXPECT_EQ(errors[0].rfind("Could not load mapping , {", 0), 0u) << errors[0];
}

TEST_F(MappingTest, GainChangesReachEveryInputMapping)
{
    ControllerMapping *a = pad->add_user_mapping(QStringLiteral("a"));
    ControllerMapping *b = pad->add_user_mapping(QStringLiteral("b"));
    // Set on the pad after both mappings exist, so the change has to be passed on to all their
    // slots, including unbound ones.
    pad->set_kinematic_translate_gains({0.2, 3, 0, 0.5});
    for (ControllerMapping *m : {a, b})
        for (InputMapping *im : m->input_mappings())
            EXPECT_EQ(im->km_trans_gains, (Gains{0.2, 3, 0, 0.5}));
}

TEST_F(MappingTest, BaseControllerFileCallsAreNotImplemented)
{
    // The base class has no file storage of its own, so these calls throw std::logic_error instead
    // of quietly doing nothing.
    HCController plain;
    EXPECT_THROW(plain.save_to_file(), std::logic_error);
    EXPECT_THROW(plain.delete_mapping(QStringLiteral("x")), std::logic_error);
}

// --- Waiting for inputs ---

TEST_F(MappingTest, NextPressAndReleaseSkipTheOtherKind)
{
    // A QCoro task starts running when it is called, so the wait is already in place when the
    // buttons change on the next lines.
    auto press = pad->next_button_press();
    in->b->set_state(false); // no change: nothing told
    in->a->set_state(true);
    EXPECT_EQ(QCoro::waitFor(std::move(press)), in->a);

    auto release = pad->next_button_release();
    in->b->set_state(true); // a press: skipped, the wait goes on
    // Gives the wait a chance to handle the press of B before A is released. A wait that took any
    // change would end here with B.
    VirtualControlClock::settle();
    in->a->set_state(false);
    EXPECT_EQ(QCoro::waitFor(std::move(release)), in->a);

    hc::CancellationToken token;
    auto cancelled = pad->next_button_release(token);
    token.cancel();
    // A cancelled wait ends with a null button instead of staying pending, so callers must check
    // for null.
    EXPECT_EQ(QCoro::waitFor(std::move(cancelled)), nullptr);
    VirtualControlClock::settle();
    EXPECT_EQ(pad->controller()->on_input_state.size(), 0u) << "the waiter is unbound once done";
}

} // namespace
