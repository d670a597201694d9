// The real main window against the simulator's printers, through their
// device nodes (usblp and libusb, as umockdev fakes them), driven with real
// clicks on Qt's offscreen platform; each figure beside the printers' own
// time for the same exchanges, made bare on the same nodes in the same run:
// - the first pass: from its first channel to the rows it brings;
// - a Refresh of the rows it made: from the click to its rows;
// - a Switch in the first row: from the click, on a button that has stood
//   still well past the window's rule for presses, to the end of the write.
// The bare exchanges of `usbiserial-setting disable --all` are timed too,
// for the command line's figure.
//
//   usbiserial-simulator --model qm-vt840 [--latency MS] [--printers N] --
//       bench-simulated-window
//
// Prints one line a figure: "<name>: <ms> ms; own <ms> ms", and when the
// first rows showed and the Switch was clicked, in seconds since the epoch,
// for the times of the commands the simulator prints.

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main_window.h"
#include "model_profiles.h"
#include "paint_quit.h"
#include "parallel_jobs.h"
#include "printer_commands.h"
#include "printer_list_view.h"
#include "system_platform.h"

namespace {

using namespace iserial;
using Clock = std::chrono::steady_clock;

// Past the window's rule for row-button presses (a button must have stood
// still for the double-click interval, and not within twice that of the
// last press), with room to spare.
constexpr int kStandStillMs = 1500;
constexpr int kGiveUpMs = 30000;
constexpr int kAfterWriteMs = 300;

// Seconds since the epoch on the system clock, which the simulator's lines
// are stamped with outside this process.
double epochSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double msSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The system's platform, noting when the first channel of a pass is made:
// the pass's first question follows at once.
class TimedPlatform : public DevicePlatform {
public:
    explicit TimedPlatform(DevicePlatform& inner) : inner_(inner) {}

    Result<std::vector<UsbDevice>> listDevices() override { return inner_.listDevices(); }
    std::unique_ptr<DeviceChannel> makeChannel(const std::string& path) override {
        const std::lock_guard lock(mutex_);
        if (!first_) first_ = Clock::now();
        return inner_.makeChannel(path);
    }
    std::optional<Clock::time_point> firstChannel() const {
        const std::lock_guard lock(mutex_);
        return first_;
    }

private:
    DevicePlatform& inner_;
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> first_;
};

// Runs the event loop until `done` or the give-up time.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < kGiveUpMs) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

void idle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The bare exchanges, without waits for a silent line: what the printers
// themselves take.
class BareExchanges {
public:
    BareExchanges(DevicePlatform& platform, const ModelProfile& profile,
                  std::vector<std::string> paths)
        : platform_(platform), profile_(profile), paths_(std::move(paths)) {}

    // What a new row asks: its status, then the row's questions.
    double firstRows() {
        return each([this](DeviceChannel& c) { return newRow(c); });
    }
    double refresh() {
        return each([](DeviceChannel& c) {
            return askPrinter(c, PrinterQuery::kStatus).ok() &&
                   askPrinter(c, PrinterQuery::kStatus).ok();
        });
    }
    // The check before a write and the write, on the first printer; it
    // writes the setting the printer has, so that nothing changes.
    double switchFirst() {
        const auto channel = platform_.makeChannel(paths_.front());
        const auto start = Clock::now();
        ok_ &= check(*channel);
        return msSince(start);
    }
    // A survey and a set of every printer, as the command line makes them.
    double disableAll() {
        return each([this](DeviceChannel& c) { return newRow(c) && check(c); });
    }
    bool ok() const { return ok_; }

private:
    double each(const std::function<bool(DeviceChannel&)>& exchanges) {
        std::vector<std::unique_ptr<DeviceChannel>> channels;
        for (const std::string& path : paths_) channels.push_back(platform_.makeChannel(path));
        std::atomic<bool> ok = true;
        const auto start = Clock::now();
        runInParallel(channels.size(), [&](std::size_t i) {
            if (!exchanges(*channels[i])) ok = false;
        });
        const double ms = msSince(start);
        ok_ &= ok;
        return ms;
    }
    bool newRow(DeviceChannel& c) {
        bool ok = askPrinter(c, PrinterQuery::kStatus).ok() &&
                  askPrinter(c, PrinterQuery::kSerialNumber).ok() &&
                  askPrinter(c, PrinterQuery::kFirmwareVersion).ok();
        if (profile_.switchRule == SwitchRule::kModelCode) {
            const Result<std::string> mode = askPrinter(c, PrinterQuery::kModelCodeMode);
            ok = ok && mode.ok();
            if (mode && isModelCodeModeReply(*mode, profile_)) {
                ok = ok && askPrinter(c, PrinterQuery::kModelCode).ok();
            }
        }
        return ok && askPrinter(c, PrinterQuery::kStatus).ok() &&
               askPrinter(c, PrinterQuery::kUsbSerialSetting).ok() &&
               askPrinter(c, PrinterQuery::kSerialNumber).ok();
    }
    bool check(DeviceChannel& c) {
        const Result<std::string> setting = askPrinter(c, PrinterQuery::kSerialNumber).ok()
                                                ? askPrinter(c, PrinterQuery::kUsbSerialSetting)
                                                : Result<std::string>(DeviceError::kIo);
        return setting && askPrinter(c, PrinterQuery::kStatus).ok() &&
               askPrinter(c, PrinterQuery::kSerialNumber).ok() &&
               writeUsbSerialSetting(c, *setting == "01").result.ok();
    }

    DevicePlatform& platform_;
    const ModelProfile& profile_;
    std::vector<std::string> paths_;
    bool ok_ = true;
};

int fail(const char* what) {
    std::fprintf(stderr, "bench-simulated-window: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bench::useOffscreenPlatformByDefault();
    QApplication application(argc, argv);
    const ModelProfile& profile = profiles::qmVt840();
    const std::unique_ptr<DevicePlatform> system = makeSystemPlatform();
    TimedPlatform platform(*system);

    int finished = 0;
    MainWindow window(profile, platform);
    QObject::connect(&window, &MainWindow::workFinished, [&] { ++finished; });
    window.show();
    if (!waitFor([&] { return finished >= 1; })) return fail("the first pass never ended");
    const std::optional<Clock::time_point> first = platform.firstChannel();
    if (!first) return fail("the first pass asked no printer");
    const double firstRowsMs =
        std::chrono::duration<double, std::milli>(Clock::now() - *first).count();
    const double rowsAt = epochSeconds();
    const int rows = window.list()->model()->rowCount();
    if (rows == 0) return fail("the first pass made no row");
    std::vector<std::string> paths;
    for (const PrinterRow& row : window.session().rows()) paths.push_back(row.devicePath);

    idle(300);
    auto* refresh = window.findChild<QPushButton*>(QStringLiteral("refreshButton"));
    if (refresh == nullptr || !refresh->isEnabled()) return fail("no Refresh to press");
    auto start = Clock::now();
    QTest::mouseClick(refresh, Qt::LeftButton);
    if (!waitFor([&] { return finished >= 2; })) return fail("the Refresh never ended");
    const double refreshMs = msSince(start);

    idle(kStandStillMs);
    QPushButton* button = window.list()->buttonAt(0);
    if (button == nullptr || !button->isEnabled() || button->text() != QStringLiteral("Switch")) {
        return fail("the first row offers no Switch");
    }
    start = Clock::now();
    const double clickAt = epochSeconds();
    QTest::mouseClick(button, Qt::LeftButton);
    if (!waitFor([&] { return finished >= 3; })) return fail("the Switch never ended");
    const double switchMs = msSince(start);
    if (window.session().rows().front().status != RowStatus::kPowerCycle) {
        return fail("the Switch wrote nothing");
    }

    // The simulator power-cycles a printer as it takes a write: the next
    // question waits until it is back, as the product's would.
    idle(kAfterWriteMs);
    BareExchanges bare(*system, profile, paths);
    const double ownFirstRows = bare.firstRows();
    if (!bare.ok()) return fail("a bare exchange of a new row failed");
    const double ownRefresh = bare.refresh();
    if (!bare.ok()) return fail("a bare exchange of a Refresh failed");
    const double ownSwitch = bare.switchFirst();
    if (!bare.ok()) return fail("a bare exchange of a Switch failed");
    // The simulator power-cycles a printer as it takes a write: the next
    // question waits until it is back, as the product's would.
    idle(kAfterWriteMs);
    const double ownDisable = bare.disableAll();
    if (!bare.ok()) return fail("a bare exchange of disable --all failed");

    std::printf("first rows: %.1f ms; own %.1f ms\n", firstRowsMs, ownFirstRows);
    std::printf("refresh: %.1f ms; own %.1f ms\n", refreshMs, ownRefresh);
    std::printf("switch: %.1f ms; own %.1f ms\n", switchMs, ownSwitch);
    std::printf("disable exchanges: own %.1f ms\n", ownDisable);
    std::printf("rows: %d\n", rows);
    std::printf("first rows at %.6f; switch click at %.6f\n", rowsAt, clickAt);
    return 0;
}
