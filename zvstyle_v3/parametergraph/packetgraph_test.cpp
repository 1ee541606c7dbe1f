// The packet graph's chart model on products whose packets a recording connection delivers: what
// a packet becomes on a line and a key, how the axes follow, the time axis on and off screen,
// following a product and cleaning up after itself.
#include "zvstyle_v3/parametergraph/packetgraph.h"

#include "HC_Core/enums/packets.h"
#include "product_test_fixture.h"
#include "typed_product.h"

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {

constexpr int POSITION = int(PacketID::POSITION);
constexpr int VELOCITY = int(PacketID::VELOCITY);
constexpr int OPENLOOP = int(PacketID::OPENLOOP);
constexpr int CURRENT = int(PacketID::CURRENT);
// The device type numbers as the graph reads them: type 0 is shown in degrees, type 1 in
// millimetres.
constexpr int ROTARY = 0;
constexpr int LINEAR = 1;

class PacketGraphTest : public ProductTest {
protected:
    // The stop flag is static and so shared by every graph; left set by one test, it would keep
    // the graphs of later tests from asking for device types.
    void TearDown() override
    {
        PacketGraph::stop = false;
        ProductTest::TearDown();
    }
    // The graph is destroyed while its product is still there. Entries can be null, because one
    // test destroys a product itself and leaves its slot empty.
    void destroy_products() override
    {
        graph.reset();
        for (auto &p : products)
            if (p)
                p->remove_self();
        products.clear();
    }
    // The fixture owns the product; the returned pointer is good until destroy_products() or until
    // a test resets the entry. All products share one link and, unless told otherwise, the name
    // "Arm".
    TypedProduct *make(std::vector<int> ids, std::vector<std::optional<int>> types, QString name = "Arm")
    {
        products.push_back(std::make_unique<TypedProduct>(std::move(ids), std::move(types)));
        TypedProduct *p = products.back().get();
        p->name.set(name);
        p->set_connection(link.get());
        return p;
    }
    // A graph of `packet_id` on screen with the product (its loops stay still unless a test runs
    // them).
    PacketGraph &graph_of(int packet_id, HSProduct *product, PacketGraph::Periods periods = slow())
    {
        // Assigning destroys the graph of an earlier call, so a reference returned by that call
        // must not be used any more.
        graph = std::make_unique<PacketGraph>();
        graph->set_periods(periods);
        graph->set_packet(packet_id, QStringLiteral("PACKET"));
        graph->set_on_screen(true);
        graph->set_new_product(product);
        return *graph;
    }
    // The periods are, in order, the time axis step, the check on the product and the question for
    // device types. At an hour each, none comes round again within a test.
    static PacketGraph::Periods slow() { return {1h, 1h, 1h}; }

    std::vector<std::unique_ptr<TypedProduct>> products;
    std::unique_ptr<PacketGraph> graph;
};

// Needs a line with at least one point, which holds from the start: a new line already has one
// before any packet arrives.
double last_y(const PacketGraph &g, int plot) { return g.plots()[size_t(plot)].points.back().y(); }

// What one packet becomes: the key's text and unit, and the value on the line.
TEST_F(PacketGraphTest, APacketBecomesTheKeyValueAndUnitAndAPointOfTheLine)
{
    struct Case {
        const char *what;
        int packet_id;
        int device_type;
        PacketValue value;
        QString key_value;
        QString key_unit;
        double plotted;
    };
    // Worked values: 1.5708 rad is 90.0°, -0.5 rad/s is -28.648°/s and is shown as -28.6, and 0.25
    // is 25 %. Sizes below ten get two decimals (2.50, 9.99), larger ones get one (12.3, 1200.0).
    const Case cases[] = {
        {"rotary position in degrees", POSITION, ROTARY, PacketValue::real(1.5708f), "90.0", "°", 90.0},
        {"linear position stays in mm", POSITION, LINEAR, PacketValue::real(12.345f), "12.3", "mm", 12.345},
        {"linear velocity in mm/s", VELOCITY, LINEAR, PacketValue::real(2.5f), "2.50", "mm/s", 2.5},
        {"rotary velocity in degrees per second", VELOCITY, ROTARY, PacketValue::real(-0.5f), "-28.6", "°/s", -28.648},
        {"open loop in per cent", OPENLOOP, ROTARY, PacketValue::real(0.25f), "25.0", "%", 25.0},
        {"current as it comes", CURRENT, ROTARY, PacketValue::integer(1200), "1200.0", "mA", 1200.0},
        {"small values get two decimals", CURRENT, ROTARY, PacketValue::real(9.994f), "9.99", "mA", 9.994},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *p = make({4}, {c.device_type});
        PacketGraph &g = graph_of(c.packet_id, p);
        link->deliver(4, c.packet_id, c.value);
        g.time_step();
        // Fatal, because the next lines index the first key.
        ASSERT_EQ(g.axis_keys().size(), 1u);
        EXPECT_EQ(g.axis_keys()[0]->display_value(), c.key_value);
        EXPECT_EQ(g.axis_keys()[0]->display_units(), c.key_unit);
        // The tolerance covers the float packets and expected values that are themselves rounded,
        // such as -28.648.
        EXPECT_NEAR(last_y(g, 0), c.plotted, 1e-2);
        // Every case begins with a new graph and product on the same link, so no point or callback
        // carries over from the case before.
        graph.reset();
        destroy_products();
    }
}

// A packet with no number, raw bytes or a non-finite number reaches neither the line nor the axis.
TEST_F(PacketGraphTest, APacketWithoutAFiniteNumberReachesNeitherLineNorAxis)
{
    // The last entry has a finite number in second place: the first number of a list decides, and
    // the graph must not fall back on the next one.
    const std::pair<const char *, PacketValue> bad[] = {
        {"no value", PacketValue()},
        {"bytes", PacketValue::bytes({1, 2, 3, 4})},
        {"empty list", PacketValue::floats(PacketValue::FloatList{})},
        {"nan", PacketValue::real(std::numeric_limits<float>::quiet_NaN())},
        {"infinity", PacketValue::real(std::numeric_limits<float>::infinity())},
        {"minus infinity", PacketValue::floats({-std::numeric_limits<float>::infinity(), 1.0f})},
    };
    auto *p = make({4}, {ROTARY});
    // One graph takes all the bad packets in turn, so a value that slipped through would also
    // upset the checks of the cases after it.
    PacketGraph &g = graph_of(CURRENT, p);
    for (const auto &[what, value] : bad) {
        SCOPED_TRACE(what);
        link->deliver(4, CURRENT, value);
        g.time_step();
        // The single point is the one the line starts with; 0.00 on the key and an axis from 0 to
        // 1 are likewise the state before any data.
        EXPECT_EQ(g.plots()[0].points.size(), 1u);
        EXPECT_EQ(g.axis_keys()[0]->display_value(), "0.00");
        EXPECT_EQ(g.ymax(), 1);
        EXPECT_EQ(g.ymin(), 0);
    }
}

TEST_F(PacketGraphTest, TheValueAxisCoversWhatWasSeenAndForgetsAnExtremeThatLeftTheWindow)
{
    auto *p = make({4, 5}, {ROTARY, ROTARY});
    PacketGraph &g = graph_of(CURRENT, p);
    for (int step = 0; step <= 4; ++step) {
        // The values climb from 0 to 0.4, yet the axis stays at 0 to 1: it does not shrink to fit
        // smaller data.
        link->deliver(4, CURRENT, PacketValue::real(0.1f * step));
        g.time_step();
    }
    EXPECT_EQ(g.ymin(), 0);
    EXPECT_EQ(g.ymax(), 1);
    EXPECT_EQ(g.y_ticks_major(), 1);

    link->deliver(5, CURRENT, PacketValue::real(-3.2f));
    link->deliver(4, CURRENT, PacketValue::real(7.5f));
    g.time_step();
    // Bounds are rounded outwards to whole numbers and cover all lines together: -3.2 on one
    // device gives -4, and 7.5 on the other gives 8.
    EXPECT_EQ(g.ymin(), -4);
    EXPECT_EQ(g.ymax(), 8);
    // The origin line draws the left axis at the window's start and the zero line.
    const auto &origin = g.origin_plot()->points;
    // Fatal, because fixed indices follow. Points 1 and 2 are the bottom and top of the left axis,
    // and point 4 is the right end of the zero line.
    ASSERT_EQ(origin.size(), 5u);
    EXPECT_EQ(origin[1], QPointF(g.xmin(), -4));
    EXPECT_EQ(origin[2], QPointF(g.xmin(), 8));
    EXPECT_EQ(origin[4], QPointF(g.xmax(), 0));

    // Small values for longer than a window: the extremes scroll out and the axis shrinks back.
    for (int step = 0; step < PacketGraph::RESCAN_AFTER + DATA_PLOT_SIZE; ++step) {
        // The step count has room for both parts of the change: a window's length for the old
        // extremes to scroll out, and RESCAN_AFTER steps for the graph to look for new ones.
        link->deliver(4, CURRENT, PacketValue::real(0.3f));
        link->deliver(5, CURRENT, PacketValue::real(0.2f));
        g.time_step();
    }
    EXPECT_EQ(g.ymax(), 1);
    EXPECT_EQ(g.ymin(), 0);
    // The window moves on: each line keeps one point left of it and nothing older.
    EXPECT_GT(g.xmax(), DATA_PLOT_SIZE);
    EXPECT_EQ(g.xmin(), g.xmax() - DATA_PLOT_SIZE);
    for (int plot : {0, 1}) {
        const auto &pts = g.plots()[size_t(plot)].points;
        // With a window of 10, whole steps from xmin to xmax make 11 points, and the one kept to
        // the left makes 12, hence the size plus two.
        EXPECT_LE(pts.size(), size_t(DATA_PLOT_SIZE + 2));
        // Thanks to the point left of the window, the line comes in from the edge and does not
        // start with a gap.
        EXPECT_LT(pts[0].x(), g.xmin());
        EXPECT_GE(pts[1].x(), g.xmin());
    }
}

// A packet far more often than the time axis moves (a 100 Hz poll by someone else) keeps one point
// per step, the step's latest value, so a line never holds more than about one window.
TEST_F(PacketGraphTest, FastPacketsKeepOnePointPerTimeStep)
{
    auto *p = make({4}, {ROTARY});
    PacketGraph &g = graph_of(CURRENT, p);
    // Three windows of steps with 20 packets each: stored one by one, they would come to 60
    // windows' worth of points.
    for (int step = 0; step < 3 * DATA_PLOT_SIZE; ++step) {
        for (int k = 0; k < 20; ++k)
            link->deliver(4, CURRENT, PacketValue::real(float(k)));
        g.time_step();
    }
    EXPECT_LE(g.plots()[0].points.size(), size_t(DATA_PLOT_SIZE + 2));
    // Of the values 0 to 19 sent within a step, the last one stays.
    EXPECT_DOUBLE_EQ(last_y(g, 0), 19.0);
    // A whole number is its own bound: 19 gives 19, not 20.
    EXPECT_EQ(g.ymax(), 19);
}

TEST_F(PacketGraphTest, IntegratingPlotsTheRunningSumAndSaysSoInTheTitle)
{
    auto *p = make({4}, {ROTARY});
    // Built by hand rather than with graph_of(), because integrate_input is set before the packet
    // is chosen and the title is made.
    graph = std::make_unique<PacketGraph>();
    graph->set_periods(slow());
    graph->integrate_input = true;
    graph->set_packet(CURRENT, QStringLiteral("CURRENT"));
    graph->set_on_screen(true);
    graph->set_new_product(p);
    EXPECT_EQ(graph->parameter_name(), "CURRENT integrating  (mA)");
    for (float v : {1.0f, 2.0f, 4.0f})
        link->deliver(4, CURRENT, PacketValue::real(v));
    // 1 + 2 + 4 = 7. No time step comes between the packets, so they share one place on the line,
    // but each still counts in the sum.
    EXPECT_DOUBLE_EQ(last_y(*graph, 0), 7.0);
}

// Packets are taken only on screen, once device types are known, for active devices, unpaused.
TEST_F(PacketGraphTest, PacketsCountOnlyOnScreenWithKnownTypesAndUnpaused)
{
    // From here on the test meets one condition at a time and breaks the next, so each refusal has
    // a single cause.
    auto *p = make({4}, {std::nullopt});
    PacketGraph &g = graph_of(CURRENT, p);
    link->deliver(4, CURRENT, PacketValue::real(3.0f));
    EXPECT_EQ(g.plots()[0].points.size(), 1u) << "types unknown";

    p->types = {ROTARY};
    // Called by hand because the loop that would notice the new type has a period of an hour.
    g.device_type_step();
    g.set_on_screen(false);
    link->deliver(4, CURRENT, PacketValue::real(3.0f));
    EXPECT_EQ(g.plots()[0].points.size(), 1u) << "off screen";

    g.set_on_screen(true);
    g.set_pause_graph(true);
    link->deliver(4, CURRENT, PacketValue::real(3.0f));
    EXPECT_EQ(g.plots()[0].points.size(), 1u) << "paused";

    g.set_pause_graph(false);
    link->deliver(4, CURRENT, PacketValue::real(3.0f));
    // The starting point and this packet: the three refused earlier were dropped, not saved up for
    // later.
    EXPECT_EQ(g.plots()[0].points.size(), 2u);
}

TEST_F(PacketGraphTest, DeviceTypesAreAskedAgainUntilKnownAndNotAtAllOnceStopped)
{
    auto *p = make({4, 5}, {std::nullopt, std::nullopt});
    // Only the question for device types runs, every 2 ms.
    PacketGraph &g = graph_of(POSITION, p, {1h, 1h, 2ms});
    ASSERT_TRUE(run_until([&] { return p->asked >= 3; }));
    // A device of unknown type is shown in degrees for the time being.
    EXPECT_EQ(g.axis_keys()[1]->display_units(), "°");
    p->types = {ROTARY, LINEAR};
    ASSERT_TRUE(run_until([&] { return g.axis_keys()[1]->display_units() == "mm"; }));
    const int asked = p->asked;
    // Ten periods of the loop, enough for another question to show if it were still running.
    run_for(20ms);
    EXPECT_EQ(p->asked, asked) << "asked again after every type was known";
    EXPECT_EQ(g.axis_keys()[0]->display_units(), "°");

    // Set before the next graph is made, which must then not ask even once.
    PacketGraph::stop = true;
    auto *other = make({6}, {std::nullopt}, "Other");
    graph_of(POSITION, other, {1h, 1h, 2ms});
    run_for(20ms);
    EXPECT_EQ(other->asked, 0);
}

TEST_F(PacketGraphTest, TheTimeAxisRunsOnlyOnScreenAndGoesOnWhereItStopped)
{
    auto *p = make({4}, {ROTARY});
    // Only the time axis runs, every 2 ms.
    PacketGraph &g = graph_of(CURRENT, p, {2ms, 1h, 1h});
    ASSERT_TRUE(run_until([&] { return g.current_x_value() >= 3; }));
    g.set_on_screen(false);
    const int stopped_at = g.current_x_value();
    run_for(20ms);
    EXPECT_EQ(g.current_x_value(), stopped_at);
    g.set_on_screen(true);
    // Counting on from stopped_at shows that the axis resumes where it was and does not start
    // again from zero.
    ASSERT_TRUE(run_until([&] { return g.current_x_value() >= stopped_at + 3; }));

    g.remove_graph();
    const int removed_at = g.current_x_value();
    // Going off and back on screen normally restarts the time axis; after remove_graph() it must
    // stay still.
    g.set_on_screen(false);
    g.set_on_screen(true);
    run_for(20ms);
    EXPECT_EQ(g.current_x_value(), removed_at);
    // Checked from both sides: the graph's own count and what the link still holds.
    EXPECT_EQ(g.registered_callbacks(), 0);
    EXPECT_TRUE(link->heartbeat_keys().empty());
}

TEST_F(PacketGraphTest, AReplacedProductOfTheSameNameIsFollowedAndChangedDevicesRebuildTheGraph)
{
    auto *first = make({4, 5}, {ROTARY, ROTARY});
    // Only the check on the product runs, every 2 ms.
    PacketGraph &g = graph_of(POSITION, first, {1h, 2ms, 1h});
    // Comparing whole multisets also catches a device that was registered twice.
    EXPECT_EQ(link->heartbeat_frequencies(4, POSITION), std::multiset<double>{PacketGraph::HEARTBEAT_FREQUENCY});

    // The product is changed in place and tells nobody; the graph finds out at its next check.
    // Types change along with the ids so that every device has one.
    first->device_ids = {4, 5, 6};
    first->types = {ROTARY, ROTARY, ROTARY};
    ASSERT_TRUE(run_until([&] { return g.axis_keys().size() == 3; }));
    // Devices 4 and 5 were polled before the rebuild too, and must still appear just once each.
    EXPECT_EQ(link->heartbeat_keys(), (std::multiset<std::pair<int, int>>{{4, POSITION}, {5, POSITION}, {6, POSITION}}));

    first->remove_self();
    // Takes the default name "Arm" like the first, and the name is how the graph finds its
    // successor. The first object still exists in the fixture but is no longer a registered
    // product.
    auto *second = make({7}, {LINEAR});
    ASSERT_TRUE(run_until([&] { return g.product() == second; }, 1000ms));
    EXPECT_EQ(link->heartbeat_keys(), (std::multiset<std::pair<int, int>>{{7, POSITION}}));
    EXPECT_EQ(g.axis_keys().size(), 1u);

    // With no product of that name left, the graph lets go of its pointer and follows nothing.
    second->remove_self();
    ASSERT_TRUE(run_until([&] { return g.product() == nullptr; }));
}

TEST_F(PacketGraphTest, DevicesPastTheSeventhGetNoLineKeyOrCallback)
{
    auto *p = make({1, 2, 3, 4, 5, 6, 7, 8}, std::vector<std::optional<int>>(8, ROTARY));
    PacketGraph &g = graph_of(CURRENT, p);
    EXPECT_EQ(g.plots().size(), 8u) << "seven lines and the origin";
    EXPECT_EQ(g.axis_keys().size(), 7u);
    EXPECT_EQ(g.registered_callbacks(), 7);
    EXPECT_EQ(link->heartbeat_keys().count({8, CURRENT}), 0u);
    // Calls the graph directly, since the link has no callback for device 8 through which its
    // packet could arrive.
    for (int d = 1; d <= 8; ++d)
        g.packet_callback(d, CURRENT, PacketValue::real(float(d)));
    g.time_step();
    // Device 8 sent the value 8; a maximum of 7 shows that it did not reach the axis either.
    EXPECT_EQ(g.ymax(), 7);
}

TEST_F(PacketGraphTest, AGraphDestroyedWithoutBeingRemovedLeavesNoCallbackOnTheProduct)
{
    auto *p = make({4, 5}, {ROTARY, ROTARY});
    // All three loops run every millisecond, so the graph is destroyed with work under way.
    graph_of(CURRENT, p, {1ms, 1ms, 1ms});
    EXPECT_EQ(link->heartbeat_keys().size(), 2u);
    graph.reset();
    EXPECT_TRUE(link->heartbeat_keys().empty());
    // Nothing the graph started runs on.
    link->deliver(4, CURRENT, PacketValue::real(1.0f));
    // Several periods go by, so that a loop left behind would wake up and touch the destroyed
    // graph here, within the test.
    run_for(10ms);

    // The other order: the product goes first.
    auto *q = make({6}, {ROTARY}, "Other");
    graph_of(CURRENT, q, {1ms, 1ms, 1ms});
    products.back()->remove_self();
    // Leaves an empty slot in products, which destroy_products() skips.
    products.back().reset();
    run_for(10ms);
    // Outlived by its graph, the product must not be reached from the graph's loops or its
    // destructor.
    graph.reset();
}

TEST_F(PacketGraphTest, AKeyTakesItsLineOutOfTheGraphAndPutsItBack)
{
    auto *p = make({4}, {ROTARY});
    PacketGraph &g = graph_of(CURRENT, p);
    // The graph owns its keys; the pointer holds only as long as the graph is not rebuilt for
    // other devices.
    GraphAxisKey *key = g.axis_keys()[0];
    key->toggle_key_enabled();
    EXPECT_FALSE(key->key_enabled());
    EXPECT_FALSE(g.plots()[0].in_graph);
    link->deliver(4, CURRENT, PacketValue::real(2.0f));
    // The starting point plus the new one: switching a line off hides it but does not stop its
    // data, so nothing is missing when it returns.
    EXPECT_EQ(g.plots()[0].points.size(), 2u) << "data still arrive";
    key->toggle_key_enabled();
    EXPECT_TRUE(g.plots()[0].in_graph);
}

} // namespace
