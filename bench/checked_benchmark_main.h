#pragma once
// The main of the Google Benchmark programs, in place of BENCHMARK_MAIN(): a benchmark whose work
// did not happen says so with state.SkipWithError(why), and then the program prints which and why
// and exits non-zero, instead of printing a figure for work never done. A run in which no
// benchmark ran at all fails the same way.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

class CheckedReporter : public benchmark::ConsoleReporter {
public:
    std::vector<std::string> failures;
    std::size_t runs = 0;

    void ReportRuns(const std::vector<Run> &reports) override
    {
        for (const Run &run : reports) {
            ++runs;
            if (run.error_occurred)
                failures.push_back(run.benchmark_name() + ": " + run.error_message);
        }
        ConsoleReporter::ReportRuns(reports);
    }
};

inline int run_checked_benchmarks(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CheckedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const std::string &failure : reporter.failures)
        std::fprintf(stderr, "the work was not done, no figure holds: %s\n", failure.c_str());
    if (!reporter.failures.empty())
        return 1;
    if (reporter.runs == 0) {
        std::fprintf(stderr, "no benchmark ran\n");
        return 1;
    }
    return 0;
}

#define HC_CHECKED_BENCHMARK_MAIN()                                                                                    \
    int main(int argc, char **argv) { return run_checked_benchmarks(argc, argv); }
