/*
 * Prints each batch of runs through the base class, then files the chosen clock's time under the
 * benchmark's name. median() works on what has been gathered by the time it is called, so it
 * belongs after the runs.
 */
#include "ratio_reporter.h"

#include <unistd.h>

#include <algorithm>

namespace iserial::bench {

// Colours only on a terminal, so that a log reads cleanly.
RatioReporter::RatioReporter(Clock clock)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), clock_(clock) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            failed_ = true;
            continue;
        }
        // The function name leaves out suffixes such as "/process_time", so look-ups by the
        // registered name match.
        const std::string& name = run.run_name.function_name;
        const double time =
            clock_ == Clock::kCpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        if (run.run_type == Run::RT_Iteration) {
            times_[name].push_back(time);
        } else if (run.aggregate_name == "median") {
            // All that reaches a reporter with --benchmark_display_aggregates_only.
            medians_[name] = time;
        }
    }
}

double RatioReporter::median(const std::string& name) const {
    const auto it = times_.find(name);
    // Single repetitions take precedence; the library's own median serves only when none were
    // reported.
    if (it == times_.end() || it->second.empty()) {
        const auto aggregate = medians_.find(name);
        return aggregate != medians_.end() ? aggregate->second : -1;
    }
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const std::size_t mid = t.size() / 2;
    // Times 4, 1, 3, 2 sort to 1, 2, 3, 4; mid is 2, giving (2 + 3) / 2 = 2.5.
    return t.size() % 2 == 1 ? t[mid] : (t[mid - 1] + t[mid]) / 2;
}

}  // namespace iserial::bench
