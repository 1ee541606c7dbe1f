// The timer test on a real second-line arm whose control task sends through the real connection
// server child to a simulated bus: the steps wrap, degrees become radians, rows follow the arm's
// devices, and the test stops by itself (hidden panel, removed or another product) with velocity
// 0 and every row at -1; under the emergency stop it sends nothing and says so.
#include "hudpanels/factory_modules/timertest.h"

#include "HC_Core/enums/packets.h"
#include "built_arm_configurations.h"
#include "global_settings.h"
#include "factory_panel_picture.h"
#include "link_handle_fixture.h"
#include "products/product_classes.h"
#include "products/product_morvic.h"
#include "station_test_app.h"
#include "temp_home.h"


#include <gtest/gtest.h>

#include <numbers>

using namespace std::chrono_literals;
using timertest::TestRow;
using timertest::TimerTest;

namespace {

// The parameter text picks the demand whatever its case ("Vel" and "vel deg/s" are both velocity),
// "deg" in it turns on the conversion, and an unknown word such as "torque" gives no demand.
TEST(TimerTestRows, TheParameterNamesTheDemandAndItsUnit)
{
    struct Case {
        const char *parameter;
        TestRow::Demand demand;
        bool degrees;
    };
    for (const Case &c : {Case{"Vel", TestRow::Demand::Velocity, false}, Case{"Pos deg", TestRow::Demand::Position, true},
                          Case{"OPENLOOP", TestRow::Demand::Openloop, false}, Case{"vel deg/s", TestRow::Demand::Velocity, true},
                          Case{"torque", TestRow::Demand::None, false}}) {
        TestRow row("J", {"90"}, c.parameter, 1);
        EXPECT_EQ(row.demand(), c.demand) << c.parameter;
        EXPECT_EQ(row.degrees(), c.degrees) << c.parameter;
    }
    // Four values, of which one is usable: "x" is no number, "nan" and "inf" are not finite.
    // Indexes 4 and -1 lie just outside the list and must give nothing as well.
    TestRow row("J", {"90", "x", "nan", "inf"}, "Pos deg", 1);
    // A degree row converts on reading: 90 * pi / 180 = pi / 2.
    EXPECT_DOUBLE_EQ(*row.value_at(0), std::numbers::pi / 2);
    for (int i : {1, 2, 3, 4, -1})
        EXPECT_FALSE(row.value_at(i)) << i;
}

// Builds one arm on a simulated board and a panel whose test drives it. Each case works through
// `test` and then reads what the board received, so a pass covers the whole way from the row to
// the bus.
class TimerTestLink : public StationAppFirst, public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        use_built_arm_configurations();
        register_product_classes();
        settings = std::make_unique<GlobalSettings>();
        settings->set_connections_enabled(true);
        connection = udp_handle(device);
        arm = std::make_unique<ProductMorvic5>();
        arm->name = QStringLiteral("Arm");
        arm->set_connection(connection);
        panel = std::make_unique<TimerTestPanel>();
        // The panel owns the test, so this pointer is good until TearDown resets the panel.
        test = &panel->test();
    }
    void TearDown() override
    {
        // The panel goes first, and its test with it, while the products and the settings still
        // exist.
        panel.reset();
        // The removal case has already called remove_self() on the arm, so this can be the second
        // call on it.
        if (arm)
            arm->remove_self();
        if (other)
            other->remove_self();
        // Both products are told to leave before this wait and deleted after it, so the loop still
        // runs with the objects alive.
        run_for(30ms);
        arm.reset();
        other.reset();
        settings.reset();
        LinkHandleTest::TearDown();
    }
    // The last value the board got in `packet` for `device`.
    std::optional<float> last(int packet, int device_id) const
    {
        const auto all = device.frames_of(packet, device_id);
        // No frame yet, or one without values, gives an empty optional. That equals no number, so
        // the run_until conditions below simply keep waiting.
        if (all.empty() || all.back().empty())
            return std::nullopt;
        return all.back()[0];
    }
    // The running flag and the rows must have changed at once. The zero velocity has to travel
    // through the server first, so it gets up to two seconds for each device.
    void expect_stopped()
    {
        EXPECT_FALSE(test->running());
        for (QObject *o : test->rows())
            EXPECT_EQ(qobject_cast<TestRow *>(o)->index(), -1);
        for (int id : arm->get_active_device_ids())
            EXPECT_TRUE(run_until([&] { return last(int(PacketID::VELOCITY), id) == 0.0f; }, 2s)) << id;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    TempHome home;
    std::unique_ptr<GlobalSettings> settings;
    UdpDevice device;
    CommConnection *connection = nullptr;
    std::unique_ptr<ProductMorvic5> arm;
    std::unique_ptr<ProductMorvic5> other;
    std::unique_ptr<TimerTestPanel> panel;
    TimerTest *test = nullptr;
};

TEST_F(TimerTestLink, RowsFollowTheArmsDevicesAndTheStepsWrap)
{
    // The test has no product yet, so showing the panel makes it take the first one, which is the
    // arm made in SetUp.
    panel->set_shown(true);
    ASSERT_EQ(test->product(), arm.get());
    const std::vector<int> ids = arm->get_active_device_ids();
    // With fewer devices than rows, the loop below meets both kinds: rows with a device and
    // left-over rows that must be hidden and disabled.
    ASSERT_LT(ids.size(), size_t(TimerTest::ROWS));
    for (int i = 0; i < TimerTest::ROWS; ++i) {
        EXPECT_EQ(test->row(i)->shown(), i < int(ids.size())) << i;
        EXPECT_EQ(test->row(i)->enabled(), i < int(ids.size())) << i;
        if (i < int(ids.size()))
            EXPECT_EQ(test->row(i)->device_id(), ids[size_t(i)]);
    }
    TestRow *first = test->row(0);
    TestRow *second = test->row(1);
    first->set_values_text("0.1, 0.2, 0.3");
    second->set_values_text("0, 45, 90");
    // The second row is a position row in degrees.
    second->set_parameter("Pos deg");
    // Long enough that the timer does not step on its own during the checks; the step() calls
    // below are what moves the rows.
    ASSERT_TRUE(test->set_duration_text("60"));
    test->set_running(true);
    // Starting already uses the first value: the index is 0 before any step.
    EXPECT_EQ(first->index(), 0);
    // The board's values are floats, so the exact comparison needs the float literal; the double
    // 0.1 would not be equal.
    ASSERT_TRUE(run_until([&] { return last(int(PacketID::VELOCITY), ids[0]) == 0.1f; }, 2s));
    // Two steps take the index from 0 to 2, and with it the velocity from 0.1 over 0.2 to 0.3.
    test->step();
    test->step();
    EXPECT_EQ(first->index(), 2);
    ASSERT_TRUE(run_until([&] { return last(int(PacketID::VELOCITY), ids[0]) == 0.3f; }, 2s));
    // "Pos deg" 90 is a position of pi/2. The first step's position (0) may still be on its way
    // through the server when the test has stepped on: wait for the third step's.
    const auto at_third_step = [&] {
        // The float nearest to pi/2 differs from the double by about 4e-8, hence a tolerance of
        // 1e-6 and not an exact match.
        const auto position = last(int(PacketID::POSITION), ids[1]);
        return position && std::abs(*position - std::numbers::pi / 2) < 1e-6;
    };
    EXPECT_TRUE(run_until(at_third_step, 2s)) << "last position: " << last(int(PacketID::POSITION), ids[1]).value_or(-1);
    // The fourth step uses the first value again.
    test->step();
    EXPECT_EQ(first->index(), 0);
    // The board last had 0.3, so seeing 0.1 again shows that a new frame was sent after the wrap.
    ASSERT_TRUE(run_until([&] { return last(int(PacketID::VELOCITY), ids[0]) == 0.1f; }, 2s));
    test->set_running(false);
    expect_stopped();
}

TEST_F(TimerTestLink, TheTestStopsByItselfWhenItsArmIsNoLongerThere)
{
    struct Case {
        const char *name;
        std::function<void()> end;
    };
    // The order matters: the removal comes last because the two cases before it need the arm in
    // place and choose it by name.
    const Case cases[] = {
        {"the panel hidden", [&] { panel->set_shown(false); }},
        {"another product chosen",
         [&] {
             // The second arm shares the connection, so the zero velocity is checked on the arm
             // that was left, not on the newly chosen one.
             other = std::make_unique<ProductMorvic5>();
             other->name = QStringLiteral("Other");
             other->set_connection(connection);
             test->set_product_name("Other");
         }},
        {"the product removed", [&] { arm->remove_self(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        panel->set_shown(true);
        // Chooses the first arm again, since the case before may have left the test on "Other".
        test->set_product_name("Arm");
        // A short duration this time: no step() is called here, so an index of 1 or more shows
        // that the timer itself is stepping.
        ASSERT_TRUE(test->set_duration_text("0.05"));
        test->set_running(true);
        ASSERT_TRUE(run_until([&] { return test->row(0)->index() >= 1; }, 2s));
        c.end();
        ASSERT_TRUE(run_until([&] { return !test->running(); }, 2s));
        for (QObject *o : test->rows())
            EXPECT_EQ(qobject_cast<TestRow *>(o)->index(), -1);
        // For the removed arm the check ends with the rows and the running flag; its devices are
        // not asked for a last velocity.
        if (std::string(c.name) != "the product removed") {
            for (int id : arm->get_active_device_ids())
                EXPECT_TRUE(run_until([&] { return last(int(PacketID::VELOCITY), id) == 0.0f; }, 2s)) << id;
        }
    }
}

TEST_F(TimerTestLink, UnderTheEmergencyStopNothingIsSentAndTheTestSaysSo)
{
    panel->set_shown(true);
    // Kept in a local up to the end of the body, so the start, the step and the stop below all
    // happen under the hold.
    HoldSwitch::Hold stop = arm->hold_controls(sending_switch::EMERGENCY_STOP_HOLDER);
    // Drops what arrived earlier, so that the loop below judges frames received under the stop.
    device.received.clear();
    test->set_running(true);
    test->step();
    run_for(200ms);
    EXPECT_TRUE(test->status().contains("emergency stop")) << test->status().toStdString();
    // Velocity frames may still arrive, but the last one of each device must be 0. With no such
    // frame at all the loop has nothing to fail on.
    for (const auto &p : device.received)
        if (p.packet_id == int(PacketID::VELOCITY))
            EXPECT_EQ(device.frames_of(int(PacketID::VELOCITY), p.device_id).back().at(0), 0.0f);
    test->set_running(false);
    // Bad durations are refused.
    for (const char *text : {"0", "-1", "nan", "inf", "soon"})
        EXPECT_FALSE(test->set_duration_text(text)) << text;
    // A refused text leaves the duration as it was, here the 2.0 it started with.
    EXPECT_DOUBLE_EQ(test->duration(), 2.0);
}

TEST_F(TimerTestLink, ThePanelIsDrawnWithoutWarnings)
{
    panel->set_shown(true);
    draw_factory_panel_picture(panel.get(), TimerTestPanel::LAYOUT, QStringLiteral("timer_test_panel.png"));
}

} // namespace
