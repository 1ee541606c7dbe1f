#pragma once
// The processor and memory figures the diagnostics tool shows, from the platform: on Linux the
// kernel's procfs and sysfs (read below `root`, so tests can point at a folder of their own), on
// Windows the system calls. A figure the platform does not give (no CPU frequency in a virtual
// machine, a file missing) is nothing, never an error.
#include <QString>

#include <cstdint>
#include <optional>

namespace system_figures {

// Busy and total processor time of the whole system since boot, in the platform's ticks.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

std::optional<CpuTimes> cpu_times(const QString &root = QStringLiteral("/"));
// Percent of the whole system busy between two samples; nothing when no time passed.
std::optional<double> cpu_usage_percent(const CpuTimes &before, const CpuTimes &after);
// The current frequency of the first processor, in MHz.
std::optional<double> cpu_frequency_mhz(const QString &root = QStringLiteral("/"));
// This process's virtual memory size, in bytes.
std::optional<std::uint64_t> process_virtual_memory_bytes(const QString &root = QStringLiteral("/"));
// The machine's physical memory, in bytes.
std::optional<std::uint64_t> total_system_memory_bytes(const QString &root = QStringLiteral("/"));

} // namespace system_figures
