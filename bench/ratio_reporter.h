#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace iserial::bench {

// Google Benchmark's console report that also keeps each benchmark's median
// time per iteration, from which the figures are made.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Which of a run's times the medians are of.
    enum class Clock { kCpu, kReal };

    explicit RatioReporter(Clock clock);

    void ReportRuns(const std::vector<Run>& runs) override;

    bool failed() const { return failed_; }
    // The median time per iteration of the benchmark registered as `name`,
    // in the benchmark's time unit; negative when it did not run.
    double median(const std::string& name) const;

private:
    Clock clock_;
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
    bool failed_ = false;
};

}  // namespace iserial::bench
