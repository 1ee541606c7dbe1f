/*
 * Drives a minimal concrete control product against a recording connection and a hand-driven
 * clock. A demand only latches a value; a clock tick lets the control loop send what is latched,
 * and take_sent() hands over and empties what the connection recorded. The tests therefore read as
 * demand, tick, compare; a comparison with no tick before it checks what was sent, or held back,
 * at once. `told` collects the control callbacks alongside.
 */
#include "products/hs_control_product.h"

#include "product_test_fixture.h"

#include <gtest/gtest.h>

namespace {

using Sent = RecordingConnection::Sent;
using Sends = std::vector<Sent>;

class Controlled : public HSControlProduct {
public:
    static const ProductClass &static_class()
    {
        // Built on the first call and kept for the whole run: the product holds a pointer to its
        // descriptor, and a second descriptor of the same name would throw.
        static const ProductClass c({.name = QStringLiteral("ControlledTestProduct"),
                                     .bases = {&HSControlProduct::static_class()}});
        return c;
    }
    explicit Controlled(std::vector<int> ids) : HSControlProduct(static_class(), std::move(ids)) {}
};

// Input ids. Velocity contributions are kept per id, so the two need only differ.
constexpr int GAMEPAD = 1;
constexpr int KEYBOARD = 2;
const int DIRECT = int(Mode::DIRECT_CONTROL);
const int PRESET = int(Mode::POSITION_PRESET);

class ControlProductTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        product = std::make_unique<Controlled>(std::vector<int>{1, 2, 3, 4});
        product->set_connection(link.get());
        product->add_control_packet_callback(
            [this](int d, int p, const std::vector<double> &v) { told.push_back({d, p, v}); });
    }
    // Drops the product while `told` still exists. The callback writes there through `this`, and
    // by member order alone `told` would be destroyed before the product.
    void destroy_products() override { product.reset(); }

    std::unique_ptr<Controlled> product;
    std::vector<std::tuple<int, int, std::vector<double>>> told;
};

} // namespace

TEST_F(ControlProductTest, VelocitiesOfSeveralInputsAreSummedUntilAnotherDemandComes)
{
    product->set_control_value(3, int(PacketID::VELOCITY), 0.4, GAMEPAD);
    product->set_control_value(3, int(PacketID::VELOCITY), -0.1, KEYBOARD);
    EXPECT_EQ(product->control_mode(), DIRECT);
    clock->tick(2);
    // Each tick sends the sum 0.4 - 0.1 = 0.3 as one packet, not one packet per input.
    EXPECT_EQ(take_sent(), (Sends{control(3, PacketID::VELOCITY, {0.3f}), control(3, PacketID::VELOCITY, {0.3f})}));

    // A position demand elsewhere empties every contribution: the gamepad alone drives device 3.
    product->set_control_value(4, int(PacketID::POSITION), 1.0);
    product->set_control_value(3, int(PacketID::VELOCITY), 0.2, GAMEPAD);
    clock->tick();
    // Had the keyboard's -0.1 survived the position demand, device 3 would get 0.1 here.
    EXPECT_EQ(take_sent(), (Sends{control(3, PacketID::VELOCITY, {0.2f}), control(4, PacketID::POSITION, {1.0f})}));
    EXPECT_EQ(told.size(), 4u);
}

TEST_F(ControlProductTest, StopClearsEveryInputsContributionSoNoStaleVelocityComesBack)
{
    product->set_control_value(3, int(PacketID::VELOCITY), 0.4, GAMEPAD);
    product->set_control_value(3, int(PacketID::VELOCITY), -0.1, KEYBOARD);
    product->set_controls_off();
    // No tick comes before this check: the zero goes out inside set_controls_off itself.
    EXPECT_EQ(take_sent(), Sends{control(3, PacketID::VELOCITY, {0.0f})});
    EXPECT_TRUE(product->controls.empty());
    EXPECT_TRUE(product->control_vel_dict.empty());

    product->set_control_value(3, int(PacketID::VELOCITY), 0.2, GAMEPAD);
    clock->tick();
    EXPECT_EQ(take_sent(), Sends{control(3, PacketID::VELOCITY, {0.2f})});
}

TEST_F(ControlProductTest, RelativeMoveIsSentOnceThenZero)
{
    product->set_control_value(2, int(PacketID::RELATIVE_POSITION), 0.2);
    clock->tick(3);
    // Repeating 0.2 on all three ticks would add up to a move of 0.6, so the latch drops to zero
    // after the first send.
    EXPECT_EQ(take_sent(), (Sends{control(2, PacketID::RELATIVE_POSITION, {0.2f}),
                                  control(2, PacketID::RELATIVE_POSITION, {0.0f}),
                                  control(2, PacketID::RELATIVE_POSITION, {0.0f})}));
}

TEST_F(ControlProductTest, LeavingDirectControlStopsWithPlainSendsAndSwitchingOffUsesTheControlChannel)
{
    struct Case {
        const char *name;
        std::function<void(Controlled &)> stop;
        bool control_channel;
    };
    const std::vector<Case> cases{
        {"preset mode", [](Controlled &p) { p.set_control_mode(PRESET); }, false},
        {"controls off", [](Controlled &p) { p.set_controls_off(); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves the product in preset mode, so each round sets direct control
        // again.
        product->set_control_mode(DIRECT);
        product->set_control_value(1, int(PacketID::VELOCITY), 0.5);
        product->set_control_value(2, int(PacketID::VELOCITY), -0.5);
        product->set_control_value(3, int(PacketID::POSITION), 1.0);
        // Not a control device: latched, never sent nor stopped.
        product->set_control_value(9, int(PacketID::VELOCITY), 0.5);
        told.clear();
        c.stop(*product);
        // Only velocities of the product's own devices get a zero: device 3 holds a position, and
        // 9 is not among ids 1 to 4.
        Sends expected{{1, int(PacketID::VELOCITY), PacketValue::floats({0.0f}), c.control_channel},
                       {2, int(PacketID::VELOCITY), PacketValue::floats({0.0f}), c.control_channel}};
        EXPECT_EQ(take_sent(), expected);
        // A stop on the control channel is also told to the control callbacks, once per zero; the
        // plain sends are not.
        EXPECT_EQ(told.size(), c.control_channel ? 2u : 0u);
        EXPECT_TRUE(product->controls.empty());
        clock->tick();
        EXPECT_TRUE(take_sent().empty());
    }
}

TEST_F(ControlProductTest, NothingIsSentWhileSendingIsDisabledAndTheLatchGoesOutAgainAfter)
{
    product->set_control_value(1, int(PacketID::VELOCITY), 0.5);
    sending_switch::set_enabled(false);
    clock->tick(3);
    EXPECT_TRUE(take_sent().empty());
    EXPECT_EQ(product->controls.size(), 1u);
    // The switch lives outside the product, so it has to be on again before the test ends; the
    // EXPECTs above do not return early. The three blocked ticks are not made up for: one tick now
    // gives one packet.
    sending_switch::set_enabled(true);
    clock->tick();
    EXPECT_EQ(take_sent(), Sends{control(1, PacketID::VELOCITY, {0.5f})});
}

TEST_F(ControlProductTest, PresetModeRepeatsOnlyPresetCommandsAndUnknownModesAreIgnored)
{
    product->set_kinematics_control_value(1, int(PacketID::KM_END_VEL), std::vector<std::optional<double>>(6, 0.1));
    product->set_control_value(1, int(PacketID::KM_END_VEL), 0.1);
    EXPECT_EQ(product->control_mode(), 0);
    EXPECT_TRUE(product->controls.empty());

    product->set_control_mode(int(Mode::VELOCITY_CONTROL));
    EXPECT_EQ(product->control_mode(), 0);
    product->set_control_mode(PRESET);
    // Written straight into the latch table, because a velocity demand through set_control_value
    // can itself switch the mode to direct control.
    product->controls[2] = {int(PacketID::POS_PRESET_GO), {2}};
    product->controls[3] = {int(PacketID::VELOCITY), {0.5}};
    clock->tick();
    EXPECT_EQ(take_sent(), (Sends{{2, int(PacketID::POS_PRESET_GO), PacketValue::ints({2}), true}}));
}

TEST_F(ControlProductTest, HeldControlsStopAfterTheCurrentWaitAndRestartOnlyWhenTheLastHoldGoes)
{
    product->set_control_value(1, int(PacketID::VELOCITY), 0.5);
    HoldSwitch::Hold jaw_calibration = product->hold_controls("jaw calibration");
    EXPECT_FALSE(product->controls_enabled());
    EXPECT_TRUE(take_sent().empty());
    clock->tick();
    EXPECT_EQ(take_sent(), Sends{control(1, PacketID::VELOCITY, {0.0f})});
    EXPECT_EQ(product->controls.size(), 1u); // the latch stays
    HoldSwitch::Hold estop = product->hold_controls("emergency stop");

    // The tool ends first: the emergency stop still holds the arm.
    jaw_calibration.release();
    // Counting this release as well would bring two holds down to none and free the arm under the
    // emergency stop.
    jaw_calibration.release(); // a second release changes nothing
    EXPECT_FALSE(product->controls_enabled());
    clock->tick(2);
    EXPECT_TRUE(take_sent().empty());

    estop.release();
    EXPECT_TRUE(product->controls_enabled());
    clock->tick();
    EXPECT_EQ(take_sent(), Sends{control(1, PacketID::VELOCITY, {0.5f})});
    // A second task left over from the restart would send each latch twice per period.
    EXPECT_EQ(clock->sleeping(), 1u) << "one control task only";
}

TEST_F(ControlProductTest, RemovedProductStopsAtOnceAndNeverSendsAgain)
{
    product->set_control_value(1, int(PacketID::VELOCITY), 0.5);
    product->remove_self();
    // Sent inside remove_self, without a tick: no later period will come to send it.
    EXPECT_EQ(take_sent(), Sends{control(1, PacketID::VELOCITY, {0.0f})});
    product->set_control_value(1, int(PacketID::VELOCITY), 0.5);
    product->hold_controls("a tool").release(); // the last hold going restarts nothing on a removed product
    clock->tick(3);
    EXPECT_TRUE(take_sent().empty());
    EXPECT_EQ(link->registrations(), 0u);
    EXPECT_EQ(clock->sleeping(), 0u);
}

TEST_F(ControlProductTest, WithoutConnectionTheControlCallbacksAreStillTold)
{
    product->set_connection(nullptr);
    product->set_control_value(2, int(PacketID::CURRENT), 0.3);
    clock->tick();
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(take_sent().empty());
}
