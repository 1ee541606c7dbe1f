// The help side panel's two loads:
//  1. hover help: one mouse move checked against 1,000 registered markers (p50, p99, max);
//  2. hardware errors: 64 boards each reporting four flags at 10 Hz (default 60 s, --seconds=N),
//     every report a line of the run's error log; lines written against lines expected, and the
//     process's CPU over the run.
// Run under xvfb-run (the markers sit on items of a window).
#include "HC_Core/enums/packets.h"
#include "built_arm_configurations.h"
#include "global_settings.h"
#include "hudpanels/modules/help_panels/error_notifications.h"
#include "hudpanels/modules/help_panels/help_layer.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "load_measures.h"
#include "products/base_products.h"
#include "products/product_classes.h"
#include "products/selected_device_manager.h"
#include "temp_home.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void hover(int markers)
{
    QQuickWindow window;
    window.resize(1600, 1000);
    std::vector<std::unique_ptr<QQuickItem>> items;
    for (int i = 0; i < markers; ++i) {
        auto item = std::make_unique<QQuickItem>(window.contentItem());
        item->setPosition(QPointF((i % 40) * 40, (i / 40) * 40));
        item->setSize(QSizeF(38, 38));
        auto *marker = new HelpLayer(item.get());
        marker->set_help_name(QStringLiteral("item %1").arg(i));
        items.push_back(std::move(item));
    }
    HelpSection *section = HelpSection::get_instance();
    std::vector<double> us;
    QElapsedTimer t;
    for (int i = 0; i < 20000; ++i) {
        const QPointF pos((i * 37) % 1600, (i * 53) % 1000);
        t.start();
        section->on_mouse_pos(&window, pos);
        us.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    std::printf("hover: %d markers, one mouse move: p50 %.1f us, p99 %.1f us, max %.1f us\n", markers,
                percentile(us, 0.5), percentile(us, 0.99), percentile(us, 1.0));
    items.clear();
}

void errors(int seconds)
{
    TempHome home;
    use_built_arm_configurations();
    register_product_classes();
    SelectedDeviceManager selection;
    GlobalSettings settings;
    std::vector<std::unique_ptr<HSProduct>> arms;
    std::vector<std::pair<ProductArm *, Device *>> boards;
    while (boards.size() < 64) {
        arms.push_back(ProductClass::find(QStringLiteral("ProductMorvic7"))->create());
        auto *arm = dynamic_cast<ProductArm *>(arms.back().get());
        arm->stop_runtime_loops();
        for (Device *d : arm->device_list())
            if (boards.size() < 64)
                boards.emplace_back(arm, d);
    }
    HelpLayoutPanel2 *panel = HelpLayoutPanel2::get_instance();
    ErrorHelpDisplay *display = HelpLayoutPanel::instance()->error_display();
    // Four flags in every report: bits 1, 3, 12 and 25.
    const PacketValue word = PacketValue::bytes({0x0a, 0x10, 0x00, 0x02});
    long long reports = 0;
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        for (auto &[arm, device] : boards) {
            if (auto *w = const_cast<ErrorProductObject *>(display->watcher(arm)))
                w->status_handler(device->device_id(), word);
            ++reports;
        }
    });
    const double cpu0 = process_cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    tick.start();
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    tick.stop();
    display->log().flush();
    const double cpu = process_cpu_seconds() - cpu0;
    const double elapsed = double(wall.elapsed()) / 1000.0;
    long long lines = -1; // the header
    if (const auto path = display->log().path()) {
        QFile f(QString::fromStdString(path->string()));
        if (f.open(QIODevice::ReadOnly))
            while (!f.atEnd()) {
                f.readLine();
                ++lines;
            }
    }
    std::printf("errors: 64 boards x 4 flags at 10 Hz for %.1f s: %lld reports, %lld log lines (expected %lld), "
                "process CPU %.1f %% of a core\n",
                elapsed, reports, lines, reports * 4, 100.0 * cpu / elapsed);
    (void)panel;
    arms.clear();
    help_panels::shutdown();
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 60;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(1, std::atoi(argv[i] + 10));
    QApplication app(argc, argv);
    hover(1000);
    errors(seconds);
    return 0;
}
