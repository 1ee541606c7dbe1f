#pragma once
// Measures the load benchmarks report: CPU time used and percentiles of timings.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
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

// The value at fraction p (0..1) of the sorted values, nearest rank; 0 when there are none.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[size_t(std::min<double>(double(v.size() - 1), std::round(p * double(v.size() - 1))))];
}
