// The scan pass against its protocol floor, and the device opens and
// transfers of a pass against the count its rules imply.
//
// The pass is the main window's own ScanPrinters over six Ready simulated
// printers in memory. The floor makes exactly the query exchanges that pass
// made (recorded from one pass: the same frames to the same nodes, in the same
// order) straight on the channels of the same kind of MemoryPlatform, and
// nothing else: no discovery, no records, no widgets. Both are timed in one
// run, their repetitions interleaved, and printed as a ratio of CPU time
// medians (CPU time, since other work shares this machine).
//
//   bench-pass-<model> [google benchmark flags]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_printers.h"
#include "com_device.h"
#include "first_paint_quit.h"
#include "list_item_ctrl.h"
#include "main_dialog.h"
#include "memory_platform.h"
#include "model_config.h"

namespace {

// Every so many iterations, with the clock stopped, the in-memory logs are
// emptied (they would grow without end) and checked.
constexpr int kHousekeepingEvery = 256;

struct Exchange {
    std::string path;
    std::vector<unsigned char> frame;
};

bool AllTransfersOk(const MemoryPlatform& platform) {
    return std::all_of(platform.transfers().begin(), platform.transfers().end(),
                       [](const MemoryPlatform::TransferRecord& t) { return t.ok; });
}

// Cuts a pass's transfers into query exchanges (frame write, header read,
// body read on one node). False when they are anything else.
bool QueryExchangesOf(const std::vector<MemoryPlatform::TransferRecord>& transfers,
                      std::vector<Exchange>& exchanges) {
    using Direction = MemoryPlatform::Direction;
    exchanges.clear();
    if (transfers.size() % bench::kTransfersPerQueryExchange != 0) return false;
    for (std::size_t i = 0; i < transfers.size(); i += bench::kTransfersPerQueryExchange) {
        const auto& frame = transfers[i];
        const auto& header = transfers[i + 1];
        const auto& body = transfers[i + 2];
        if (frame.direction != Direction::kWrite || header.direction != Direction::kRead ||
            body.direction != Direction::kRead || header.path != frame.path ||
            body.path != frame.path || !frame.ok || !header.ok || !body.ok) {
            return false;
        }
        exchanges.push_back(Exchange{frame.path, frame.bytes});
    }
    return true;
}

int Sum(int (MemoryPlatform::*count)(const std::string&) const, const MemoryPlatform& platform) {
    int total = 0;
    for (int i = 0; i < bench::kPrinterCount; ++i)
        total += (platform.*count)(bench::PrinterPath(i));
    return total;
}

// The main window on six Ready printers, shown, after its first pass.
struct Window {
    MemoryPlatform platform;
    std::vector<std::shared_ptr<SimulatedPrinter>> printers = bench::AddReadyPrinters(platform);
    CTavelinDlg dialog{platform};

    Window() {
        dialog.show();  // the first pass runs here
        QCoreApplication::processEvents();
    }

    bool RowsReady() const {
        const CListItemCtrl* list = dialog.List();
        if (list->GetItemCount() != bench::kPrinterCount) return false;
        for (int row = 0; row < list->GetItemCount(); ++row) {
            if (!list->GetItemText(row, 2).startsWith(QStringLiteral("USB iSerialNumber = "))) {
                return false;
            }
        }
        return true;
    }

    // Empties the logs; false when a transfer since the last call failed.
    bool Housekeep() {
        const bool ok = AllTransfersOk(platform);
        platform.clearTransfers();
        for (const auto& printer : printers) printer->clearLog();
        return ok;
    }

    void DropAllRows() {
        while (dialog.Records().GetCount() > 0) dialog.Records().RemoveAt(0);
        dialog.RefreshRows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Channels of the same platform for the floor, one per node, made up front.
struct FloorChannels {
    std::map<std::string, std::unique_ptr<CComDevice>> byPath;
    std::vector<std::pair<CComDevice*, const Exchange*>> plan;

    FloorChannels(MemoryPlatform& platform, const std::vector<Exchange>& exchanges) {
        for (const Exchange& e : exchanges) {
            auto& channel = byPath[e.path];
            if (!channel) {
                channel = platform.makeChannel();
                channel->SetDevicePath(e.path);
            }
            plan.emplace_back(channel.get(), &e);
        }
    }

    // The exchanges and nothing else; false when one failed.
    bool run() {
        bool ok = true;
        std::array<unsigned char, 8> header{};
        std::array<unsigned char, 32> body{};
        for (const auto& [channel, exchange] : plan) {
            if (channel->BeginExchange() != 0) return false;
            ok &= channel->Write(exchange->frame.data(), exchange->frame.size()) == 0;
            ok &= channel->Read(header.data(), header.size()) == 0;
            ok &= channel->Read(body.data(), body.size()) == 0;
            channel->EndExchange();
        }
        return ok;
    }
};

void ScanPassKnownRows(benchmark::State& state) {
    Window window;
    if (!window.RowsReady()) return state.SkipWithError("the first pass made no six Ready rows");
    window.Housekeep();
    int n = 0;
    for (auto _ : state) {
        window.dialog.ScanPrinters();
        if (++n % kHousekeepingEvery == 0) {
            state.PauseTiming();
            const bool ok = window.Housekeep();
            QCoreApplication::processEvents();
            state.ResumeTiming();
            if (!ok) return state.SkipWithError("a transfer failed");
        }
    }
    if (!window.Housekeep() || !window.RowsReady()) state.SkipWithError("the rows went wrong");
}

void ProtocolFloorKnownRows(benchmark::State& state) {
    Window window;
    window.Housekeep();
    window.dialog.ScanPrinters();
    std::vector<Exchange> exchanges;
    if (!QueryExchangesOf(window.platform.transfers(), exchanges)) {
        return state.SkipWithError("the pass made something other than query exchanges");
    }
    window.Housekeep();
    FloorChannels floor(window.platform, exchanges);
    int n = 0;
    bool ok = true;
    for (auto _ : state) {
        ok &= floor.run();
        if (++n % kHousekeepingEvery == 0) {
            state.PauseTiming();
            ok &= window.Housekeep();
            state.ResumeTiming();
            if (!ok) return state.SkipWithError("an exchange failed");
        }
    }
    if (!ok || !window.Housekeep()) state.SkipWithError("an exchange failed");
    state.counters["exchanges"] = static_cast<double>(exchanges.size());
}

void ScanPassNewPrinters(benchmark::State& state) {
    Window window;
    if (!window.RowsReady()) return state.SkipWithError("the first pass made no six Ready rows");
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        window.DropAllRows();
        bool ok = true;
        if (++n % kHousekeepingEvery == 0) {
            ok = window.Housekeep();
            QCoreApplication::processEvents();
        }
        state.ResumeTiming();
        if (!ok) return state.SkipWithError("a transfer failed");
        window.dialog.ScanPrinters();
    }
    if (!window.Housekeep() || !window.RowsReady()) state.SkipWithError("the rows went wrong");
}

void ProtocolFloorNewPrinters(benchmark::State& state) {
    Window window;  // its first pass made rows for six new printers
    std::vector<Exchange> exchanges;
    if (!QueryExchangesOf(window.platform.transfers(), exchanges)) {
        return state.SkipWithError("the pass made something other than query exchanges");
    }
    window.Housekeep();
    FloorChannels floor(window.platform, exchanges);
    int n = 0;
    bool ok = true;
    for (auto _ : state) {
        // The same clock stops and starts as the pass it is set against.
        state.PauseTiming();
        if (++n % kHousekeepingEvery == 0) ok &= window.Housekeep();
        state.ResumeTiming();
        if (!ok) return state.SkipWithError("an exchange failed");
        ok &= floor.run();
    }
    if (!ok || !window.Housekeep()) state.SkipWithError("an exchange failed");
    state.counters["exchanges"] = static_cast<double>(exchanges.size());
}

// Opens and transfers of a first pass (six new printers) and of a second one
// (six known Ready rows), against the rules' count. True when every figure
// could be taken, whether or not it meets the count.
bool PrintExchangeCounts() {
    Window window;
    if (!window.RowsReady()) {
        std::fprintf(stderr, "the first pass made no six Ready rows\n");
        return false;
    }
    struct Pass {
        const char* name;
        int opens;
        int closes;
        int transfers;
        bool transfersOk;
        int expectedExchanges;
    };
    std::vector<Pass> passes;
    passes.push_back({"first pass, six new printers",
                      Sum(&MemoryPlatform::OpenCount, window.platform),
                      Sum(&MemoryPlatform::CloseCount, window.platform),
                      static_cast<int>(window.platform.transfers().size()),
                      AllTransfersOk(window.platform), bench::ExpectedExchangesNewPrinters()});

    const int opensBefore = Sum(&MemoryPlatform::OpenCount, window.platform);
    const int closesBefore = Sum(&MemoryPlatform::CloseCount, window.platform);
    window.platform.clearTransfers();
    window.dialog.OnRefresh();
    passes.push_back({"second pass, six known Ready rows",
                      Sum(&MemoryPlatform::OpenCount, window.platform) - opensBefore,
                      Sum(&MemoryPlatform::CloseCount, window.platform) - closesBefore,
                      static_cast<int>(window.platform.transfers().size()),
                      AllTransfersOk(window.platform), bench::ExpectedExchangesKnownRows()});
    if (!window.RowsReady()) {
        std::fprintf(stderr, "the second pass left the rows other than Ready\n");
        return false;
    }

    std::printf("%s, device opens and transfers per pass (one open per exchange):\n",
                model_config::kModelName);
    for (const Pass& p : passes) {
        const int expectedTransfers = p.expectedExchanges * bench::kTransfersPerQueryExchange;
        const bool met = p.opens == p.expectedExchanges && p.transfers == expectedTransfers &&
                         p.closes == p.opens && p.transfersOk;
        std::printf("  %s: opens %d expected %d, transfers %d expected %d%s%s%s\n", p.name, p.opens,
                    p.expectedExchanges, p.transfers, expectedTransfers,
                    p.closes == p.opens ? "" : ", not every open closed",
                    p.transfersOk ? "" : ", a transfer failed", met ? "" : "  (MISSED)");
    }
    std::printf("  handles left open: %d\n\n", window.platform.openHandles());
    return true;
}

// The console report, plus the CPU time of every repetition by benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a log reads cleanly.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed_ = true;
                continue;
            }
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) {
                cpuUs_[name].push_back(run.GetAdjustedCPUTime());
            } else if (run.aggregate_name == "median") {
                // All that reaches us with --benchmark_display_aggregates_only.
                medianUs_[name] = run.GetAdjustedCPUTime();
            }
        }
    }

    bool Failed() const { return failed_; }

    // Median CPU time per iteration in microseconds; negative when none ran.
    double MedianUs(const std::string& name) const {
        const auto it = cpuUs_.find(name);
        if (it == cpuUs_.end() || it->second.empty()) {
            const auto median = medianUs_.find(name);
            return median != medianUs_.end() ? median->second : -1;
        }
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        const std::size_t mid = t.size() / 2;
        return t.size() % 2 == 1 ? t[mid] : (t[mid - 1] + t[mid]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> cpuUs_;
    std::map<std::string, double> medianUs_;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    UseOffscreenPlatformByDefault();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    if (!PrintExchangeCounts()) return 1;

    const struct {
        const char* pass;
        const char* floor;
        const char* what;
        void (*passFn)(benchmark::State&);
        void (*floorFn)(benchmark::State&);
    } pairs[] = {
        {"ScanPass/known_rows", "ProtocolFloor/known_rows", "pass over six known Ready rows",
         ScanPassKnownRows, ProtocolFloorKnownRows},
        {"ScanPass/new_printers", "ProtocolFloor/new_printers", "pass over six new Ready printers",
         ScanPassNewPrinters, ProtocolFloorNewPrinters},
    };
    for (const auto& p : pairs) {
        benchmark::RegisterBenchmark(p.pass, p.passFn)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(p.floor, p.floorFn)->Unit(benchmark::kMicrosecond);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%s, scan pass against the protocol floor (median CPU time):\n",
                model_config::kModelName);
    bool ran = true;
    for (const auto& p : pairs) {
        const double pass = reporter.MedianUs(p.pass);
        const double floor = reporter.MedianUs(p.floor);
        if (pass <= 0 || floor <= 0) {
            std::printf("  %s: not measured\n", p.what);
            ran = false;
            continue;
        }
        std::printf("  %s: %.1f us, floor %.1f us, ratio %.2f (aim 2.00 or less)\n", p.what, pass,
                    floor, pass / floor);
    }
    return ran && !reporter.Failed() ? 0 : 1;
}
