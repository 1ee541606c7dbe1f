// The pressure test's recording under a steady stream: 5,000 packets per second of a five-joint
// arm with six climate boards (positions, velocities and currents of the joints, the climate of
// every board, and packets the log does not list), in batches every 10 ms as they come from a
// link, with the files flushed every second as the panel does. Prints the packets sent, the rows
// the log counted and the rows found in the two files (lost must be 0), the process CPU time per
// second of wall time, and the first, last and peak resident memory (flat when nothing grows).
//
//   bench_pressure_log [--seconds=N] [--rate=PACKETS_PER_SECOND]   (default 3 s; target 60 s)
#include "hudpanels/factory_modules/pressure_log.h"

#include "HC_Core/enums/packets.h"
#include "load_measures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

long lines_in(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    long lines = 0;
    while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        lines += chunk.count('\n');
    }
    return lines;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const long seconds = argument(argc, argv, "seconds", 3);
    const long rate = argument(argc, argv, "rate", 5000);
    QTemporaryDir dir;
    const std::vector<PressureLog::Board> joints{{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}, {5, "E"}};
    std::vector<PressureLog::Board> climate = joints;
    climate.push_back({13, "Base"});
    PressureLog log;
    if (const auto problem = log.open(dir.path(), "HM-5XXX", "1234", PressureLog::make_columns(joints, climate),
                                      QDateTime::currentDateTime())) {
        std::fprintf(stderr, "cannot open the log: %s\n", qPrintable(*problem));
        return 1;
    }
    // What one arm sends: joint readings most of the time, climate now and then, and packets
    // the log does not list.
    const int packets[] = {int(PacketID::POSITION), int(PacketID::VELOCITY), int(PacketID::CURRENT),
                           int(PacketID::POSITION), int(PacketID::VELOCITY), int(PacketID::CURRENT),
                           int(PacketID::INTERNAL_TEMPERATURE), int(PacketID::INTERNAL_PRESSURE),
                           int(PacketID::INTERNAL_HUMIDITY), int(PacketID::MODE)};
    const int devices[] = {1, 2, 3, 4, 5, 13};
    long sent = 0, listed = 0, demands = 0;
    QElapsedTimer clock;
    clock.start();
    const double cpu_start = process_cpu_seconds();
    const double first_mib = resident_mib();
    const int batch_ms = 10;
    QTimer batches;
    batches.setTimerType(Qt::PreciseTimer);
    QObject::connect(&batches, &QTimer::timeout, [&] {
        const double t = double(clock.nsecsElapsed()) * 1e-9;
        // A late tick (a loaded machine) catches up, so the rate holds over the run.
        const long due = std::max(0L, long(double(rate) * t) - sent);
        for (long i = 0; i < due; ++i, ++sent) {
            const int packet = packets[sent % std::size(packets)];
            const int device = devices[(sent / std::size(packets)) % std::size(devices)];
            // A demand to a joint now and then, as the control task sends them.
            if (sent % 10 == 9 && device != 13) {
                log.control(device, int(PacketID::POSITION), 0.001 * double(sent % 1000), t);
                ++demands;
                continue;
            }
            const bool is_listed = packet != int(PacketID::MODE)
                                   && !(device == 13 && (packet == int(PacketID::POSITION) || packet == int(PacketID::VELOCITY)
                                                         || packet == int(PacketID::CURRENT)));
            log.reading(device, packet, {0.5 + double(i) * 1e-3, 1.0}, t);
            listed += is_listed ? 1 : 0;
        }
    });
    QTimer flushes;
    QObject::connect(&flushes, &QTimer::timeout, [&] { log.flush(); });
    batches.start(batch_ms);
    flushes.start(1000);
    QTimer::singleShot(int(seconds * 1000), &app, [&] { app.quit(); });
    app.exec();
    const double wall = double(clock.nsecsElapsed()) * 1e-9;
    const double cpu = process_cpu_seconds() - cpu_start;
    const double last_mib = resident_mib();
    const std::uint64_t counted = log.rows_written();
    log.close();
    const long graph_rows = lines_in(log.graph_path()) - 1;
    const long raw_rows = lines_in(log.raw_path()) - 1;
    const long expected_graph = listed + demands;
    std::printf("pressure log: %ld s, %ld packets sent (%.0f per second), %ld listed readings, %ld demands\n", seconds,
                sent, double(sent) / wall, listed, demands);
    std::printf("rows: counted %llu, graph file %ld (lost %ld), raw file %ld (lost %ld)\n",
                static_cast<unsigned long long>(counted), graph_rows, expected_graph - graph_rows, raw_rows,
                listed - raw_rows);
    std::printf("cpu: %.2f %% of one core\n", 100.0 * cpu / wall);
    std::printf("memory: first %.1f MiB, last %.1f MiB, peak %.1f MiB\n", first_mib, last_mib, peak_mib());
    // The benchmark's work must have happened: rows written and none lost.
    if (sent == 0 || graph_rows != expected_graph || raw_rows != listed || !log.error().isEmpty()) {
        std::fprintf(stderr, "FAILED: rows lost or nothing sent (%s)\n", qPrintable(log.error()));
        return 1;
    }
    return 0;
}
