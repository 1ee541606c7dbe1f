// The 3D mouse's latency and load: its HID reader over a fake HID device, the loop on the event
// loop, and a first-line arm driven through the default mapping.
// Prints the time from a HID report to the arm's latched VELOCITY (p50, p99, max), and the CPU
// the loop takes with a mouse connected and idle, and with none, for both ways it reads:
// - polled: a mouse whose path is no device node (as the fake's);
// - node: a mouse whose hidraw node is watched, a FIFO standing in for the node.
#include "controller_bench.h"
#include "controllers/hid_spacemouse_reader.h"
#include "controllers/spacemouse_v4.h"
#include "fake_hid.h"

namespace {

using namespace controller_bench;

// A translation report: X, Y, Z counts.
std::vector<uint8_t> translation(int16_t x)
{
    return {1, uint8_t(uint16_t(x) & 0xff), uint8_t(uint16_t(x) >> 8), 0, 0, 0, 0};
}

// One mouse with its own arm on `hid`: the reports, then the idle loads. `node` reports with the
// mouse when it is read on its node. Nothing when the mouse or a report got lost.
std::optional<Figures> measure(const std::shared_ptr<FakeHid> &hid, const NodeStandIn *node, const Args &args)
{
    auto product = ProductClass::find(QStringLiteral("ProductVelto5"))->create();
    auto *arm = dynamic_cast<ProductArm *>(product.get());
    arm->name = QStringLiteral("Bench arm");
    const int base = arm->joints_list()[4]->device_id();

    SpacemouseV4 mouse(std::make_unique<HidSpacemouseReader>(std::make_unique<FakeBackend>(hid)));
    mouse.defaults_path = QStringLiteral(HC_BUILD_ROOT "/controllers/defaults_spacemouse.json");
    mouse.load_default_mappings();
    QElapsedTimer waited;
    waited.start();
    while (!mouse.device()->connected() && waited.elapsed() < 5000)
        run_for(10);
    if (!mouse.device()->connected() || bool(node) != mouse.device()->watching()) {
        std::fprintf(stderr, "the fake 3D mouse was not found, or is not read the way this run measures\n");
        return std::nullopt;
    }
    const auto report = [&](int16_t x) {
        hid->usage_channel->push(translation(x));
        if (node)
            node->report();
    };

    Figures f;
    // Pushed right and left in turn: "Y" and the base joint go negative and positive.
    if (!measure_moves(f, args.moves, *arm, base, [&](int k) { report(k % 2 ? -300 : 300); },
                       [](int k) { return k % 2 == 1; }))
        return std::nullopt;
    report(0);
    run_for(20);

    // Only the mouse's loop runs from here.
    arm->remove_self();
    product.reset();
    measure_idle(
        f, args.idle_ms,
        [&] {
            std::lock_guard lock(hid->m);
            hid->plugged = false;
        },
        [&] { return mouse.device()->connected(); });
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Args args = parse_args(argc, argv);
    Station station;

    const auto polled = measure(std::make_shared<FakeHid>(), nullptr, args);
    if (!polled)
        return 1;
    print("polled", "HID report", "mouse", *polled);

    NodeStandIn node;
    if (!node.ok()) {
        std::fprintf(stderr, "no FIFO to stand in for the mouse's node\n");
        return 1;
    }
    auto hid = std::make_shared<FakeHid>();
    hid->usage_path = node.path().toStdString();
    const auto watched = measure(hid, &node, args);
    if (!watched)
        return 1;
    print("node", "HID report", "mouse", *watched);
    return 0;
}
