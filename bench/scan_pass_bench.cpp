// The scan pass against its protocol floor, and the device opens and
// transfers of a pass against the count its rules imply.
//
// The pass is the session's scan() over six Ready simulated printers in
// memory, as the window's worker and every front end run it: side by side,
// one thread per printer (the default), and also one after another
// (setParallel(false)), so that the cost of the threads shows. The floor
// makes exactly the transfers that the pass made (recorded from one pass:
// the same frames to the same nodes, the same reads, the reads for a silent
// line among them, on as many opens) straight on channels of the same
// MemoryPlatform, one after another, and nothing else: no discovery, no
// threads, no rows. Six threads that do nothing, started and joined, are
// timed too: what a side-by-side pass pays for its threads alone. All are
// timed in one run, their repetitions interleaved, and set against each
// other as medians of CPU time: CPU time, since other work shares this
// machine, and of the whole process, since a side-by-side pass spends most
// of its time on threads of its own.
//
//   bench-pass-<model> [google benchmark flags]
//
// ISERIAL_PROFILE names the model (CMake sets it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_printers.h"
#include "command_frame.h"
#include "memory_platform.h"
#include "model_profiles.h"
#include "parallel_jobs.h"
#include "printer_session.h"
#include "ratio_reporter.h"

namespace {

using namespace iserial;

// Every so many iterations, with the clock stopped, the in-memory logs are
// emptied (they would grow without end) and checked.
constexpr int kHousekeepingEvery = 256;

const ModelProfile& profile() { return profiles::ISERIAL_PROFILE(); }

// The transfers of one open of a node, as a pass made them.
struct Open {
    std::string path;
    std::vector<MemoryPlatform::TransferRecord> transfers;
};

bool allTransfersAsExpected(const std::vector<MemoryPlatform::TransferRecord>& transfers) {
    return std::all_of(transfers.begin(), transfers.end(), bench::transferAsExpected);
}

// Cuts a pass's transfers into the opens they were made on, in the order
// the opens came: the exchanges of printers asked side by side interleave,
// but each open's transfers come one after another. False when a transfer
// went otherwise than a sound printer makes it go.
bool opensOf(const std::vector<MemoryPlatform::TransferRecord>& transfers,
             std::vector<Open>& opens) {
    std::map<std::uint64_t, std::size_t> index;
    opens.clear();
    for (const auto& t : transfers) {
        if (!bench::transferAsExpected(t)) return false;
        const auto [at, added] = index.try_emplace(t.open, opens.size());
        if (added) opens.push_back(Open{t.path, {}});
        opens[at->second].transfers.push_back(t);
    }
    return true;
}

// Six Ready printers of the model in memory.
struct Printers {
    MemoryPlatform platform;
    std::vector<std::shared_ptr<SimulatedPrinter>> printers =
        bench::addPrinters(platform, profile(), bench::readyPrinters(profile()));

    // Empties the logs; false when a transfer since the last call failed.
    bool housekeep() {
        const bool ok = allTransfersAsExpected(platform.transfers());
        platform.clearTransfers();
        for (const auto& printer : printers) printer->clearLog();
        return ok;
    }

    int sum(int (MemoryPlatform::*count)(const std::string&) const) const {
        int total = 0;
        for (int i = 0; i < bench::kPrinterCount; ++i) {
            total += (platform.*count)(bench::printerPath(i));
        }
        return total;
    }
};

// Channels of the same platform for the floor, one per node, made up front.
struct FloorChannels {
    std::map<std::string, std::unique_ptr<DeviceChannel>> byPath;
    std::vector<std::pair<DeviceChannel*, const Open*>> plan;

    FloorChannels(MemoryPlatform& platform, const std::vector<Open>& opens) {
        for (const Open& o : opens) {
            auto& channel = byPath[o.path];
            if (!channel) channel = platform.makeChannel(o.path);
            plan.emplace_back(channel.get(), &o);
        }
    }

    // The transfers and nothing else, each open's on one open of its node:
    // the frames as written, the replies read as asked for, the reads for a
    // silent line made as the channel makes them; false when one went
    // otherwise than in the pass.
    bool run() {
        bool ok = true;
        std::array<unsigned char, command_frame::kReplyBodyBytes> reply{};
        for (const auto& [channel, open] : plan) {
            if (!channel->open()) return false;
            for (const MemoryPlatform::TransferRecord& t : open->transfers) {
                if (t.direction == MemoryPlatform::Direction::kWrite) {
                    ok &= channel->write(t.bytes.data(), t.bytes.size()).ok();
                } else if (t.requested <= reply.size()) {
                    ok &= channel->read(reply.data(), t.requested).ok();
                } else {
                    const Result<bool> quiet = channel->staysQuiet(t.waitMs);
                    ok &= quiet && *quiet;
                }
            }
            channel->close();
        }
        return ok;
    }
};

void housekeepEvery(benchmark::State& state, Printers& printers, int& n) {
    if (++n % kHousekeepingEvery != 0) return;
    state.PauseTiming();
    const bool ok = printers.housekeep();
    state.ResumeTiming();
    if (!ok) state.SkipWithError("a transfer failed");
}

void scanPassKnownRows(benchmark::State& state, bool parallel) {
    Printers printers;
    PrinterSession session(profile(), printers.platform);
    session.setParallel(parallel);
    session.scan();
    if (!bench::allReady(session.rows(), bench::kPrinterCount)) {
        return state.SkipWithError("the first pass made no six Ready rows");
    }
    printers.housekeep();
    int n = 0;
    for (auto _ : state) {
        session.scan();
        housekeepEvery(state, printers, n);
    }
    if (!printers.housekeep() || !bench::allReady(session.rows(), bench::kPrinterCount)) {
        state.SkipWithError("the rows went wrong");
    }
}

void scanPassNewPrinters(benchmark::State& state, bool parallel) {
    Printers printers;
    std::optional<PrinterSession> session;
    int n = 0;
    for (auto _ : state) {
        // A session of its own each time: every printer is new to it. Making
        // one costs next to nothing; dropping the last one's rows is timed.
        session.emplace(profile(), printers.platform);
        session->setParallel(parallel);
        session->scan();
        housekeepEvery(state, printers, n);
    }
    if (!printers.housekeep() || !session ||
        !bench::allReady(session->rows(), bench::kPrinterCount)) {
        state.SkipWithError("the rows went wrong");
    }
}

// The floor of a pass: its own exchanges, recorded from one pass, run over
// and over. `knownRows`: the pass over the rows of an earlier pass.
void protocolFloor(benchmark::State& state, bool knownRows) {
    Printers printers;
    PrinterSession session(profile(), printers.platform);
    if (knownRows) session.scan();
    printers.housekeep();
    session.scan();
    std::vector<Open> opens;
    if (!opensOf(printers.platform.transfers(), opens)) {
        return state.SkipWithError("a transfer of the pass failed");
    }
    printers.housekeep();
    FloorChannels floor(printers.platform, opens);
    int n = 0;
    bool ok = true;
    for (auto _ : state) {
        ok &= floor.run();
        housekeepEvery(state, printers, n);
    }
    if (!ok || !printers.housekeep()) state.SkipWithError("an exchange failed");
    state.counters["opens"] = static_cast<double>(opens.size());
}

// What a side-by-side pass spends on its threads alone: one per printer,
// started and joined, doing nothing.
void threadFloor(benchmark::State& state) {
    for (auto _ : state) {
        runInParallel(static_cast<std::size_t>(bench::kPrinterCount), [](std::size_t) {});
    }
}

// Opens and transfers of a first pass (six new printers) and of a second one
// (six known Ready rows), side by side as the front ends run them, against
// the rules' count. True when every figure could be taken, whether or not it
// meets the count.
bool printExchangeCounts() {
    Printers printers;
    PrinterSession session(profile(), printers.platform);
    struct Pass {
        const char* name;
        int opens;
        int closes;
        int transfers;
        bool transfersOk;
        bench::PassCounts expected;
    };
    std::vector<Pass> passes;
    const auto measure = [&](const char* name, bench::PassCounts expected) {
        const int opensBefore = printers.sum(&MemoryPlatform::openCount);
        const int closesBefore = printers.sum(&MemoryPlatform::closeCount);
        printers.platform.clearTransfers();
        session.scan();
        const auto transfers = printers.platform.transfers();
        passes.push_back({name, printers.sum(&MemoryPlatform::openCount) - opensBefore,
                          printers.sum(&MemoryPlatform::closeCount) - closesBefore,
                          static_cast<int>(transfers.size()), allTransfersAsExpected(transfers),
                          expected});
        return bench::allReady(session.rows(), bench::kPrinterCount);
    };
    if (!measure("first pass, six new printers", bench::expectedCountsNewPrinters(profile()))) {
        std::fprintf(stderr, "the first pass made no six Ready rows\n");
        return false;
    }
    if (!measure("second pass, six known Ready rows", bench::expectedCountsKnownRows())) {
        std::fprintf(stderr, "the second pass left the rows other than Ready\n");
        return false;
    }

    std::printf("%.*s, device opens and transfers per pass (one open per exchange):\n",
                static_cast<int>(profile().name.size()), profile().name.data());
    for (const Pass& p : passes) {
        const bool met = p.opens == p.expected.opens && p.transfers == p.expected.transfers &&
                         p.closes == p.opens && p.transfersOk;
        std::printf("  %s: opens %d expected %d, transfers %d expected %d%s%s%s\n", p.name, p.opens,
                    p.expected.opens, p.transfers, p.expected.transfers,
                    p.closes == p.opens ? "" : ", not every open closed",
                    p.transfersOk ? "" : ", a transfer failed", met ? "" : "  (MISSED)");
    }
    std::printf("  handles left open: %d\n\n", printers.platform.openHandles());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    if (!printExchangeCounts()) return 1;

    const struct {
        const char* pass;
        const char* floor;
        const char* what;
        bool knownRows;
        bool parallel;
    } pairs[] = {
        {"ScanPass/known_rows/side_by_side", "ProtocolFloor/known_rows",
         "pass over six known Ready rows, side by side", true, true},
        {"ScanPass/known_rows/one_after_another", "ProtocolFloor/known_rows",
         "pass over six known Ready rows, one after another", true, false},
        {"ScanPass/new_printers/side_by_side", "ProtocolFloor/new_printers",
         "pass over six new printers, side by side", false, true},
        {"ScanPass/new_printers/one_after_another", "ProtocolFloor/new_printers",
         "pass over six new printers, one after another", false, false},
    };
    for (const auto& p : pairs) {
        benchmark::RegisterBenchmark(p.pass, p.knownRows ? scanPassKnownRows : scanPassNewPrinters,
                                     p.parallel)
            ->Unit(benchmark::kMicrosecond)
            ->MeasureProcessCPUTime();
    }
    for (const bool knownRows : {true, false}) {
        benchmark::RegisterBenchmark(
            knownRows ? "ProtocolFloor/known_rows" : "ProtocolFloor/new_printers", protocolFloor,
            knownRows)
            ->Unit(benchmark::kMicrosecond)
            ->MeasureProcessCPUTime();
    }

    const char* const threads = "ThreadFloor/six_threads";
    benchmark::RegisterBenchmark(threads, threadFloor)
        ->Unit(benchmark::kMicrosecond)
        ->MeasureProcessCPUTime();

    bench::RatioReporter reporter(bench::RatioReporter::Clock::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%.*s, scan pass against the protocol floor (median CPU time of the process):\n",
                static_cast<int>(profile().name.size()), profile().name.data());
    bool ran = true;
    for (const auto& p : pairs) {
        const double pass = reporter.median(p.pass);
        const double floor = reporter.median(p.floor);
        if (pass <= 0 || floor <= 0) {
            std::printf("  %s: not measured\n", p.what);
            ran = false;
            continue;
        }
        std::printf("  %s: %.1f us, floor %.1f us, ratio %.2f (aim 2.00 or less)\n", p.what, pass,
                    floor, pass / floor);
    }
    if (const double spawn = reporter.median(threads); spawn > 0) {
        std::printf("  six threads started and joined, doing nothing: %.1f us\n", spawn);
    } else {
        ran = false;
    }
    return ran && !reporter.failed() ? 0 : 1;
}
