// The keyboard's latency: real key presses made by the X server's XTEST extension into a window of
// this program, the station's own hook and focus, and a first-line arm driven through the default
// mapping. Prints the time from a key press sent to the server to the arm's latched VELOCITY
// (p50, p99, max). Run it under xvfb-run, with nothing else typing on that display.
#include "controller_bench.h"
#include "controllers/hc_keyboard.h"
#include "key_window.h"
#include "xtest_keyboard.h"

#include <QGuiApplication>

using namespace controller_bench;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const Args args = parse_args(argc, argv);
    XTestKeyboard xtest;
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !xtest.ok()) {
        std::fprintf(stderr, "needs an X display with the XTEST extension: run it under xvfb-run\n");
        return 1;
    }
    Station station;
    auto product = ProductClass::find(QStringLiteral("ProductVelto5"))->create();
    auto *arm = dynamic_cast<ProductArm *>(product.get());
    arm->name = QStringLiteral("Bench arm");
    const int base = arm->joints_list()[4]->device_id();

    HCKeyboard keyboard;
    keyboard.defaults_path = QStringLiteral(HC_BUILD_ROOT "/controllers/defaults_keyboard.json");
    keyboard.load_default_mappings();
    KeyWindow window;
    if (!window.take_focus()) {
        std::fprintf(stderr, "the window never got the focus\n");
        return 1;
    }

    // The right and left arrows in turn: the base joint goes positive and negative. Each press
    // lets the other arrow go first.
    Figures f;
    const bool all = measure_moves(f, args.moves, *arm, base, [&](int k) {
        const bool right = k % 2 == 0;
        xtest.key(right ? XTestKeyboard::LEFT : XTestKeyboard::RIGHT, false);
        xtest.key(right ? XTestKeyboard::RIGHT : XTestKeyboard::LEFT, true);
    }, [](int k) { return k % 2 == 0; });
    xtest.key(XTestKeyboard::LEFT, false);
    xtest.key(XTestKeyboard::RIGHT, false);
    run_for(20);
    if (!all)
        return 1;
    std::printf("XTEST key press to latched VELOCITY over %zu: p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 <= 15 ms)\n",
                f.latencies_ms.size(), percentile(f.latencies_ms, 0.5), percentile(f.latencies_ms, 0.99),
                percentile(f.latencies_ms, 1.0));
    arm->remove_self();
    return 0;
}
