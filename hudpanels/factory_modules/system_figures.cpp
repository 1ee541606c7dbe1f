/*
 * Gathers each figure in one of two ways chosen at compile time: Windows calls, which ignore the
 * root argument, or text files parsed below that root. Every reader gives nothing when its source
 * is missing or does not parse, so callers need no other error path. Processor load takes two
 * steps: cpu_times gives running totals, and cpu_usage_percent compares two such samples taken
 * some time apart. No state is kept here, so the caller holds the earlier sample.
 */
#include "hudpanels/factory_modules/system_figures.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

namespace system_figures {

namespace {

// Reads a whole file below `root`, adding the slash between them if it is missing. The attribute
// keeps the Windows build, which reads no files, free of an unused function warning.
[[maybe_unused]] std::optional<QString> read_text(const QString &root, const QString &path)
{
    QString full = root;
    if (!full.endsWith(u'/'))
        full += u'/';
    full += path;
    QFile file(full);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // procfs files report size 0: read until the end.
    return QString::fromLatin1(file.readAll());
}

// The number after `key` on its line of a "key: value unit" file, times `unit`.
[[maybe_unused]] std::optional<std::uint64_t> keyed_value(const QString &text, const QString &key, std::uint64_t unit)
{
    // For key "MemTotal" and unit 1024, the line "MemTotal:  16384 kB" leaves ":  16384 kB" after
    // the key. Splitting at colons and blanks gives "16384" and "kB", and the result is 16384 *
    // 1024 = 16777216. The unit word in the file is not looked at, so the caller must know it.
    for (const QString &line : text.split(u'\n')) {
        if (!line.startsWith(key))
            continue;
        const QStringList parts = line.mid(key.size()).split(QRegularExpression(QStringLiteral("[\\s:]+")), Qt::SkipEmptyParts);
        // The first line that starts with the key decides: if its number is missing or unreadable,
        // later lines are not tried.
        if (parts.isEmpty())
            return std::nullopt;
        bool ok = false;
        const std::uint64_t value = parts.front().toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        return value * unit;
    }
    return std::nullopt;
}

} // namespace

std::optional<double> cpu_usage_percent(const CpuTimes &before, const CpuTimes &after)
{
    // The counters are unsigned, so a sample that runs backwards would wrap to a huge difference.
    // Equal totals would divide by zero.
    if (after.total <= before.total || after.busy < before.busy)
        return std::nullopt;
    // From busy 150 of 1000 to busy 200 of 1200 is 50 busy ticks out of 200, so 25 percent.
    return 100.0 * double(after.busy - before.busy) / double(after.total - before.total);
}

#ifdef _WIN32

namespace {
// Joins the two 32-bit halves of a FILETIME. The high half is widened before the shift, as
// shifting a 32-bit value by 32 is undefined: high 1 and low 5 give 4294967301.
std::uint64_t ticks(const FILETIME &t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
} // namespace

std::optional<CpuTimes> cpu_times(const QString &)
{
    FILETIME idle, kernel, user;
    if (!GetSystemTimes(&idle, &kernel, &user))
        return std::nullopt;
    // Kernel time includes the idle time.
    const std::uint64_t total = ticks(kernel) + ticks(user);
    // Idle time is already inside the total, so taking it away leaves the busy part. With kernel
    // 900, user 100 and idle 800, total is 1000 and busy is 200.
    return CpuTimes{total - ticks(idle), total};
}

std::optional<double> cpu_frequency_mhz(const QString &)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    // The size goes in as the room in `mhz` and comes back as the bytes written, so it must be set
    // before the call.
    DWORD mhz = 0, size = sizeof mhz;
    const bool ok = RegQueryValueExW(key, L"~MHz", nullptr, nullptr, reinterpret_cast<LPBYTE>(&mhz), &size) == ERROR_SUCCESS;
    // Closed before the result is looked at, so the key is released on failure too.
    RegCloseKey(key);
    return ok ? std::optional<double>(mhz) : std::nullopt;
}

std::optional<std::uint64_t> process_virtual_memory_bytes(const QString &)
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    // The size passed tells the call that this is the extended structure; PrivateUsage exists only
    // in that one, hence the cast.
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters))
        return std::nullopt;
    return counters.PrivateUsage;
}

std::optional<std::uint64_t> total_system_memory_bytes(const QString &)
{
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's length is filled in first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return std::nullopt;
    return status.ullTotalPhys;
}

#else

std::optional<CpuTimes> cpu_times(const QString &root)
{
    const auto text = read_text(root, QStringLiteral("proc/stat"));
    if (!text)
        return std::nullopt;
    const QString first = text->section(u'\n', 0, 0);
    // The blank after "cpu" matters: the line for all processors together starts with "cpu ",
    // those of single processors with "cpu0", "cpu1" and so on.
    if (!first.startsWith(QLatin1String("cpu ")))
        return std::nullopt;
    const QStringList fields = first.mid(4).split(u' ', Qt::SkipEmptyParts);
    // Without the fourth field there is no idle time, and busy could not be told from total.
    if (fields.size() < 4)
        return std::nullopt;
    CpuTimes t;
    // Stops after eight fields because the guest times that follow are already counted in user and
    // nice time. For "cpu  100 0 50 800 50 0 0 0" the total is 1000 and busy is 150, leaving out
    // 800 idle and 50 iowait.
    for (int i = 0; i < fields.size() && i < 8; ++i) {
        bool ok = false;
        const std::uint64_t v = fields[i].toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        t.total += v;
        // idle (3) and iowait (4) are not busy.
        if (i != 3 && i != 4)
            t.busy += v;
    }
    return t;
}

std::optional<double> cpu_frequency_mhz(const QString &root)
{
    // This file holds kHz: 2400000 gives 2400 MHz. An unreadable or zero value falls through to
    // the next source.
    if (const auto khz = read_text(root, QStringLiteral("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq"))) {
        bool ok = false;
        const double value = khz->trimmed().toDouble(&ok);
        if (ok && value > 0)
            return value / 1000.0;
    }
    // Many virtual machines have no cpufreq: the kernel's own figure, when it gives one.
    if (const auto info = read_text(root, QStringLiteral("proc/cpuinfo"))) {
        for (const QString &line : info->split(u'\n')) {
            // The first processor with a usable value is taken. For "cpu MHz : 2394.5" the part
            // after the colon is parsed; a bad line is passed over and the search goes on.
            if (!line.startsWith(QLatin1String("cpu MHz")))
                continue;
            bool ok = false;
            const double value = line.section(u':', 1).trimmed().toDouble(&ok);
            if (ok && value > 0)
                return value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> process_virtual_memory_bytes(const QString &root)
{
    const auto status = read_text(root, QStringLiteral("proc/self/status"));
    // The kernel writes these sizes in units of 1024 bytes though it labels them kB, hence the
    // factor here and for MemTotal.
    return status ? keyed_value(*status, QStringLiteral("VmSize"), 1024) : std::nullopt;
}

std::optional<std::uint64_t> total_system_memory_bytes(const QString &root)
{
    const auto meminfo = read_text(root, QStringLiteral("proc/meminfo"));
    return meminfo ? keyed_value(*meminfo, QStringLiteral("MemTotal"), 1024) : std::nullopt;
}

#endif

} // namespace system_figures
