// A packet graph plotting simulated boards through the real connection server child: a linear and
// a rotary joint polled by the heartbeat, their types asked of the boards themselves.
#include "zvstyle_v3/parametergraph/packetgraph.h"

#include "HC_Core/enums/packets.h"
#include "link_handle_fixture.h"
#include "simulated_arm.h"

#include <QCborArray>

using namespace std::chrono_literals;

namespace {

// Built on the first call and kept until the program ends, so products can go on referring to it.
const ProductClass &simulated_graph_class()
{
    static const ProductClass c({.name = QStringLiteral("SimulatedGraphProduct"), .bases = {&HSProduct::static_class()},
                                 .link_kind = LinkedProduct::Kind::Arm});
    return c;
}

// A product that asks its boards for their types, as an arm does.
class BoardTypedProduct : public HSProduct {
public:
    // ids is passed on without a move because its size is read again for types, which start out
    // unknown, one entry per device.
    explicit BoardTypedProduct(std::vector<int> ids) : HSProduct(simulated_graph_class(), ids), types(ids.size()) {}
    // Returns at once with what is known so far. Missing types are requested in the background and
    // show up in a later call, which is why the graph has to keep asking.
    std::vector<std::optional<int>> check_device_types() override
    {
        for (size_t i = 0; i < device_ids.size(); ++i)
            if (!types[i])
                ask(QPointer<BoardTypedProduct>(this), i, device_ids[i]);
        return types;
    }
    std::vector<std::optional<int>> types;

private:
    // Static, with a guarded pointer in place of this: the product may be destroyed while the
    // coroutine waits for the board.
    static QCoro::Task<> ask(QPointer<BoardTypedProduct> self, size_t index, int device_id)
    {
        const RequestReply reply = co_await self->connection()->request(device_id, int(PacketID::DEVICE_TYPE), 0.5, false);
        // The pointer is tested first, before anything is written to the product. A failed or
        // empty reply leaves the type unknown, so the next check asks again.
        if (self && reply.status == RequestStatus::Reply && !reply.data.to_doubles().empty())
            self->types[index] = int(reply.data.to_doubles().front());
    }
};

class SimulatedGraph : public LinkHandleTest {
protected:
    void SetUp() override { start(true); }
    // The graph goes before its product, and both go before the link they are registered on.
    void TearDown() override
    {
        graph.reset();
        if (product)
            product->remove_self();
        product.reset();
        LinkHandleTest::TearDown();
    }
    // Each stage waits for the one before it: the link to the server, then the simulator's set-up,
    // then the start, and last the connection to the boards.
    CommConnection *simulated()
    {
        CommConnection *c = new_handle();
        c->set_type(CommType::SIMULATOR);
        EXPECT_TRUE(run_until([&] { return c->linked(); }, 10s));
        const SimulatorSettings s = small_simulated_arm();
        const QVariantList params = s.to_params();
        const auto configured = run_task(c->set_simulator(QCborArray::fromVariantList(params[0].toList()),
                                                          s.base_comms_device_id, s.compute_device_id));
        // A call that comes back without a value counts as a failure.
        EXPECT_TRUE(configured.value.value_or(false));
        EXPECT_EQ(run_task(c->start()).value, 1);
        EXPECT_TRUE(run_until([&] { return c->connected(); }, 5s));
        return c;
    }
    std::unique_ptr<BoardTypedProduct> product;
    std::unique_ptr<PacketGraph> graph;
};

TEST_F(SimulatedGraph, JointsArePlottedLiveWithTheUnitsOfTheirTypes)
{
    CommConnection *c = simulated();
    product = std::make_unique<BoardTypedProduct>(std::vector<int>{1, 2});
    product->name.set(QStringLiteral("Simulated arm"));
    product->set_connection(c);
    // Counted before the graph exists, so any heartbeats of the product itself are included and
    // the final comparison sees only what the graph left behind.
    const size_t product_heartbeats = c->heartbeat_callback_count();

    graph = std::make_unique<PacketGraph>();
    // The time axis moves every 20 ms and types are asked for every 50 ms; the check for a
    // replaced product is put off for an hour.
    graph->set_periods({20ms, 1h, 50ms});
    graph->set_packet(int(PacketID::POSITION), QStringLiteral("POSITION"));
    // No layout file is loaded here to report visibility, so the test sets the flag.
    graph->set_on_screen(true);
    graph->set_new_product(product.get());
    ASSERT_EQ(graph->axis_keys().size(), 2u);

    // Polled at 5 Hz: a few points on each line within a few seconds.
    ASSERT_TRUE(run_until([&] { return graph->plots()[0].points.size() >= 4 && graph->plots()[1].points.size() >= 4; }, 10s));
    // The points seen above already imply known types, since packets are ignored until then; the
    // units can be checked without another wait.
    EXPECT_EQ(graph->axis_keys()[0]->display_units(), "mm") << "joint 1 is linear";
    EXPECT_EQ(graph->axis_keys()[1]->display_units(), "°") << "joint 2 is rotary";
    // The title shows degrees even though one of the two joints is linear.
    EXPECT_EQ(graph->parameter_name(), "POSITION (°)");
    EXPECT_GT(graph->current_x_value(), 0);
    // The redraw keeps the axes sane around the boards' positions.
    EXPECT_LE(graph->ymin(), 0);
    EXPECT_GE(graph->ymax(), 1);

    // Destroyed without a call to remove_graph(), so the destructor alone has to take the
    // heartbeats off the link.
    graph.reset();
    EXPECT_EQ(c->heartbeat_callback_count(), product_heartbeats) << "the destroyed graph left a heartbeat on the link";
}

} // namespace
