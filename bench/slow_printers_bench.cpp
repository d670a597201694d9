// A pass over six printers that each answer only after a fixed delay,
// against one such printer alone: how far asking the printers side by side
// keeps a pass as short as one printer's.
//
// Each pass is the session's first scan() on the in-memory platform, over
// printers alike (each asked exactly what the one alone is asked) whose
// every reply comes kReplyLatencyMs after its command; the platform's reads
// wait for it. Wall time, since the pass is mostly waiting; the two sides'
// repetitions interleaved, their medians set against each other. The same
// six asked one after another are timed too, for scale.
//
//   bench-slow-printers-<model> [google benchmark flags]
//
// ISERIAL_PROFILE names the model (CMake sets it).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

#include "bench_printers.h"
#include "memory_platform.h"
#include "model_profiles.h"
#include "printer_session.h"
#include "ratio_reporter.h"

namespace {

using namespace iserial;

constexpr int kReplyLatencyMs = 20;
// Passes per repetition: each takes a few of the delays, so few are needed.
constexpr int kPassesPerRepetition = 2;
constexpr int kOneAfterAnotherRepetitions = 3;

const ModelProfile& profile() { return profiles::ISERIAL_PROFILE(); }

void slowPass(benchmark::State& state, int printerCount, bool parallel) {
    // Every wait of the pass, for a reply or a silent line, on the wall
    // clock, as on a node.
    MemoryPlatform platform(MemoryPlatform::Time::kReal);
    const auto printers =
        bench::addPrinters(platform, profile(), bench::alikePrinters(profile(), printerCount));
    for (const auto& printer : printers) printer->setReplyLatencyMs(kReplyLatencyMs);
    std::optional<PrinterSession> session;
    for (auto _ : state) {
        // Every printer is new to a new session: the pass asks each the
        // most it ever does.
        session.emplace(profile(), platform);
        session->setParallel(parallel);
        session->scan();
    }
    if (!session || !bench::allReady(session->rows(), printerCount)) {
        state.SkipWithError("the pass made no Ready row for every printer");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const char* const six = "SlowPass/six_printers/side_by_side";
    const char* const one = "SlowPass/one_printer";
    const char* const sixInTurn = "SlowPass/six_printers/one_after_another";
    benchmark::RegisterBenchmark(six, slowPass, bench::kPrinterCount, true)
        ->Iterations(kPassesPerRepetition)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(one, slowPass, 1, true)
        ->Iterations(kPassesPerRepetition)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(sixInTurn, slowPass, bench::kPrinterCount, false)
        ->Iterations(1)
        ->Repetitions(kOneAfterAnotherRepetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    bench::RatioReporter reporter(bench::RatioReporter::Clock::kReal);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double sixMs = reporter.median(six);
    const double oneMs = reporter.median(one);
    const double sixInTurnMs = reporter.median(sixInTurn);
    std::printf("\n%.*s, first pass over printers answering after %d ms (median wall time):\n",
                static_cast<int>(profile().name.size()), profile().name.data(), kReplyLatencyMs);
    if (sixMs <= 0 || oneMs <= 0 || sixInTurnMs <= 0 || reporter.failed()) {
        std::printf("  not measured\n");
        return 1;
    }
    std::printf("  six printers against one: %.1f ms, one %.1f ms, ratio %.2f (aim 1.30 or less)\n",
                sixMs, oneMs, sixMs / oneMs);
    std::printf("  for scale, six asked one after another: %.1f ms, ratio %.2f\n", sixInTurnMs,
                sixInTurnMs / oneMs);
    return 0;
}
