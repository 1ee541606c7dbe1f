// The iC-MU calibration's raw capture at its largest: 25,000 samples streamed every 2 ms by a
// simulated actuator (a process of its own on UDP 127.0.0.1) through the real connection server,
// read by the calibration worker while the GUI loop keeps filling the connection's buffer.
// Figures: samples kept (target at least n - 1), how long after n x period the capture ended
// (target within 0.5 s), and the GUI loop's stalls (a 1 ms timer's lateness; target p99 under
// 10 ms). Exits 1 when the capture kept nothing, so a broken path never prints a figure.
#include "HC_Core/commconnection.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/sending_switch.h"
#include "bench_server.h"
#include "built_codec_library.h"
#include "hudpanels/factory_modules/icmu_worker_link.h"
#include "hudpanels/factory_modules/thread_with_kill.h"
#include "icmu/icmu_calibration.h"
#include "icmu/testing/icmu_chip_board.h"
#include "link_test_support.h"
#include "load_measures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace {

constexpr int DEVICE = 3;
constexpr int SAMPLES = 25000;
constexpr int PERIOD_MS = 2;

int run_board(QCoreApplication &app)
{
    UdpDevice device;
    device.host<icmu_sim::IcmuChipBoard>(DEVICE);
    std::printf("%d\n", int(device.port()));
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    use_built_codec_library();
    if (argc > 1 && QByteArray(argv[1]) == "--board")
        return run_board(app);
    int samples = SAMPLES;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--samples")
            samples = std::max(100, QByteArray(argv[i + 1]).toInt());

    QProcess board;
    board.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--board")});
    if (!board.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the simulated board did not start\n");
        return 1;
    }
    const quint16 port = quint16(board.readLine().trimmed().toInt());

    BenchServer server = start_bench_server();
    if (!server)
        return 1;
    sending_switch::install_plain(true);
    CommConnection fallback;
    fallback.name = QStringLiteral("NONE");
    ConnectionManager manager;
    CommConnection link;
    link.set_type(CommType::UDP);
    link.config_connection(ConnectionConfig{QString::number(port), QStringLiteral("127.0.0.1")});
    manager.external_load();
    QElapsedTimer wait;
    wait.start();
    while (!link.connected() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!link.connected()) {
        std::fprintf(stderr, "the link did not come up\n");
        return 1;
    }
    // As the calibration panel does: the station's loop held, the tool's own packets with override.
    HoldSwitch::Hold tool = sending_switch::hold("bench");

    QObject gui;
    icmu::ICMU150Settings chip;
    icmu::CalibrationSettings settings;
    settings.device_id = DEVICE;
    settings.current_ma = 250.0;
    settings.samples = samples;
    settings.period_ms = PERIOD_MS;
    settings.master_periods = 32;
    IcmuWorkerLink worker_link(&gui, &link);
    icmu::Phasefit no_bridge;
    icmu::IcmuCalibration engine(worker_link, no_bridge, chip, settings, QString());

    std::atomic<bool> done = false;
    icmu::CaptureCounts counts;
    QElapsedTimer capture_clock;
    double capture_s = 0.0;
    ThreadWithKill worker(
        [&](const ThreadWithKill::Context &context) {
            worker_link.bind(&context, worker_link.token());
            capture_clock.start();
            counts = engine.get_raw_data(+1);
            capture_s = double(capture_clock.nsecsElapsed()) * 1e-9;
        },
        [&](const ThreadWithKill::End &end) {
            if (end.failure)
                std::fprintf(stderr, "the capture failed: %s\n", end.failure->c_str());
            done = true;
        });
    worker_link.bind(nullptr, worker.token());

    // The GUI loop's stalls: how late a 1 ms timer fires.
    std::vector<double> late_ms;
    QElapsedTimer tick_clock;
    tick_clock.start();
    qint64 last = tick_clock.nsecsElapsed();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = tick_clock.nsecsElapsed();
        late_ms.push_back(std::max(0.0, double(now - last) * 1e-6 - 1.0));
        last = now;
    });
    ticker.start(1);
    worker.start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    worker.join();

    const double expected_s = double(samples) * PERIOD_MS / 1000.0;
    const double over_s = capture_s - expected_s;
    const double p99 = percentile(late_ms, 0.99);
    std::printf("samples asked:            %d every %d ms\n", samples, PERIOD_MS);
    std::printf("samples kept:             %d (target at least %d)\n", counts.kept, samples - 1);
    std::printf("dropped:                  %d short, %d of another device, %d late\n", counts.short_packets,
                counts.other_device, counts.late);
    std::printf("capture time:             %.3f s for n x period %.3f s: %+.3f s (target within 0.5 s)\n",
                capture_s, expected_s, over_s);
    std::printf("GUI loop lateness:        p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu ticks (target p99 < 10 ms)\n",
                percentile(late_ms, 0.5), p99, percentile(late_ms, 1.0), late_ms.size());
    tool.release();
    board.kill();
    board.waitForFinished(2000);
    if (counts.kept == 0) {
        std::fprintf(stderr, "no sample arrived: nothing was measured\n");
        return 1;
    }
    const bool met = counts.kept >= samples - 1 && over_s <= 0.5 && p99 < 10.0;
    std::printf("targets: %s\n", met ? "met" : "NOT met");
    return 0;
}
