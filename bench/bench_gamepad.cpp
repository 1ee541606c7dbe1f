// The gamepad's latency and load: a virtual SDL pad in front of the real reader and the gamepad's
// loop on the event loop, driving a first-line arm through the default mapping.
// Prints the time from a stick's move to the arm's latched VELOCITY (p50, p99, max), and the CPU
// the loop takes with a pad connected and idle, and with none, for both ways the gamepad reads:
// - polled: a pad without a device node (a virtual pad, and every pad on Windows);
// - node: a pad whose device node is watched. A virtual pad has none, so a FIFO stands in for it.
#include "controller_bench.h"
#include "controllers/gamepad_v4.h"
#include "controllers/sdl_gamepad_reader.h"
#include "virtual_sdl_pad.h"

namespace {

using namespace controller_bench;

// The real SDL reader, saying that the held pad reports through `node`.
class NodeReader : public GamepadReader {
public:
    explicit NodeReader(QString node) : node_(std::move(node)) {}
    std::vector<QString> enumerate() override { return sdl_.enumerate(); }
    bool hold(int index) override { return held_ = sdl_.hold(index); }
    void release() override
    {
        held_ = false;
        sdl_.release();
    }
    std::vector<GamepadEvent> read() override { return sdl_.read(); }
    QString wake_node() const override { return held_ ? node_ : QString(); }

private:
    SdlGamepadReader sdl_{gamepad_tables::Platform::Linux};
    QString node_;
    bool held_ = false;
};

// One gamepad with its own arm and pad: the moves, then the idle loads. `node` reports once per
// move when the gamepad watches one. Nothing when the pad or a move got lost.
std::optional<Figures> measure(std::unique_ptr<GamepadReader> reader, const NodeStandIn *node, const Args &args)
{
    auto product = ProductClass::find(QStringLiteral("ProductVelto5"))->create();
    auto *arm = dynamic_cast<ProductArm *>(product.get());
    arm->name = QStringLiteral("Bench arm");
    const int base = arm->joints_list()[4]->device_id();

    GamepadV4 gamepad(std::move(reader), gamepad_tables::Platform::Linux);
    gamepad.defaults_path = QStringLiteral(HC_BUILD_ROOT "/controllers/defaults.json");
    gamepad.load_default_mappings();
    auto pad = std::make_unique<VirtualSdlPad>();
    QElapsedTimer waited;
    waited.start();
    while (!gamepad.controller()->connected() && waited.elapsed() < 5000)
        run_for(10);
    if (!gamepad.controller()->connected() || bool(node) != gamepad.inputs()->watching()) {
        std::fprintf(stderr, "the virtual pad was not found, or is not read the way this run measures\n");
        return std::nullopt;
    }
    const auto move = [&](int raw) {
        pad->set_axis(SDL_CONTROLLER_AXIS_LEFTX, raw);
        if (node)
            node->report();
    };

    Figures f;
    if (!measure_moves(f, args.moves, *arm, base, [&](int k) { move(k % 2 ? 30000 : -30000); },
                       [](int k) { return k % 2 == 1; }))
        return std::nullopt;
    move(0);
    run_for(20);

    // Only the gamepad's loop runs from here.
    arm->remove_self();
    product.reset();
    measure_idle(f, args.idle_ms, [&] { pad->detach(); }, [&] { return gamepad.controller()->connected(); });
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const Args args = parse_args(argc, argv, [](const QString &a) {
        if (a.startsWith(QLatin1String("--poll-ms=")))
            InputsGamepadController::POLL_PERIOD = std::chrono::milliseconds(a.mid(10).toInt());
    });
    Station station;

    const auto polled = measure(nullptr, nullptr, args);
    if (!polled)
        return 1;
    print("polled", "stick move", "pad", *polled);

    NodeStandIn node;
    if (!node.ok()) {
        std::fprintf(stderr, "no FIFO to stand in for the pad's node\n");
        return 1;
    }
    const auto watched = measure(std::make_unique<NodeReader>(node.path()), &node, args);
    if (!watched)
        return 1;
    print("node", "stick move", "pad", *watched);
    return 0;
}
