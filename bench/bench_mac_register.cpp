// The MAC register at its full size: 4,080 entries (every pair of the maker's block but the last,
// and one row of another maker's), opened, checked and read, the next pair given, the file read
// again before programming, one entry appended and saved. Target: the whole round under 1 s.
#include "hudpanels/factory_modules/mac_address_registry.h"

#include "checked_benchmark_main.h"
#include "mac_register_workbook.h"
#include "qt_test_support.h"
#include "temp_home.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_full_register_round(benchmark::State &state)
{
    qt_test_app();
    TempHome home;
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("full.xlsx"));
    const QString path = dir.filePath(QStringLiteral("register.xlsx"));
    RegisterBook book;
    for (int e = 0; e <= 15; ++e)
        for (int f = 0; f <= 254; ++f)
            if (!(e == 15 && f == 254))
                book.rows.push_back(register_row(e, f, MacAddressRegistryManager::ZVL_MAC_ADDRESS));
    book.rows.push_back(register_row(0, 0, {0x00, 0x11, 0x22, 0x33}));
    book.write(original);
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        QFile::copy(original, path);
        state.ResumeTiming();

        MacAddressRegistryManager manager;
        if (!manager.on_file_select(path)) {
            state.SkipWithError(manager.last_error().toStdString().c_str());
            return;
        }
        const auto [e, f] = manager.get_next_free_mac_address();
        if (manager.check_before_programming(e, f)) {
            state.SkipWithError("the free pair was refused");
            return;
        }
        manager.write_mac_address_entry(manager.create_mac_address_entry(e, f, QStringLiteral("RU2708"), {1, 0, 0}, 1'750'000'000));
        if (!manager.save_file()) {
            state.SkipWithError(manager.last_error().toStdString().c_str());
            return;
        }
        entries = manager.entries().size();
    }
    // The work happened: the register read back holds the appended row.
    if (entries != 4081) {
        state.SkipWithError("the saved register does not read back with 4,081 entries");
        return;
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_full_register_round)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

HC_CHECKED_BENCHMARK_MAIN()
