// Speed goals against a reference simulator, checked on a shared and loaded machine: each side
// runs the same program several times, the runs of the two sides interleaved, and the fastest
// run of each side counts (a run only gets slower from what else the machine does). The ratio of
// the two best rates is shown in the benchmark's counters and, after all benchmarks, on a line
// of its own with the goal; a missed goal starts its line with "below goal".
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace speedgoal {

// CPU seconds used so far by this process.
inline double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds used so far by the waited-for children of this process (a reference simulator run
// as a program, and the shell around it).
inline double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The fastest of the runs of one side.
class Fastest {
public:
    void Add(uint64_t instructions, double seconds) {
        ++runs_;
        if (seconds <= 0) return;
        const double rate = static_cast<double>(instructions) / seconds;
        if (rate > rate_) rate_ = rate;
    }
    // Times one run in this process's CPU time; `run` returns the instructions that it executed.
    template <typename Run>
    void Time(Run&& run) {
        const double begin = CpuSeconds();
        const uint64_t instructions = std::forward<Run>(run)();
        Add(instructions, CpuSeconds() - begin);
    }
    double Rate() const { return rate_; }  // instructions per second, 0 before a timed run
    int Runs() const { return runs_; }

private:
    double rate_ = 0;
    int runs_ = 0;
};

// How many times as fast `ours` was as `reference`, best run against best run.
inline double Ratio(const Fastest& ours, const Fastest& reference) {
    return reference.Rate() > 0 ? ours.Rate() / reference.Rate() : 0;
}

struct Outcome {
    std::string what;
    double ratio;
    double goal;
    int runs;
};

inline std::vector<Outcome>& Outcomes() {
    static std::vector<Outcome> outcomes;
    return outcomes;
}

// Puts the ratio (under `counter`) and the goal in the benchmark's counters and keeps both for
// the lines printed after the benchmarks.
inline void Report(benchmark::State& state, const std::string& what, const std::string& counter,
                   const Fastest& ours, const Fastest& reference, double goal) {
    const double ratio = Ratio(ours, reference);
    state.counters[counter] = ratio;
    state.counters["goal"] = goal;
    Outcomes().push_back({what, ratio, goal, std::min(ours.Runs(), reference.Runs())});
}

// The line of one comparison.
inline std::string Line(const Outcome& o) {
    char text[256];
    std::snprintf(text, sizeof text, "%s%s: %.2f times as fast, best of %d runs each (goal: at least %g times)",
                  o.ratio < o.goal ? "below goal: " : "", o.what.c_str(), o.ratio, o.runs, o.goal);
    return text;
}

// The main function of a benchmark program with speed goals: the benchmarks, then one line per
// comparison.
inline int Main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Outcome& o : Outcomes()) std::printf("%s\n", Line(o).c_str());
    return 0;
}

}  // namespace speedgoal
