// Data logger under a steady stream: 5,000 rows per second from the products' tap into one CSV
// file, written, flushed and synced every 0.5 s by the logger's writer. Prints the rows sent and
// the rows found in the file (lost = sent - found, must be 0), the peak and the first and last
// resident memory (flat when the buffers are reused), and the CPU time per second: of the whole
// process, of the GUI thread inside the logger's entry point, and of the writer thread.
//
// Packets arrive in batches, as they do from the links (a batch every 10 ms by default).
//
//   bench_datalogger [--seconds=N] [--rate=ROWS_PER_SECOND] [--batch-ms=MS]
//   (default 3 s; the target run is --seconds=30)
#include "HC_Core/datalogger.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/linked_product.h"
#include "load_measures.h"
#include "stub_product.h"
#include "temp_home.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const long seconds = argument(argc, argv, "seconds", 3);
    const long rate = argument(argc, argv, "rate", 5000);
    const long batch_ms = argument(argc, argv, "batch-ms", 10);
    TempHome home;
    const std::filesystem::path folder = home.home() / "logs";
    std::filesystem::create_directories(folder);

    StubProduct arm(QStringLiteral("Bench arm"));
    DataLogging *logger = DataLogging::create();
    logger->set_folder_path(QString::fromStdString(folder.string()));
    logger->file_name = QStringLiteral("bench");
    logger->mode.clear();
    logger->add_product(&arm);
    logger->log_all_packets = true;
    if (const auto refusal = logger->toggle_datalogger()) {
        std::fprintf(stderr, "cannot enable the logger: %s\n", qPrintable(*refusal));
        return 1;
    }
    DataLogging::set_logging_now(true);

    long sent = 0;
    const long total = seconds * rate;
    double first_rss = 0, last_rss = 0, logger_cpu = 0;
    QElapsedTimer clock;
    const double cpu_start = cpu_seconds(RUSAGE_SELF), gui_cpu_start = cpu_seconds(RUSAGE_THREAD);
    clock.start();
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const long due = std::min(total, long(double(clock.nsecsElapsed()) * 1e-9 * double(rate)));
        const double before = thread_cpu_seconds();
        for (; sent < due; ++sent) {
            // Every row differs (a real stream of changing positions), so none is skipped as a repeat.
            const PacketValue data = PacketValue::floats({float(sent), float(sent % 1000) * 0.001f, -1.25f, 3.5f});
            DataLogging::log_packet(&arm, 1 + int(sent % 8), int(PacketID::POSITION), data);
        }
        logger_cpu += thread_cpu_seconds() - before;
        if (first_rss == 0 && clock.elapsed() >= 1000)
            first_rss = resident_mib();
        if (sent >= total) {
            feed.stop();
            app.quit();
        }
    });
    feed.start(int(batch_ms));
    app.exec();
    const double wall = double(clock.nsecsElapsed()) * 1e-9;
    last_rss = resident_mib();
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_start;
    const double gui_cpu = cpu_seconds(RUSAGE_THREAD) - gui_cpu_start;
    const std::optional<std::filesystem::path> path = logger->file_path();

    DataLogging::set_logging_now(false);
    logger->close_file();
    long found = -1; // the header is not a row
    if (path) {
        std::ifstream in(*path);
        for (std::string line; std::getline(in, line);)
            ++found;
    }
    std::printf("data logger: %ld rows/s in batches every %ld ms for %.1f s\n", rate, batch_ms, wall);
    std::printf("  rows sent %ld, rows in the file %ld, rows lost %ld\n", sent, found, sent - found);
    std::printf("  resident memory after 1 s %.1f MiB, at the end %.1f MiB, peak %.1f MiB\n", first_rss, last_rss,
                peak_mib());
    std::printf("  CPU per second, %% of one core: whole process %.2f, GUI thread in the logger %.2f (the GUI thread "
                "with this feed %.2f), writer thread %.2f\n",
                100.0 * cpu / wall, 100.0 * logger_cpu / wall, 100.0 * gui_cpu / wall, 100.0 * (cpu - gui_cpu) / wall);
    if (!logger->last_error.isEmpty())
        std::printf("  error: %s\n", qPrintable(logger->last_error));
    DataLogging::delete_all();
    return sent == found ? 0 : 1;
}
