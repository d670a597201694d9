// The window presenter driven as a window drives it, through a host of the
// test's own: the host runs timers when the test says so and hands the
// worker's news over only after a wake, as a toolkit's event loop does.

#include "window_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "model_profiles.h"
#include "simulated_printer.h"
#include "test_printers.h"

namespace iserial {

// Found by argument-dependent lookup: a failing comparison shows the row.
void PrintTo(const RowView& row, std::ostream* os) {
    *os << "{id " << row.id << ", icon " << static_cast<int>(row.icon) << ", \"" << row.printerText
        << "\", \"" << row.statusText << "\", \"" << row.buttonCaption << "\" "
        << (row.buttonEnabled ? "enabled" : "disabled") << "}";
}

namespace testing {
namespace {

using test_printers::Blocks;
using test_printers::commands;
using test_printers::kPowerCycle;
using test_printers::Lines;
using test_printers::writtenSettings;

constexpr char kLp0[] = "/dev/usb/lp0";
constexpr char kLp1[] = "/dev/usb/lp1";
constexpr char kLp2[] = "/dev/usb/lp2";
constexpr auto kPatience = std::chrono::seconds(10);

// Holds the threads that reach it until it is opened (or a generous while
// has passed, so that a broken test fails instead of hanging).
class Gate {
public:
    void hold() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kPatience, [this] { return open_; });
    }
    bool reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [this] { return reached_; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

class TestHost : public WindowHost {
public:
    struct Timer {
        int delayMs;
        std::function<void()> call;
        std::uint64_t dueMs;
    };

    void wake() override {
        const std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }
    void startTimer(int delayMs, std::function<void()> call) override {
        timers.push_back({delayMs, std::move(call), clockMs + static_cast<std::uint64_t>(delayMs)});
    }
    void render(const WindowView& view) override {
        rendered.push_back(view);
        if (afterRender) afterRender();
    }
    void finish() override { ++finishes; }
    std::uint64_t nowMs() const override { return clockMs; }

    // Moves the clock on to `ms`, running the timers that fall due on the
    // way in their order, each at its time.
    void advanceTo(std::uint64_t ms) {
        for (;;) {
            const auto due =
                std::min_element(timers.begin(), timers.end(),
                                 [](const Timer& a, const Timer& b) { return a.dueMs < b.dueMs; });
            if (due == timers.end() || due->dueMs > ms) break;
            const Timer timer = std::move(*due);
            timers.erase(due);
            clockMs = std::max(clockMs, timer.dueMs);
            timer.call();
        }
        clockMs = std::max(clockMs, ms);
    }

    // Until the next wake, or `limit`.
    bool waitForWake(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const bool woken = changed_.wait_for(lock, limit, [this] { return woken_; });
        woken_ = false;
        return woken;
    }
    // Runs the timers started so far that were set for `delayMs`.
    void fireTimers(int delayMs) {
        std::vector<Timer> due;
        for (auto it = timers.begin(); it != timers.end();) {
            if (it->delayMs == delayMs) {
                due.push_back(std::move(*it));
                it = timers.erase(it);
            } else {
                ++it;
            }
        }
        for (Timer& timer : due) timer.call();
    }

    std::vector<Timer> timers;
    std::vector<WindowView> rendered;
    // What a window does once it has drawn: says where the pointer is now.
    std::function<void()> afterRender;
    int finishes = 0;
    std::uint64_t clockMs = 1000000;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
};

class WindowPresenterTest : public ::testing::Test {
protected:
    const ModelProfile& profile() const { return profiles::qmVt840(); }

    std::shared_ptr<SimulatedPrinter> addPrinter(const std::string& path, const std::string& serial,
                                                 bool usbSerialOn = true) {
        auto printer = platform.addPrinter(profile().vendorId, profile().productId, path);
        test_printers::makeReady(*printer, serial, usbSerialOn);
        return printer;
    }

    // The window shows and paints; its first pass runs to its end, and a
    // moment passes: a row that an earlier printer's row pushed down (the
    // printers answer in any order) has held its place by then.
    void open() {
        makePresenter();
        presenter->windowShown();
        presenter->windowPainted();
        host.fireTimers(0);
        idle();
        host.advanceTo(host.clockMs + 1000);
    }

    void makePresenter() {
        presenter = std::make_unique<WindowPresenter>(profile(), platform, host);
        pointerPlace.reset();
        host.afterRender = [this] { reportPointer(); };
    }

    // Hands the worker's news to the presenter, as the host's event loop
    // would, until `done` holds; fails the test after a generous while.
    void pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the presenter never got there";
                return;
            }
            if (host.waitForWake(std::chrono::milliseconds(20))) presenter->deliver();
        }
    }
    void idle() {
        pumpUntil([this] { return !presenter->workRunning(); });
    }
    void clickRefresh() {
        presenter->refreshPressed();
        idle();
    }

    const WindowView& view() const { return presenter->view(); }
    // The serial numbers of the rows on screen, in their order.
    Lines serialsShown() const {
        Lines serials;
        for (const RowView& row : view().rows) {
            serials.push_back(row.printerText.substr(row.printerText.find('\n') + 1));
        }
        return serials;
    }
    RowId idAt(std::size_t row) const { return view().rows.at(row).id; }
    const RowView& rowAt(std::size_t row) const { return view().rows.at(row); }
    bool anyButtonEnabled() const {
        for (const RowView& row : view().rows) {
            if (row.buttonEnabled) return true;
        }
        return false;
    }
    // The pointer, still, over the place `pointerPlace` of the list: the
    // button under it is that of whichever row stands there now.
    void reportPointer() {
        if (!presenter) return;
        const bool onRow = pointerPlace && *pointerPlace < view().rows.size();
        presenter->pointerAt(onRow ? std::optional<RowId>(idAt(*pointerPlace)) : std::nullopt);
    }
    // The pointer leaves where it is and comes onto the button at `place`.
    void moveTo(std::size_t place) {
        presenter->pointerAt(std::nullopt);
        pointerPlace = place;
        reportPointer();
    }
    // A click where the pointer is, on the button there now.
    void clickHere() {
        if (!pointerPlace || *pointerPlace >= view().rows.size()) return;
        const RowId id = idAt(*pointerPlace);
        presenter->rowButtonPressed(id, WindowPresenter::PressSource::kPointer);
        presenter->rowButtonClicked(id);
        presenter->pressEnded();
    }
    // The pointer comes to the row's button, and clicks.
    void click(RowId id) {
        for (std::size_t place = 0; place < view().rows.size(); ++place) {
            if (idAt(place) == id) moveTo(place);
        }
        clickHere();
    }
    // The same, well apart from the press before and from any change of the
    // rows.
    void press(std::size_t row) {
        host.advanceTo(host.clockMs + 10000);
        click(idAt(row));
    }
    void space(RowId id) {
        presenter->rowButtonPressed(id, WindowPresenter::PressSource::kKey);
        presenter->rowButtonClicked(id);
        presenter->pressEnded();
    }

    MemoryPlatform platform;
    TestHost host;
    std::unique_ptr<WindowPresenter> presenter;
    std::optional<std::size_t> pointerPlace;
};

RowView readyView(RowId id, const std::string& serial, bool on) {
    return RowView{id,
                   StatusIcon::kInformation,
                   "QM-VT840\n" + serial,
                   on ? "USB iSerialNumber = Enable" : "USB iSerialNumber = Disable",
                   "Switch",
                   true};
}

TEST_F(WindowPresenterTest, FirstPassStartsAtTheFirstPaintOrHalfASecondAfterShowing) {
    for (const bool painted : {true, false}) {
        SCOPED_TRACE(painted ? "painted" : "never painted");
        auto printer = addPrinter(painted ? kLp0 : kLp1, "SN-A");
        host.timers.clear();
        presenter = std::make_unique<WindowPresenter>(profile(), platform, host);
        presenter->windowShown();
        ASSERT_EQ(host.timers.size(), 1u);
        EXPECT_EQ(host.timers[0].delayMs, WindowPresenter::kFirstPassLatestMs);
        if (painted) {
            presenter->windowPainted();
            presenter->windowPainted();
            EXPECT_EQ(host.timers.size(), 2u) << "one pass for any number of paints";
            EXPECT_FALSE(presenter->workRunning()) << "not from inside the paint";
            host.fireTimers(0);
        } else {
            host.fireTimers(WindowPresenter::kFirstPassLatestMs);
        }
        EXPECT_TRUE(presenter->workRunning());
        idle();
        ASSERT_EQ(view().rows.size(), 1u);
        const std::size_t asked = printer->log().size();

        // Whatever comes later starts no second pass on its own.
        host.fireTimers(0);
        host.fireTimers(WindowPresenter::kFirstPassLatestMs);
        presenter->windowPainted();
        presenter->windowShown();
        host.fireTimers(0);
        host.fireTimers(WindowPresenter::kFirstPassLatestMs);
        EXPECT_FALSE(presenter->workRunning());
        EXPECT_EQ(printer->log().size(), asked);
        platform.unplug(painted ? kLp0 : kLp1);
    }
}

TEST_F(WindowPresenterTest, TimerOfAPresenterThatIsGoneDoesNothing) {
    presenter = std::make_unique<WindowPresenter>(profile(), platform, host);
    presenter->windowShown();
    presenter.reset();
    host.fireTimers(WindowPresenter::kFirstPassLatestMs);
    EXPECT_TRUE(platform.transfers().empty());
}

// Rows show as the presenter words them: the printer's bytes one character
// each, the status text, the button the status offers.
TEST_F(WindowPresenterTest, RowsSayWhatTheirPrinterAnswered) {
    addPrinter(kLp0, "SN\xE9&\x01", true);
    auto b = addPrinter(kLp1, "SN-B", false);
    open();
    ASSERT_EQ(view().rows.size(), 2u);
    EXPECT_EQ(rowAt(0), readyView(idAt(0), "SN\xE9&\x01", true));
    EXPECT_EQ(rowAt(1), readyView(idAt(1), "SN-B", false));
    EXPECT_TRUE(view().refreshEnabled);
    EXPECT_TRUE(view().closeEnabled);
    EXPECT_FALSE(view().busy);
    EXPECT_TRUE(view().visible);
    EXPECT_EQ(host.rendered.back(), view()) << "the host was shown the state as it stands";

    press(0);
    idle();
    EXPECT_EQ(rowAt(0), (RowView{idAt(0), StatusIcon::kDone, "QM-VT840\nSN\xE9&\x01", kPowerCycle,
                                 "Close", true}));
    b->setStatus("00001");
    clickRefresh();
    EXPECT_EQ(rowAt(1), (RowView{idAt(1), StatusIcon::kProhibited, "QM-VT840\nSN-B",
                                 "Printer is busy.", "Close", true}));
}

// Presses made while work runs act on nothing, then or later: three quick
// Refreshes are one pass, a Switch pressed during it writes nothing.
TEST_F(WindowPresenterTest, PressesDuringWorkActOnNothingNowOrLater) {
    auto a = addPrinter(kLp0, "SN-A");
    auto b = addPrinter(kLp1, "SN-B");
    open();
    const std::size_t before = a->log().size();
    Gate gate;
    b->setCommandObserver([&](const CommandRecord&) { gate.hold(); });

    presenter->refreshPressed();
    ASSERT_TRUE(gate.reached());
    presenter->refreshPressed();
    presenter->refreshPressed();
    press(0);
    press(1);
    click(idAt(0));
    EXPECT_TRUE(view().busy);
    EXPECT_FALSE(view().refreshEnabled);
    EXPECT_FALSE(anyButtonEnabled());
    EXPECT_TRUE(view().closeEnabled) << "a pass writes nothing: the window may close";
    gate.open();
    idle();
    b->setCommandObserver(nullptr);

    EXPECT_FALSE(presenter->workRunning()) << "nothing started after the pass";
    EXPECT_EQ(commands(*a, before), (Lines{"STATUS", "STATUS"}));
    EXPECT_FALSE(a->pendingUsbSerialEnabled().has_value());
    EXPECT_FALSE(b->pendingUsbSerialEnabled().has_value());
    EXPECT_EQ(rowAt(0), readyView(idAt(0), "SN-A", true));
    EXPECT_TRUE(anyButtonEnabled());
}

// The press rule, played as a person plays it, with the pointer and the
// focus where the person puts them: on a button that changes under them
// (Switch turning Close, a row closing, a row arriving above), at every
// pace. A press acts only on a button the person came to as it is.
TEST_F(WindowPresenterTest, PressesActOnlyOnAButtonTheUserCameTo) {
    struct Step {
        enum Kind {
            // Clicks where the pointer is, without moving it.
            kClick,
            // The pointer leaves and comes onto the button at `place`.
            kMoveTo,
            // The pointer moves, but inside the button it is over.
            kJitter,
            // Space on the button that has the focus.
            kSpace,
            // The user moves the focus onto the button at `place`.
            kTabTo,
            // The program gives the focus back to the button that had it.
            kFocusGivenBack,
            // A click with no press of its own on the button at `place`.
            kAssist,
            // A press on the button at `place` that never ends (a greyed
            // button's, its release unseen).
            kStalePress,
            kRefresh,
            // Printer A is plugged in: the next pass puts its row above.
            kPlugA,
        } kind;
        // After the case's start, by the host's clock.
        std::uint64_t atMs;
        std::size_t place = 0;
    };
    using Steps = std::vector<Step>;
    const auto joined = [](Steps a, const Steps& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // `count` steps of `kind`, `gapMs` apart from `fromMs` on.
    const auto beat = [](Step::Kind kind, std::size_t count, std::uint64_t gapMs,
                         std::uint64_t fromMs = 0) {
        Steps steps;
        for (std::size_t i = 0; i < count; ++i) steps.push_back({kind, fromMs + i * gapMs});
        return steps;
    };
    struct Case {
        std::string name;
        // Attached at the start, by serial: A at the first node, B, C after.
        std::string printers;
        // Switched before the steps: their rows offer Close.
        std::string switched;
        Steps steps;
        // How long a pass or a switch takes, by the clock.
        std::uint64_t workMs;
        // The printers the steps wrote, and the rows at the end.
        Lines written;
        Lines rowsAfter;
    };
    std::vector<Case> cases;
    for (const std::uint64_t gapMs : {50, 200, 500, 800, 1000, 1500, 2000, 3000}) {
        for (const std::size_t count : {2, 3, 5, 10}) {
            const std::string pace =
                std::to_string(count) + " x " + std::to_string(gapMs) + " ms: ";
            cases.push_back({pace + "clicks on one spot write the row aimed at once",
                             "ABC",
                             "",
                             joined({{Step::kMoveTo, 0, 0}}, beat(Step::kClick, count, gapMs)),
                             300,
                             {"SN-A"},
                             {"SN-A", "SN-B", "SN-C"}});
            cases.push_back({pace + "clicks on one Close close that row only",
                             "ABC",
                             "A",
                             joined({{Step::kMoveTo, 0, 0}}, beat(Step::kClick, count, gapMs)),
                             300,
                             {},
                             {"SN-B", "SN-C"}});
            cases.push_back({pace + "Space on one button writes it once",
                             "ABC",
                             "",
                             joined({{Step::kTabTo, 0, 0}}, beat(Step::kSpace, count, gapMs)),
                             300,
                             {"SN-A"},
                             {"SN-A", "SN-B", "SN-C"}});
        }
    }
    const std::vector<Case> named = {
        {"jitter inside the button between clicks",
         "AB",
         "",
         {{Step::kMoveTo, 0, 0},
          {Step::kClick, 0},
          {Step::kJitter, 900},
          {Step::kClick, 1000},
          {Step::kJitter, 1900},
          {Step::kClick, 2000}},
         300,
         {"SN-A"},
         {"SN-A", "SN-B"}},
        {"a switch slower than the beat",
         "AB",
         "",
         joined({{Step::kMoveTo, 0, 0}}, beat(Step::kClick, 6, 500)),
         1200,
         {"SN-A"},
         {"SN-A", "SN-B"}},
        {"the pointer moved between rows, 0.5 s apart",
         "ABC",
         "",
         {{Step::kMoveTo, 0, 0},
          {Step::kClick, 0},
          {Step::kMoveTo, 450, 1},
          {Step::kClick, 500},
          {Step::kMoveTo, 950, 2},
          {Step::kClick, 1000}},
         100,
         {"SN-A", "SN-B", "SN-C"},
         {"SN-A", "SN-B", "SN-C"}},
        {"Close rows from the bottom up, 0.5 s apart",
         "ABC",
         "ABC",
         {{Step::kMoveTo, 0, 2},
          {Step::kClick, 0},
          {Step::kMoveTo, 450, 1},
          {Step::kClick, 500},
          {Step::kMoveTo, 950, 0},
          {Step::kClick, 1000}},
         100,
         {},
         {}},
        {"Close rows from the top, the pointer moved off and back, 0.7 s apart",
         "ABC",
         "ABC",
         {{Step::kMoveTo, 0, 0},
          {Step::kClick, 0},
          {Step::kMoveTo, 650, 0},
          {Step::kClick, 700},
          {Step::kMoveTo, 1350, 0},
          {Step::kClick, 1400}},
         100,
         {},
         {}},
        {"off the button and back closes the power-cycle row",
         "AB",
         "",
         {{Step::kMoveTo, 0, 0}, {Step::kClick, 0}, {Step::kMoveTo, 1000, 0}, {Step::kClick, 1600}},
         300,
         {"SN-A"},
         {"SN-B"}},
        {"back on the button too soon after it changed",
         "AB",
         "",
         {{Step::kMoveTo, 0, 0}, {Step::kClick, 0}, {Step::kMoveTo, 350, 0}, {Step::kClick, 400}},
         300,
         {"SN-A"},
         {"SN-A", "SN-B"}},
        {"a double-click on a quick printer",
         "AB",
         "",
         {{Step::kMoveTo, 0, 0}, {Step::kClick, 0}, {Step::kClick, 60}},
         30,
         {"SN-A"},
         {"SN-A", "SN-B"}},
        {"a pass brings a row below the one clicked every 0.9 s",
         "B",
         "",
         joined({{Step::kMoveTo, 0, 0}, {Step::kPlugA, 0}, {Step::kRefresh, 0}},
                beat(Step::kClick, 6, 900, 100)),
         1000,
         {"SN-B"},
         {"SN-B", "SN-A"}},
        {"a new row under a still pointer, then once the pointer has come to it",
         "B",
         "",
         {{Step::kMoveTo, 0, 1},
          {Step::kPlugA, 0},
          {Step::kRefresh, 0},
          {Step::kClick, 900},
          {Step::kClick, 1800},
          {Step::kMoveTo, 2000, 1},
          {Step::kClick, 2600}},
         300,
         {"SN-A"},
         {"SN-B", "SN-A"}},
        {"a row closed above by keys moves another under a still pointer",
         "ABC",
         "A",
         {{Step::kMoveTo, 0, 1},
          {Step::kTabTo, 0, 0},
          {Step::kSpace, 600},
          {Step::kClick, 1200},
          {Step::kClick, 2400}},
         300,
         {},
         {"SN-B", "SN-C"}},
        {"Space after the program gave the focus back",
         "AB",
         "",
         {{Step::kTabTo, 0, 0},
          {Step::kSpace, 0},
          {Step::kFocusGivenBack, 300},
          {Step::kSpace, 1000},
          {Step::kSpace, 2000}},
         300,
         {"SN-A"},
         {"SN-A", "SN-B"}},
        {"Space after the user moved the focus away and back",
         "AB",
         "",
         {{Step::kTabTo, 0, 0},
          {Step::kSpace, 0},
          {Step::kFocusGivenBack, 300},
          {Step::kTabTo, 1000, 1},
          {Step::kTabTo, 1100, 0},
          {Step::kSpace, 1700}},
         300,
         {"SN-A"},
         {"SN-B"}},
        {"assistive clicks after a stale press on a greyed button",
         "AB",
         "",
         {{Step::kRefresh, 0},
          {Step::kStalePress, 100, 0},
          {Step::kAssist, 3000, 1},
          {Step::kAssist, 6000, 0}},
         300,
         {"SN-A", "SN-B"},
         {"SN-A", "SN-B"}},
        {"an assistive click on a row that just moved, and once it has stood",
         "ABC",
         "A",
         {{Step::kMoveTo, 0, 0},
          {Step::kClick, 0},
          {Step::kAssist, 100, 0},
          {Step::kAssist, 900, 0}},
         300,
         {"SN-B"},
         {"SN-B", "SN-C"}},
    };
    cases.insert(cases.end(), named.begin(), named.end());

    // Each case on nodes of its own, A first: a node once unplugged stays so.
    int firstNode = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int n = firstNode - 3; n >= 0 && n < firstNode; ++n) {
            platform.unplug("/dev/usb/lp" + std::to_string(n));
        }
        std::map<std::string, std::shared_ptr<SimulatedPrinter>> printers;
        const auto plug = [&, base = firstNode](char which) {
            const std::string serial = std::string("SN-") + which;
            printers[serial] =
                addPrinter("/dev/usb/lp" + std::to_string(base + (which - 'A')), serial);
        };
        firstNode += 3;
        for (const char p : c.printers) plug(p);
        open();
        presenter->setDoubleClickIntervalMs(500);
        for (const char s : c.switched) {
            const auto place = static_cast<std::size_t>(s - 'A');
            press(place);
            idle();
            ASSERT_EQ(rowAt(place).statusText, kPowerCycle);
        }
        std::map<std::string, std::size_t> before;
        for (const auto& [serial, printer] : printers) {
            before[serial] = writtenSettings(*printer, Blocks::kWhole).size();
        }

        // The rows settle; the pointer is elsewhere, the focus on nothing.
        presenter->pointerAt(std::nullopt);
        pointerPlace.reset();
        host.advanceTo(host.clockMs + 10000);
        const std::uint64_t start = host.clockMs;
        std::optional<RowId> focused;
        // The work that runs ends by the clock: its news is taken then.
        constexpr std::uint64_t kNoWork = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t workEndsMs = kNoWork;
        const auto runUntil = [&](std::uint64_t ms) {
            if (workEndsMs <= ms) {
                host.advanceTo(workEndsMs);
                idle();
                workEndsMs = kNoWork;
            }
            host.advanceTo(ms);
        };
        const auto idAtPlace = [&](std::size_t place) {
            return place < view().rows.size() ? std::optional<RowId>(idAt(place)) : std::nullopt;
        };
        for (const Step& step : c.steps) {
            runUntil(start + step.atMs);
            const bool wasRunning = presenter->workRunning();
            switch (step.kind) {
                case Step::kClick:
                    clickHere();
                    break;
                case Step::kMoveTo:
                    moveTo(step.place);
                    break;
                case Step::kJitter:
                    reportPointer();
                    break;
                case Step::kSpace:
                    if (focused && presenter->session().row(*focused) != nullptr) space(*focused);
                    break;
                case Step::kTabTo:
                    focused = idAtPlace(step.place);
                    presenter->focusMovedTo(focused, true);
                    break;
                case Step::kFocusGivenBack:
                    presenter->focusMovedTo(focused, false);
                    break;
                case Step::kAssist:
                    if (const auto id = idAtPlace(step.place)) presenter->rowButtonClicked(*id);
                    break;
                case Step::kStalePress:
                    if (const auto id = idAtPlace(step.place)) {
                        presenter->rowButtonPressed(*id, WindowPresenter::PressSource::kPointer);
                    }
                    break;
                case Step::kRefresh:
                    presenter->refreshPressed();
                    break;
                case Step::kPlugA:
                    plug('A');
                    break;
            }
            if (!wasRunning && presenter->workRunning()) workEndsMs = host.clockMs + c.workMs;
        }
        runUntil(host.clockMs + 10000);

        Lines written;
        for (const auto& [serial, printer] : printers) {
            const std::size_t now = writtenSettings(*printer, Blocks::kWhole).size();
            if (now > before[serial]) written.push_back(serial);
            EXPECT_LE(now, before[serial] + 1) << serial << " written more than once";
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(serialsShown(), c.rowsAfter);
    }
}

// A fast printer's row shows alone, its Switch disabled, while a slow
// printer found before it is asked; as the pass ends, the slow printer's
// row comes above it, under the pointer. Clicks at a steady beat there act
// on nothing, and the row that moved holds its button back.
TEST_F(WindowPresenterTest, ARowMovingInAsTheFirstPassEndsIsNotPressed) {
    auto slow = addPrinter(kLp0, "SN-S");
    auto fast = addPrinter(kLp1, "SN-F");
    Gate gate;
    slow->setCommandObserver([&](const CommandRecord&) { gate.hold(); });
    makePresenter();
    presenter->setDoubleClickIntervalMs(500);
    presenter->windowShown();
    presenter->windowPainted();
    host.fireTimers(0);
    ASSERT_TRUE(gate.reached());
    pumpUntil([this] { return view().rows.size() == 1; });
    ASSERT_EQ(serialsShown(), Lines{"SN-F"});
    EXPECT_FALSE(rowAt(0).buttonEnabled);

    // Clicks every 0.9 s on the fast printer's greyed Switch.
    host.advanceTo(host.clockMs + 3000);
    moveTo(0);
    for (int i = 0; i < 2; ++i) {
        clickHere();
        host.advanceTo(host.clockMs + 900);
    }
    gate.open();
    idle();
    slow->setCommandObserver(nullptr);
    ASSERT_EQ(serialsShown(), (Lines{"SN-S", "SN-F"}));
    EXPECT_TRUE(rowAt(0).buttonEnabled);
    EXPECT_FALSE(rowAt(1).buttonEnabled) << "the row that moved down";
    for (int i = 0; i < 4; ++i) {
        clickHere();
        host.advanceTo(host.clockMs + 900);
    }
    EXPECT_TRUE(writtenSettings(*slow, Blocks::kWithDigits).empty());
    EXPECT_TRUE(writtenSettings(*fast, Blocks::kWithDigits).empty());
    EXPECT_TRUE(rowAt(1).buttonEnabled) << "once it has held its place";

    host.advanceTo(host.clockMs + 2000);
    click(idAt(1));
    idle();
    EXPECT_EQ(writtenSettings(*fast, Blocks::kWhole), Lines{"00"});
}

// A row that changes its place shows its button disabled until it has
// stood there for the double-click interval; one that stays keeps it.
TEST_F(WindowPresenterTest, ARowThatMovesHoldsItsButtonBack) {
    addPrinter(kLp0, "SN-A");
    addPrinter(kLp1, "SN-B");
    addPrinter(kLp2, "SN-C");
    open();
    presenter->setDoubleClickIntervalMs(500);
    press(0);
    idle();
    host.advanceTo(host.clockMs + 10000);
    ASSERT_EQ(rowAt(0).buttonCaption, "Close");
    click(idAt(0));
    ASSERT_EQ(serialsShown(), (Lines{"SN-B", "SN-C"}));
    EXPECT_FALSE(rowAt(0).buttonEnabled);
    EXPECT_FALSE(rowAt(1).buttonEnabled);
    host.advanceTo(host.clockMs + 499);
    EXPECT_FALSE(rowAt(0).buttonEnabled);
    host.advanceTo(host.clockMs + 1);
    EXPECT_TRUE(rowAt(0).buttonEnabled);
    EXPECT_TRUE(rowAt(1).buttonEnabled);
    EXPECT_EQ(host.rendered.back(), view());
}

// Close is disabled exactly while a row is being written; the row's own
// button with it.
TEST_F(WindowPresenterTest, CloseIsDisabledWhileARowIsWritten) {
    auto a = addPrinter(kLp0, "SN-A");
    open();
    Gate block;
    platform.setWriteHook([&](const std::string&, const unsigned char* bytes, std::size_t count) {
        if (count > 0 && bytes[0] != 0x1B) block.hold();
    });
    press(0);
    ASSERT_TRUE(block.reached());
    pumpUntil([this] { return rowAt(0).statusText == "Now updating"; });
    EXPECT_FALSE(view().closeEnabled);
    EXPECT_EQ(rowAt(0), (RowView{idAt(0), StatusIcon::kInProgress, "QM-VT840\nSN-A", "Now updating",
                                 "Switch", false}));
    block.open();
    idle();
    EXPECT_TRUE(view().closeEnabled);
    EXPECT_EQ(rowAt(0).statusText, kPowerCycle);
}

// What the rows cannot say: one line, the first notice and how many more;
// every notice in full beside it; gone once it no longer holds.
TEST_F(WindowPresenterTest, NoticesSayWhatTheRowsCannot) {
    addPrinter(kLp0, "SN-A");
    addPrinter(kLp1, "SN-B");
    platform.setHeldElsewhere(kLp1, true);
    open();
    const std::string busy =
        "/dev/usb/lp1: busy; another program (CUPS, for example) is using the printer. Try "
        "again once it is done.";
    EXPECT_EQ(view().noticeLine, busy);
    EXPECT_EQ(view().notices, Lines{busy});
    EXPECT_EQ(serialsShown(), Lines{"SN-A"});

    for (int i = 2; i < 20; ++i) addPrinter("/dev/usb/lp" + std::to_string(i), "SN");
    clickRefresh();
    EXPECT_EQ(view().noticeLine, busy + "  (and 1 more)");
    EXPECT_EQ(view().notices,
              (Lines{busy,
                     "14 more QM-VT840 printers are attached than one pass takes (6): unplug "
                     "some and press Refresh, or use the usbiserial-setting command.  Left "
                     "out: /dev/usb/lp6, /dev/usb/lp7, /dev/usb/lp8, /dev/usb/lp9, "
                     "/dev/usb/lp10, /dev/usb/lp11, /dev/usb/lp12, /dev/usb/lp13, "
                     "/dev/usb/lp14, /dev/usb/lp15, /dev/usb/lp16, /dev/usb/lp17, "
                     "/dev/usb/lp18, /dev/usb/lp19."}))
        << "the line gives the count; the detail names the nodes left out";

    platform.setHeldElsewhere(kLp1, false);
    for (int i = 2; i < 20; ++i) platform.unplug("/dev/usb/lp" + std::to_string(i));
    clickRefresh();
    EXPECT_EQ(view().noticeLine, "");
    EXPECT_TRUE(view().notices.empty());
    EXPECT_EQ(serialsShown().back(), "SN-B") << "free again, it gets its row";
}

// Where the device layer gives a printer a short name (Windows), every notice
// names it so; a printer without one keeps its node.
TEST_F(WindowPresenterTest, NoticesNamePrintersByTheirDisplayNames) {
    addPrinter(kLp0, "SN-A");
    platform.setHeldElsewhere(kLp0, true);
    platform.setDisplayName(kLp0, "Port_#0001.Hub_#0001");
    for (int i = 1; i < 6; ++i) {
        const std::string path = "/dev/usb/lp" + std::to_string(i);
        platform.addDevice(profile().vendorId, profile().productId, {path});  // silent
        if (i < 5)
            platform.setDisplayName(path, "Port_#000" + std::to_string(i + 1) + ".Hub_#0001");
    }
    addPrinter("/dev/usb/lp6", "SN-G");
    platform.setDisplayName("/dev/usb/lp6", "USB\\VID_1209&PID_0001\\7");
    open();
    EXPECT_EQ(view().notices,
              (Lines{"Port_#0001.Hub_#0001: busy; another program (CUPS, for example) is using "
                     "the printer. Try again once it is done.",
                     "Port_#0002.Hub_#0001, Port_#0003.Hub_#0001, Port_#0004.Hub_#0001, "
                     "Port_#0005.Hub_#0001, /dev/usb/lp5: no answer; these printers take 5 of "
                     "the 6 places of a pass, and 1 more QM-VT840 printer was left out. Unplug "
                     "the printers that do not answer and press Refresh.",
                     "1 more QM-VT840 printer is attached than one pass takes (6): unplug some "
                     "and press Refresh, or use the usbiserial-setting command.  Left out: "
                     "USB\\VID_1209&PID_0001\\7."}));
    EXPECT_EQ(view().noticeLine, view().notices[0] + "  (and 2 more)");
}

// A printer that says nothing, one that vanishes once listed and one whose
// answers make no row get no row, and a word each, in the order found.
TEST_F(WindowPresenterTest, SilentVanishedAndGarbledPrintersAreNamed) {
    using Fault = SimulatedPrinter::Fault;
    addPrinter(kLp0, "SN-A");
    platform.addDevice(profile().vendorId, profile().productId, {kLp1});  // nothing answers
    platform.addDevice(profile().vendorId, profile().productId, {kLp2});
    addPrinter("/dev/usb/lp3", "SN-D")
        ->injectFault("STATUS", "", Fault::unplug(SimulatedPrinter::Transfer::kFrameWrite));
    addPrinter("/dev/usb/lp4", "SN-E")
        ->injectFault("MNT_RD", "USB_ISERI_SET", Fault::raw(test_printers::framedReply("1")));
    open();
    EXPECT_EQ(serialsShown(), Lines{"SN-A"});
    const std::string silent =
        ": no answer; the printer did not answer in time. Check that it is switched on and not "
        "in an error state, then try again.";
    EXPECT_EQ(view().notices,
              (Lines{kLp1 + silent, kLp2 + silent,
                     "/dev/usb/lp3: gone; the printer was listed but could not be reached "
                     "(unplugged or switched off?). Plug it in again, then try again.",
                     "/dev/usb/lp4: no usable answer; the printer's replies were not those of a "
                     "QM-VT840. Switch it off and on again, then try again."}));
    EXPECT_EQ(view().noticeLine, kLp1 + silent + "  (and 3 more)");
}

// Six printers that say nothing take every place of a pass: the line says
// so and names them, and the detail names the printers left out.
TEST_F(WindowPresenterTest, SilentPrintersThatFillAPassAreNamedWithThoseLeftOut) {
    for (int i = 0; i < 6; ++i) {
        platform.addDevice(profile().vendorId, profile().productId,
                           {"/dev/usb/lp" + std::to_string(i)});
    }
    addPrinter("/dev/usb/lp6", "SN-G");
    addPrinter("/dev/usb/lp10", "SN-K");
    open();
    EXPECT_TRUE(view().rows.empty());
    const std::string filled =
        "/dev/usb/lp0, /dev/usb/lp1, /dev/usb/lp2, /dev/usb/lp3, /dev/usb/lp4, /dev/usb/lp5: no "
        "answer; these printers take 6 of the 6 places of a pass, and 2 more QM-VT840 printers "
        "were left out. Unplug the printers that do not answer and press Refresh.";
    EXPECT_EQ(view().notices,
              (Lines{filled,
                     "2 more QM-VT840 printers are attached than one pass takes (6): unplug some "
                     "and press Refresh, or use the usbiserial-setting command.  Left out: "
                     "/dev/usb/lp6, /dev/usb/lp10."}));
    EXPECT_EQ(view().noticeLine, filled + "  (and 1 more)");

    for (int i = 1; i < 6; ++i) platform.unplug("/dev/usb/lp" + std::to_string(i));
    clickRefresh();
    EXPECT_EQ(serialsShown(), (Lines{"SN-G", "SN-K"}));
    EXPECT_EQ(view().notices, Lines{kLp0 + std::string(": no answer; the printer did not "
                                                       "answer in time. Check that it is "
                                                       "switched on and not in an error "
                                                       "state, then try again.")});
}

// Another program holding the node when Switch is pressed, at its first
// question or only at the write, proves nothing about the printer: its row
// stays as it was, Switch with it, nothing is written, and the line says
// busy. Once the node is free, Switch writes.
TEST_F(WindowPresenterTest, BusyNodeAtSwitchLeavesTheRowAsItWas) {
    auto a = addPrinter(kLp0, "SN-A", true);
    auto b = addPrinter(kLp1, "SN-B", false);
    open();
    const std::vector<RowView> before = view().rows;
    ASSERT_EQ(before, (std::vector<RowView>{readyView(idAt(0), "SN-A", true),
                                            readyView(idAt(1), "SN-B", false)}));
    const std::string busy =
        ": busy; another program (CUPS, for example) is using the printer. Try again once it is "
        "done.";

    // Taken before the switch starts.
    platform.setHeldElsewhere(kLp0, true);
    press(0);
    idle();
    EXPECT_EQ(view().rows, before);
    EXPECT_EQ(view().noticeLine, kLp0 + busy);

    // Taken only once the printer has said it is ready to be written.
    b->setCommandObserver([&](const CommandRecord& r) {
        if (r.command == "STATUS") platform.setHeldElsewhere(kLp1, true);
    });
    press(1);
    idle();
    EXPECT_EQ(view().rows, before);
    EXPECT_EQ(view().noticeLine, kLp1 + busy) << "a switch speaks of its own printer only";
    EXPECT_TRUE(writtenSettings(*a, Blocks::kWithDigits).empty());
    EXPECT_TRUE(writtenSettings(*b, Blocks::kWithDigits).empty());

    b->setCommandObserver({});
    platform.setHeldElsewhere(kLp0, false);
    platform.setHeldElsewhere(kLp1, false);
    press(1);
    idle();
    EXPECT_EQ(rowAt(1).statusText, kPowerCycle);
    EXPECT_EQ(writtenSettings(*b, Blocks::kWhole), Lines{"01"});
    EXPECT_EQ(view().noticeLine, "");
}

// A press that does nothing says why, and what to do; the next notice that
// matters replaces it, and a press that acts clears it. A greyed button
// says so by its look.
TEST_F(WindowPresenterTest, APressThatDoesNotActSaysWhy) {
    addPrinter(kLp0, "SN-A");
    addPrinter(kLp1, "SN-B");
    open();
    presenter->setDoubleClickIntervalMs(500);
    const std::string pointer =
        "Nothing was done: the button changed under the pointer. Move the pointer off the "
        "button and back onto it, then press it again.";
    const std::string focus =
        "Nothing was done: the button changed while it had the focus. Move the focus away and "
        "back (Tab, then Shift+Tab), then press it again.";
    const std::string soon =
        "Nothing was done: the button had only just changed. Look at its row, then press it "
        "again.";

    press(0);
    idle();
    host.advanceTo(host.clockMs + 2000);
    clickHere();
    EXPECT_EQ(view().noticeLine, pointer);
    EXPECT_EQ(view().notices, Lines{pointer});
    EXPECT_EQ(host.rendered.back(), view());

    presenter->focusMovedTo(idAt(0), false);
    host.advanceTo(host.clockMs + 600);
    space(idAt(0));
    EXPECT_EQ(view().noticeLine, focus) << "the newest refusal replaces the one before";

    // Come back too soon after the button changed.
    press(1);
    host.advanceTo(host.clockMs + 300);
    idle();
    host.advanceTo(host.clockMs + 300);
    moveTo(1);
    clickHere();
    EXPECT_EQ(view().noticeLine, soon);

    // Presses on greyed buttons are quiet.
    host.advanceTo(host.clockMs + 2000);
    presenter->refreshPressed();
    click(idAt(0));
    EXPECT_EQ(view().noticeLine, soon);
    idle();
    EXPECT_EQ(view().noticeLine, "") << "the pass's word replaces it";

    // Closing A moves B under the pointer.
    host.advanceTo(host.clockMs + 2000);
    moveTo(0);
    clickHere();
    host.advanceTo(host.clockMs + 2000);
    clickHere();
    ASSERT_EQ(serialsShown(), Lines{"SN-B"});
    ASSERT_EQ(view().noticeLine, pointer);
    moveTo(0);
    host.advanceTo(host.clockMs + 600);
    clickHere();
    EXPECT_TRUE(view().rows.empty());
    EXPECT_EQ(view().noticeLine, "") << "a press that acts clears it";
}

// The notices of the latest pass about printers without a row stand after
// a switch and a Close, until a pass says otherwise; a write that may have
// happened leads the line, ahead of the printer's own "gone".
TEST_F(WindowPresenterTest, PassNoticesStandAndAPossibleWriteLeads) {
    using Fault = SimulatedPrinter::Fault;
    addPrinter(kLp0, "SN-A");
    auto b = addPrinter(kLp1, "SN-B");
    platform.addDevice(profile().vendorId, profile().productId, {kLp2});  // nothing answers
    open();
    const std::string silent =
        "/dev/usb/lp2: no answer; the printer did not answer in time. Check that it is switched "
        "on and not in an error state, then try again.";
    ASSERT_EQ(view().notices, Lines{silent});

    press(0);
    idle();
    EXPECT_EQ(rowAt(0).statusText, kPowerCycle);
    EXPECT_EQ(view().noticeLine, silent) << "after a switch";
    press(0);
    EXPECT_EQ(serialsShown(), Lines{"SN-B"});
    EXPECT_EQ(view().noticeLine, silent) << "after a Close";

    // The printer is unplugged while it takes its data block.
    b->injectFault("MNT_WT", "USB_ISERI_SET", Fault::unplug(SimulatedPrinter::Transfer::kDataWrite));
    press(0);
    idle();
    EXPECT_EQ(rowAt(0).statusText, "Disconnected");
    const std::string mayBe =
        "/dev/usb/lp1: the setting may have been written; the printer failed after the command "
        "went out. Close its row, power-cycle the printer and press Refresh to see which "
        "setting it has.";
    ASSERT_FALSE(view().notices.empty());
    EXPECT_EQ(view().notices.front(), mayBe);
    EXPECT_EQ(view().noticeLine,
              mayBe + "  (and " + std::to_string(view().notices.size() - 1) + " more)");
    EXPECT_NE(std::find(view().notices.begin(), view().notices.end(), silent),
              view().notices.end());

    // The system reports the unplug too: news for the line, after the
    // possible write.
    DeviceChange removed{DeviceChange::Kind::kRemoved, profile().vendorId, profile().productId,
                         kLp1};
    presenter->devicesChanged({removed});
    const std::string unplugged = "A " + std::string(profile().name) +
                                  " printer was unplugged: press Refresh to update the list.";
    ASSERT_GE(view().notices.size(), 2u);
    EXPECT_EQ(view().notices[0], mayBe);
    EXPECT_EQ(view().notices[1], unplugged);

    platform.unplug(kLp2);
    clickRefresh();
    EXPECT_EQ(std::find(view().notices.begin(), view().notices.end(), silent),
              view().notices.end())
        << "the next pass says otherwise";
    EXPECT_EQ(std::find(view().notices.begin(), view().notices.end(), unplugged),
              view().notices.end())
        << "the pass brought the list up to date";
}

TEST_F(WindowPresenterTest, NodeTheUserMayNotOpenIsNamedOnceOnStandardError) {
    addPrinter(kLp0, "SN-A");
    open();
    platform.setPermissionDenied(kLp0, true);
    ::testing::internal::CaptureStderr();
    clickRefresh();
    clickRefresh();
    const std::string told = ::testing::internal::GetCapturedStderr();
    const std::string expected =
        "/dev/usb/lp0: permission denied; the printer cannot be used. See "
        "\"Access rights\" in docs/using.md: the package's udev rule gives the desktop user "
        "access.\n";
    EXPECT_EQ(told, expected) << "once, however often it fails";
    EXPECT_EQ(view().notices, Lines{expected.substr(0, expected.size() - 1)});
}

// Each printer's row shows as soon as that printer is done, in device
// order: with the first printer held at its first question, the rows of the
// two after it are on screen; its own then comes above them.
TEST_F(WindowPresenterTest, RowsShowAsTheirPrintersAnswer) {
    open();
    auto held = addPrinter(kLp0, "SN-A");
    addPrinter(kLp1, "SN-B");
    addPrinter(kLp2, "SN-C", false);
    Gate gate;
    held->setCommandObserver([&](const CommandRecord&) { gate.hold(); });
    presenter->refreshPressed();
    ASSERT_TRUE(gate.reached());

    pumpUntil([this] { return serialsShown() == Lines{"SN-B", "SN-C"}; });
    EXPECT_TRUE(presenter->workRunning()) << "the held printer is still being asked";
    EXPECT_EQ(rowAt(0), (RowView{idAt(0), StatusIcon::kInformation, "QM-VT840\nSN-B",
                                 "USB iSerialNumber = Enable", "Switch", false}))
        << "the buttons wait for the end of the pass";
    EXPECT_FALSE(view().refreshEnabled);
    EXPECT_TRUE(view().busy);

    gate.open();
    idle();
    held->setCommandObserver(nullptr);
    EXPECT_EQ(serialsShown(), (Lines{"SN-A", "SN-B", "SN-C"}));
    EXPECT_TRUE(anyButtonEnabled());
}

// A close hides the window at once, whatever the printers do; the program
// is told to end once the exchange under way is over, and no printer is
// asked anything after it.
TEST_F(WindowPresenterTest, CloseDuringAPassHidesAtOnceAndFinishesWhenTheExchangeIsOver) {
    open();
    auto slow = addPrinter(kLp0, "SN-S");
    Gate gate;
    slow->setCommandObserver([&](const CommandRecord&) { gate.hold(); });
    presenter->refreshPressed();
    ASSERT_TRUE(gate.reached());

    presenter->closeRequested();
    EXPECT_FALSE(view().visible);
    EXPECT_FALSE(host.rendered.back().visible) << "drawn hidden at once";
    EXPECT_EQ(host.finishes, 0) << "an exchange is under way";
    presenter->closeRequested();
    presenter->refreshPressed();
    gate.open();
    idle();
    slow->setCommandObserver(nullptr);
    EXPECT_EQ(host.finishes, 1);
    EXPECT_EQ(commands(*slow), Lines{"STATUS"}) << "nothing new started after the close";
    EXPECT_EQ(platform.openHandles(), 0);
    presenter->closeRequested();
    EXPECT_EQ(host.finishes, 1) << "once";
}

TEST_F(WindowPresenterTest, CloseWithNothingRunningFinishesAtOnceAndNoPassStartsAfter) {
    addPrinter(kLp0, "SN-A");
    presenter = std::make_unique<WindowPresenter>(profile(), platform, host);
    presenter->windowShown();
    presenter->windowPainted();
    presenter->closeRequested();
    EXPECT_FALSE(view().visible);
    EXPECT_EQ(host.finishes, 1);
    host.fireTimers(0);
    host.fireTimers(WindowPresenter::kFirstPassLatestMs);
    EXPECT_FALSE(presenter->workRunning());
    EXPECT_TRUE(platform.transfers().empty());
}

// A close while the printer is slow to take the data block of a setting
// write: the printer gets the whole block, then nothing more.
TEST_F(WindowPresenterTest, CloseDuringTheDataBlockLetsTheWholeBlockGoOut) {
    auto a = addPrinter(kLp0, "SN-A", true);
    open();
    Gate block;
    platform.setWriteHook([&](const std::string&, const unsigned char* bytes, std::size_t count) {
        if (count > 0 && bytes[0] != 0x1B) block.hold();
    });
    press(0);
    ASSERT_TRUE(block.reached());
    const std::size_t asked = a->log().size();

    presenter->closeRequested();
    EXPECT_FALSE(view().visible);
    EXPECT_EQ(host.finishes, 0);
    block.open();
    pumpUntil([this] { return host.finishes == 1; });
    EXPECT_EQ(writtenSettings(*a, Blocks::kWhole), Lines{"00"});
    EXPECT_EQ(a->discardedInputBytes(), 0u);
    EXPECT_EQ(a->log().size(), asked + 1) << "the write, and nothing after it";
    EXPECT_EQ(platform.openHandles(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace iserial
