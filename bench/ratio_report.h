// A console reporter that keeps each benchmark's time and counters, so that a
// benchmark program can print the ratios of its pairs at the end of the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class ratioReporter : public benchmark::ConsoleReporter {
public:
    // `sizeCounter`: a counter whose ratio ratio() prints beside the time's
    // (an output size, for instance); null for none.
    explicit ratioReporter(const char* sizeCounter = nullptr) : sizeCounter_(sizeCounter) {}

    struct figure {
        double seconds = 0;  // real time per iteration
        std::map<std::string, double> counters;
    };
    std::map<std::string, figure> figures;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Single runs, or the median of repetitions.
            if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")) continue;
            figure f{r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit), {}};
            for (const auto& [name, c] : r.counters) f.counters[name] = c.value;
            figures[r.run_name.str()] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const figure* find(const std::string& name) const {
        auto it = figures.find(name);
        return it == figures.end() ? nullptr : &it->second;
    }

    // "what  time 0.52x (12.3 / 23.6 ms)   aim ..." for time(ours) / time(anchor).
    void ratio(const char* what, const std::string& ours, const std::string& anchor, const char* aim) const {
        const figure* a = find(ours);
        const figure* b = find(anchor);
        if (a == nullptr || b == nullptr || b->seconds == 0) {
            std::printf("%-44s not measured (%s or %s missing)\n", what, ours.c_str(), anchor.c_str());
            return;
        }
        std::printf("%-44s time %5.2fx (%s / %s)", what, a->seconds / b->seconds, duration(a->seconds).c_str(),
                    duration(b->seconds).c_str());
        if (sizeCounter_ != nullptr && a->counters.count(sizeCounter_) && b->counters.count(sizeCounter_) &&
            b->counters.at(sizeCounter_) > 0) {
            std::printf(", size %.3fx", a->counters.at(sizeCounter_) / b->counters.at(sizeCounter_));
        }
        std::printf("   aim %s\n", aim);
    }

    // "what  speed 0.52x (...)": time(anchor) / time(ours), for figures where
    // more is better (throughput beside a raw copy).
    void speed(const char* what, const std::string& ours, const std::string& anchor, const char* aim) const {
        const figure* a = find(ours);
        const figure* b = find(anchor);
        if (a == nullptr || b == nullptr || a->seconds == 0) {
            std::printf("%-44s not measured (%s or %s missing)\n", what, ours.c_str(), anchor.c_str());
            return;
        }
        std::printf("%-44s speed %5.2fx (%s / %s)   aim %s\n", what, b->seconds / a->seconds, duration(a->seconds).c_str(),
                    duration(b->seconds).c_str(), aim);
    }

    static std::string duration(double seconds) {
        char buf[32];
        if (seconds < 1e-6) {
            std::snprintf(buf, sizeof buf, "%.1f ns", seconds * 1e9);
        } else if (seconds < 1e-3) {
            std::snprintf(buf, sizeof buf, "%.1f us", seconds * 1e6);
        } else {
            std::snprintf(buf, sizeof buf, "%.1f ms", seconds * 1e3);
        }
        return buf;
    }

private:
    const char* sizeCounter_;
};
