#pragma once
// Measures the load benchmarks report: CPU time used and percentiles of timings.
#include <QFile>
#include <QString>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// User and system CPU time so far, in seconds, of this process (RUSAGE_SELF) or this thread
// (RUSAGE_THREAD).
inline double cpu_seconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

inline double process_cpu_seconds() { return cpu_seconds(RUSAGE_SELF); }

// This process's resident memory now, in MiB.
inline double resident_mib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// This process's peak resident memory so far, in MiB.
inline double peak_mib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The value of "--name=N" on the command line, or `fallback`.
inline long argument(int argc, char *argv[], const std::string &name, long fallback)
{
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(prefix, 0) == 0)
            return std::stol(arg.substr(prefix.size()));
    }
    return fallback;
}

// This thread's CPU time so far in milliseconds, finely enough to time one short step.
inline double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// User and system CPU time so far, in seconds, of another process of this machine (a child).
inline double child_cpu_seconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray line = f.readAll();
    const auto fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The value at fraction p (0..1) of the sorted values, nearest rank; 0 when there are none.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[size_t(std::min<double>(double(v.size() - 1), std::round(p * double(v.size() - 1))))];
}

// A plain thread for scale beside a measured one on a loaded machine: it runs `sample` over and
// over, each run giving one figure (how late a wake-up was, how long a fixed piece of work took),
// and keeps the figures taken between start() and stop().
class ReferenceThread {
public:
    explicit ReferenceThread(std::function<double()> sample) : sample_(std::move(sample))
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                const double figure = sample_();
                if (recording_)
                    figures_.push_back(figure);
            }
        });
    }
    ~ReferenceThread() { stop(); }
    void start() { recording_ = true; }
    // The figures; the thread has ended and no longer touches them.
    std::vector<double> stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return figures_;
    }

private:
    std::function<double()> sample_;
    std::atomic<bool> stop_{false}, recording_{false};
    std::vector<double> figures_;
    std::thread thread_;
};
