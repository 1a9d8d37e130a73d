#pragma once
// Prints Google Benchmark's usual table, then each figure that has a goal beside it, met or
// NOT MET. A goal names a benchmark (exactly), the figure (the real time, or a counter) and its
// limit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

struct Goal {
    std::string benchmark; // the run's name, as the table prints it
    std::string counter;   // empty: the real time per iteration, in the benchmark's unit
    double limit;          // the figure must stay below it
    std::string text;      // the goal as people read it
};

class GoalReporter : public benchmark::ConsoleReporter {
public:
    explicit GoalReporter(std::vector<Goal> goals)
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None), _goals(std::move(goals))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            Figures& figures = _figures[run.benchmark_name()];
            figures.time = run.GetAdjustedRealTime();
            figures.unit = benchmark::GetTimeUnitString(run.time_unit);
            for (const auto& counter : run.counters)
                figures.counters[counter.first] = counter.second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-92s %-14s %-24s %s\n", "figure", "value", "goal", "");
        for (const Goal& goal : _goals) {
            const auto it = _figures.find(goal.benchmark);
            if (it == _figures.end())
                continue; // not run (filtered out, or left out on purpose)
            const Figures& f = it->second;
            double value = f.time;
            std::string unit = f.unit;
            if (!goal.counter.empty()) {
                const auto c = f.counters.find(goal.counter);
                if (c == f.counters.end())
                    continue;
                value = c->second;
                unit = "";
            }
            const std::string figure = goal.benchmark + (goal.counter.empty() ? "" : " [" + goal.counter + "]");
            char shown[64];
            std::snprintf(shown, sizeof shown, "%.3g %s", value, unit.c_str());
            std::printf("%-92s %-14s %-24s %s\n", figure.c_str(), shown, goal.text.c_str(),
                        value < goal.limit ? "met" : "NOT MET");
        }
        std::fflush(stdout);
    }

private:
    struct Figures {
        double time = 0;
        std::string unit;
        std::map<std::string, double> counters;
    };
    std::vector<Goal> _goals;
    std::map<std::string, Figures> _figures;
};

} // namespace bench
