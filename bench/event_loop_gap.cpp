// The longest time the window's event loop goes without a turn while a pass
// runs against a printer that never answers within the channels' time limit
// and one that answers: the real main window on Qt's offscreen platform.
//
// A 1-ms precise timer on the GUI thread stamps every turn of the loop; the
// figure is the longest stretch between two stamps, from the press of
// Refresh until a while after the pass's rows are shown (their paint
// included). Before each pass the same window is watched idle for as long
// as the pass took, so that a stall of the machine shows as such and is
// not taken for one of the window's.
//
//   bench-event-loop [PASSES]   (default 5)

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_printers.h"
#include "main_window.h"
#include "memory_platform.h"
#include "model_profiles.h"
#include "paint_quit.h"
#include "printer_list_view.h"
#include "printer_row_model.h"

namespace {

using namespace iserial;
using Clock = std::chrono::steady_clock;

// The channels' time limit in this run: shorter than the real one so that a
// pass takes half a second, not three; the window waits on its worker the
// same way whatever the limit.
constexpr int kTimeLimitMs = 500;
// Far beyond the time limit: the silent printer never answers in time.
constexpr int kSilentLatencyMs = 600000;
constexpr int kTickMs = 1;
// How long after the pass's end the watch goes on: the rows it brought are
// painted meanwhile.
constexpr int kTailMs = 50;
constexpr double kAimMs = 50;
constexpr int kDefaultPasses = 5;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Stamps every turn of the event loop it runs in and keeps the longest
// stretch between two stamps since start(), and when it ended.
class GapWatch : public QObject {
public:
    GapWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { stamp(); });
        timer_.start();
    }

    void start() {
        started_ = last_ = Clock::now();
        longest_ = {};
    }
    struct Gap {
        double ms = 0;
        // When it ended, from start().
        double endMs = 0;
    };
    // The longest stretch since start(), the one up to now included.
    Gap stop() {
        stamp();
        return longest_;
    }

private:
    void stamp() {
        const Clock::time_point now = Clock::now();
        if (const double gap = msBetween(last_, now); gap > longest_.ms) {
            longest_ = {gap, msBetween(started_, now)};
        }
        last_ = now;
    }

    QTimer timer_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_ = started_;
    Gap longest_;
};

struct PassRecord {
    double passMs = 0;
    GapWatch::Gap passGap;
    GapWatch::Gap idleGap;
};

int passCount(int argc, char** argv) {
    if (argc < 2) return kDefaultPasses;
    const int count = std::atoi(argv[1]);
    if (count < 1) {
        std::fprintf(stderr, "usage: bench-event-loop [PASSES]\n");
        std::exit(2);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    bench::useOffscreenPlatformByDefault();
    QApplication application(argc, argv);
    const int passes = passCount(argc, argv);
    const ModelProfile& profile = profiles::qmVt840();

    // The window's worker really waits on the silent printer.
    MemoryPlatform platform(MemoryPlatform::Time::kReal);
    platform.setTransferTimeoutMs(kTimeLimitMs);
    const auto printers = bench::addPrinters(platform, profile, bench::alikePrinters(profile, 2));
    printers[1]->setReplyLatencyMs(kSilentLatencyMs);

    MainWindow window(profile, platform);
    auto* refresh = window.findChild<QPushButton*>(QStringLiteral("refreshButton"));
    if (refresh == nullptr) {
        std::fprintf(stderr, "the window has no Refresh button\n");
        return 1;
    }

    GapWatch watch;
    std::vector<PassRecord> records;
    PassRecord current;
    Clock::time_point passStart;
    bool firstPassDone = false;
    double idleMs = kTimeLimitMs;

    // Watch the idle window, then press Refresh and watch the pass.
    const auto idleThenPass = [&] {
        watch.start();
        QTimer::singleShot(static_cast<int>(idleMs), &window, [&] {
            current.idleGap = watch.stop();
            watch.start();
            passStart = Clock::now();
            refresh->click();
        });
    };
    QObject::connect(&window, &MainWindow::workFinished, &window, [&] {
        if (!firstPassDone) {
            firstPassDone = true;
            idleThenPass();
            return;
        }
        current.passMs = msBetween(passStart, Clock::now());
        QTimer::singleShot(kTailMs, &window, [&] {
            current.passGap = watch.stop();
            records.push_back(current);
            idleMs = current.passMs + kTailMs;
            if (static_cast<int>(records.size()) < passes) {
                idleThenPass();
            } else {
                application.quit();
            }
        });
    });
    // Should a pass never end, the run ends all the same, as a failure.
    QTimer::singleShot((passes + 2) * 10 * kTimeLimitMs, &window, [&] { application.exit(1); });

    window.show();
    if (application.exec() != 0 || static_cast<int>(records.size()) < passes) {
        std::fprintf(stderr, "the passes did not all end\n");
        return 1;
    }

    std::printf(
        "Window's event loop during a pass with one printer silent beyond the %d ms "
        "time limit and one answering:\n",
        kTimeLimitMs);
    double longestPass = 0;
    double longestIdle = 0;
    double shortestPassMs = records.front().passMs;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PassRecord& r = records[i];
        std::printf(
            "  pass %zu: %.0f ms, longest gap %.1f ms, ending %.0f ms after the press; "
            "idle before it %.1f ms\n",
            i + 1, r.passMs, r.passGap.ms, r.passGap.endMs, r.idleGap.ms);
        longestPass = std::max(longestPass, r.passGap.ms);
        longestIdle = std::max(longestIdle, r.idleGap.ms);
        shortestPassMs = std::min(shortestPassMs, r.passMs);
    }
    // The silent printer must have been waited for, and only the other one
    // have a row, or the passes did not do what is measured.
    const std::vector<PrinterRow>& rows = window.session().rows();
    if (shortestPassMs < kTimeLimitMs || !bench::allReady(rows, 1) ||
        rows.front().devicePath != bench::printerPath(0)) {
        std::fprintf(stderr, "the passes did not wait for the silent printer as expected\n");
        return 1;
    }
    std::printf(
        "  longest gap over %zu passes: %.1f ms (aim %.0f ms or less); idle window over "
        "the same time: %.1f ms\n",
        records.size(), longestPass, kAimMs, longestIdle);
    return 0;
}
