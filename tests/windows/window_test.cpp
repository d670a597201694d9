// The Win32 window of the QM-VT840 as a user meets it, under Wine on a
// virtual display: the real window on this thread over the real SetupAPI
// platform, made-up printers in the prefix's device registry whose paths
// lead to simulated printers on named pipes, and a second thread that reads
// the list with its messages and clicks with SendInput. What each printer
// took is the proof that a press did what it should, and no more.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "main_window.h"
#include "model_profile.h"
#include "model_profiles.h"
#include "printer_list.h"
#include "resource_ids.h"
#include "setupapi_platform.h"
#include "simulated_printer.h"
#include "test_printers.h"
#include "window_driver.h"
#include "window_program.h"
#include "windows_device_monitor.h"
#include "windows_text.h"
#include "wine_printer_devices.h"

namespace iserial {
namespace {

using cli_run::kQm;
using cli_run::surveyCommands;
using cli_run::switchCommands;
using test_printers::Blocks;
using test_printers::commands;
using test_printers::Lines;
using test_printers::writtenSettings;
using test_printers::operator+;

// What a Refresh asks a printer whose row is shown already.
const Lines kRefreshCommands{"STATUS", "STATUS"};
const std::wstring kPowerCycle = L"Please power-cycle the printer\nnow to complete the process !";

// Each answer comes `ms` late: the pipe's server takes the command, waits,
// and only then answers (a reply latency of the printer itself would be
// missed by the pipe, which answers at once with what is there).
void slowDown(SimulatedPrinter& printer, DWORD ms) {
    printer.setCommandObserver([ms](const CommandRecord&) { Sleep(ms); });
}

// What the tooltip of `tool`, a control of `window`, says; the tooltip is
// the window's own, found among the windows of its thread.
std::string tooltipText(HWND window, HWND tool) {
    struct Search {
        HWND owner;
        HWND tooltip = nullptr;
    } search{window};
    EnumThreadWindows(
        GetWindowThreadProcessId(window, nullptr),
        [](HWND candidate, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            GetClassNameW(candidate, name, 64);
            if (std::wstring(name) != TOOLTIPS_CLASSW ||
                GetWindow(candidate, GW_OWNER) != s->owner) {
                return TRUE;
            }
            s->tooltip = candidate;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.tooltip == nullptr) return "(no tooltip)";
    std::vector<wchar_t> text(4096, L'\0');
    TTTOOLINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = window;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = text.data();
    SendMessageW(search.tooltip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&info));
    return toUtf8(text.data());
}

// Holds a printer's answer, on the thread that serves it, until the test
// opens the gate (10 s at most, so that a failed test cannot hang).
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }
    void wait() {
        reached_ = true;
        opened_.wait_for(std::chrono::seconds(10));
    }
    // Whether the printer has come to the gate.
    bool reached() const { return reached_; }
    void open() {
        std::call_once(once_, [this] { promise_.set_value(); });
    }

private:
    std::atomic<bool> reached_ = false;
    std::promise<void> promise_;
    std::shared_future<void> opened_ = promise_.get_future().share();
    std::once_flag once_;
};

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!WinePrinterDevices::underWine()) {
            GTEST_SKIP() << "registers made-up devices, which only Wine's registry may get";
        }
        becomeDpiAware();
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
    }

    std::shared_ptr<SimulatedPrinter> add(const std::string& serial, bool on = true,
                                          const cli_run::Model& model = kQm) {
        auto printer = test_printers::readyPrinter(serial, on);
        const std::wstring id = L"USB\\VID_" + toWide(model.vendorId).value() + L"&PID_" +
                                toWide(model.productId).value();
        paths_.push_back(devices_.serve({id + L"&REV_0100", id}, printer));
        EXPECT_FALSE(paths_.back().empty());
        return printer;
    }

    // The window on this thread, `drive` on another; the window is closed
    // with its close box when `drive` is done, if it is still open then.
    void run(const std::function<void(WindowDriver&)>& drive,
             const ModelProfile& profile = profiles::qmVt840()) {
        SetupApiPlatform platform;
        MainWindow window(profile, platform, GetModuleHandleW(nullptr));
        ASSERT_TRUE(window.create());
        window.show(SW_SHOWNORMAL);
        SetForegroundWindow(window.handle());
        if (monitor_ != nullptr) window.watchDevices(std::move(monitor_));
        WindowDriver driver(window.handle(), GetDlgItem(window.handle(), MainWindow::kListId));
        std::thread hands([&] {
            drive(driver);
            PostMessageW(window.handle(), WM_CLOSE, 0, 0);
        });
        runMessageLoop(window);
        hands.join();
    }

    static bool rowsAre(WindowDriver& window, const std::vector<std::wstring>& serials) {
        if (window.rowCount() != static_cast<int>(serials.size())) return false;
        for (std::size_t i = 0; i < serials.size(); ++i) {
            if (window.text(static_cast<int>(i), 1) != L"QM-VT840\n" + serials[i]) return false;
        }
        return true;
    }

    static bool settled(WindowDriver& window) {
        return IsWindowEnabled(window.control(MainWindow::kRefreshId)) != FALSE;
    }

    // Until the rows of `serials` show and no work runs; then until a press
    // on them may act.
    static bool shownAndSettled(WindowDriver& window, const std::vector<std::wstring>& serials) {
        if (!WindowDriver::waitFor([&] { return rowsAre(window, serials) && settled(window); })) {
            return false;
        }
        settle();
        return true;
    }

    // A press on a row's button counts only once the button has stood still
    // for the double-click interval, and a burst of presses (any two less
    // than twice the interval apart) acts only on its first: waits out both.
    static void settle() { Sleep(2 * GetDoubleClickTime() + 50); }

    WinePrinterDevices devices_;
    // The interface path of each printer added, in order.
    std::vector<std::string> paths_;
    // What the window run next watches, when set.
    std::unique_ptr<DeviceMonitor> monitor_;
};

TEST_F(WindowTest, FirstPassShowsEachPrinterAndRefreshAsksAgain) {
    const auto a = add("QM-A", true);
    const auto b = add("QM-B", false);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(WindowDriver::waitFor([&] {
            return rowsAre(window, {L"QM-A", L"QM-B"}) && settled(window);
        }));
        EXPECT_EQ(window.text(0, 2), L"USB iSerialNumber = Enable");
        EXPECT_EQ(window.text(1, 2), L"USB iSerialNumber = Disable");
        EXPECT_EQ(window.icon(0), static_cast<int>(StatusIcon::kInformation));
        // Should the second printer have answered first, its row moved down
        // when the first one's came, and holds its button back a moment.
        settle();
        for (int row = 0; row < 2; ++row) {
            const HWND button = window.rowButton(row);
            ASSERT_NE(button, nullptr) << "no button in row " << row;
            EXPECT_EQ(window.buttonText(button), L"Switch");
            EXPECT_TRUE(IsWindowEnabled(button));
        }
        EXPECT_EQ(commands(*a), surveyCommands(kQm));
        EXPECT_EQ(commands(*b), surveyCommands(kQm));

        window.click(window.control(MainWindow::kRefreshId));
        EXPECT_TRUE(WindowDriver::waitFor([&] {
            return commands(*b) == surveyCommands(kQm) + kRefreshCommands && settled(window);
        })) << "Refresh asked again";
        EXPECT_EQ(commands(*a), surveyCommands(kQm) + kRefreshCommands);
        EXPECT_TRUE(rowsAre(window, {L"QM-A", L"QM-B"}));
    });
}

// The Switch of the second row writes the second printer, and its Close
// then removes that row only.
TEST_F(WindowTest, SwitchWritesItsOwnPrinterAndCloseRemovesOnlyItsRow) {
    const auto a = add("QM-A", true);
    const auto b = add("QM-B", false);
    const auto c = add("QM-C", true);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(WindowDriver::waitFor([&] {
            return rowsAre(window, {L"QM-A", L"QM-B", L"QM-C"}) && settled(window);
        }));
        settle();
        window.click(window.rowButton(1));
        ASSERT_TRUE(WindowDriver::waitFor(
            [&] { return window.text(1, 2) == kPowerCycle && settled(window); }));
        EXPECT_EQ(commands(*b), surveyCommands(kQm) + switchCommands());
        EXPECT_EQ(writtenSettings(*b, Blocks::kWhole), Lines{"01"});
        EXPECT_EQ(commands(*a), surveyCommands(kQm));
        EXPECT_EQ(commands(*c), surveyCommands(kQm));
        EXPECT_EQ(window.icon(1), static_cast<int>(StatusIcon::kDone));
        const HWND close = window.rowButton(1);
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(window.buttonText(close), L"Close");

        // A press soon after the Switch would be part of its burst.
        settle();
        window.click(close);
        EXPECT_TRUE(WindowDriver::waitFor([&] { return rowsAre(window, {L"QM-A", L"QM-C"}); }));
        // The row below moved up with its own button.
        EXPECT_EQ(window.buttonText(window.rowButton(1)), L"Switch");
        EXPECT_EQ(commands(*a), surveyCommands(kQm));
        EXPECT_EQ(commands(*c), surveyCommands(kQm));
    });
}

// The second press of a double-click lands on the same button, which now
// reads Close or is disabled: it neither writes again nor closes the row.
TEST_F(WindowTest, DoubleClickOnSwitchIsOneSwitch) {
    const auto a = add("QM-A", true);
    const auto b = add("QM-B", true);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(WindowDriver::waitFor([&] {
            return rowsAre(window, {L"QM-A", L"QM-B"}) && settled(window);
        }));
        settle();
        window.doubleClick(window.rowButton(0));
        ASSERT_TRUE(WindowDriver::waitFor(
            [&] { return window.text(0, 2) == kPowerCycle && settled(window); }));
        settle();
        EXPECT_EQ(writtenSettings(*a, Blocks::kWithDigits), Lines{"00"});
        EXPECT_EQ(commands(*a), surveyCommands(kQm) + switchCommands());
        EXPECT_TRUE(rowsAre(window, {L"QM-A", L"QM-B"})) << "the second press closed the row";
        EXPECT_EQ(commands(*b), surveyCommands(kQm));

        // A double-click on Close: the first press removes the row at
        // once, and the second lands on the Switch of the row that moved up.
        window.doubleClick(window.rowButton(0));
        ASSERT_TRUE(WindowDriver::waitFor([&] { return rowsAre(window, {L"QM-B"}); }));
        Sleep(GetDoubleClickTime() + 500);
        EXPECT_TRUE(settled(window));
        EXPECT_EQ(window.text(0, 2), L"USB iSerialNumber = Enable");
        EXPECT_EQ(commands(*b), surveyCommands(kQm)) << "the second press switched the row below";
    });
}

struct Burst {
    const char* name;
    // The time from each click to the next.
    std::vector<int> gapsMs;
    // The printer answers the switch's last question only after this click.
    int switchEndsAfterClick;
};

class ClickBurstTest : public WindowTest, public testing::WithParamInterface<Burst> {};

std::string burstName(const testing::TestParamInfo<Burst>& burst) { return burst.param.name; }
void PrintTo(const Burst& burst, std::ostream* out) { *out << burst.name; }

// Clicks at a steady beat as a person makes them, the pointer still on the
// first row's Switch, at any pace: the printer is written once, the row
// that then asks for its power cycle stays, and the printer whose row is
// below is never asked. Where the switch takes a few clicks, some land on
// the disabled button, also when a pause follows them.
TEST_P(ClickBurstTest, WritesTheAimedPrinterOnceAndKeepsItsPowerCycleRow) {
    const Burst& burst = GetParam();
    const auto a = add("QM-A", true);
    const auto b = add("QM-B", true);
    Gate lastAnswer;
    // The identity check's second serial number question.
    cli_run::after(*a, "INFO SERIAL_NUMBER", 4, [&](SimulatedPrinter&) { lastAnswer.wait(); });
    run([&](WindowDriver& window) {
        ASSERT_TRUE(WindowDriver::waitFor([&] {
            return rowsAre(window, {L"QM-A", L"QM-B"}) && settled(window);
        }));
        settle();
        window.clickBurst(window.rowButton(0), burst.gapsMs, [&](int click) {
            if (click == burst.switchEndsAfterClick) lastAnswer.open();
        });
        settle();
        ASSERT_TRUE(WindowDriver::waitFor([&] { return settled(window); }));
        EXPECT_TRUE(rowsAre(window, {L"QM-A", L"QM-B"})) << "the burst closed the power-cycle row";
        EXPECT_EQ(window.text(0, 2), kPowerCycle);
        EXPECT_EQ(writtenSettings(*a, Blocks::kWhole), Lines{"00"});
        EXPECT_EQ(commands(*a), surveyCommands(kQm) + switchCommands());
        EXPECT_EQ(commands(*b), surveyCommands(kQm)) << "the printer below was asked";
    });
}

INSTANTIATE_TEST_SUITE_P(
    , ClickBurstTest,
    testing::Values(Burst{"FiveClicks200MsApart", {200, 200, 200, 200}, 1},
                    Burst{"ThreeClicks400MsApart", {400, 400}, 1},
                    Burst{"ThreeClicks600MsApart", {600, 600}, 1},
                    Burst{"SevenClicks800MsApart", {800, 800, 800, 800, 800, 800}, 1},
                    Burst{"FiveClicks1000MsApart", {1000, 1000, 1000, 1000}, 1},
                    Burst{"FourClicks1500MsApart", {1500, 1500, 1500}, 1},
                    Burst{"ThreeClicks2000MsApart", {2000, 2000}, 1},
                    Burst{"FiveClicks300MsApartOverASlowSwitch", {300, 300, 300, 300}, 4},
                    // The second and third clicks (a double-click) land on
                    // the disabled Switch, the fourth on Close once it has
                    // stood still.
                    Burst{"ClicksOnTheDisabledSwitchThenAPause", {300, 300, 800}, 3}),
    burstName);

// Presses on three rows, the pointer brought to each in turn, half a
// second apart: each acts.
TEST_F(WindowTest, PressesOnThreeRowsHalfASecondApartAllAct) {
    const auto a = add("QM-A", true);
    const auto b = add("QM-B", true);
    const auto c = add("QM-C", true);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(shownAndSettled(window, {L"QM-A", L"QM-B", L"QM-C"}));
        auto pressed = std::chrono::steady_clock::now();
        for (int r = 0; r < 3; ++r) {
            if (r > 0) {
                // Half a second after the last press, or once its switch has
                // ended when a loaded machine takes longer: while a switch
                // runs every button is greyed and a press does nothing.
                ASSERT_TRUE(WindowDriver::waitFor([&] {
                    return window.text(r - 1, 2) == kPowerCycle && settled(window);
                })) << "row " << r - 1 << " was not switched";
                std::this_thread::sleep_until(pressed + std::chrono::milliseconds(500));
            }
            window.click(window.rowButton(r));
            pressed = std::chrono::steady_clock::now();
        }
        ASSERT_TRUE(WindowDriver::waitFor([&] {
            return window.text(2, 2) == kPowerCycle && settled(window);
        }));
        for (const auto& printer : {a, b, c}) {
            EXPECT_EQ(writtenSettings(*printer, Blocks::kWhole), Lines{"00"});
        }
    });
}

// Space twice on a Switch a second apart: one write, and the power-cycle
// row stays, since the focus was given back, not moved there; the line
// says what to do. Moved away and back, the focus closes the row, and
// then rests on the list.
TEST_F(WindowTest, SpaceTwiceOnASwitchWritesOnceAndTheFocusMovedBackCloses) {
    const auto a = add("QM-A", true);
    const auto b = add("QM-B", true);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(shownAndSettled(window, {L"QM-A", L"QM-B"}));
        const HWND button = window.rowButton(0);
        ASSERT_TRUE(window.tabTo(button));
        window.pressKey(VK_SPACE);
        Sleep(1200);
        ASSERT_EQ(window.focus(), button);
        window.pressKey(VK_SPACE);
        Sleep(500);
        ASSERT_TRUE(WindowDriver::waitFor([&] { return settled(window); }));
        EXPECT_TRUE(rowsAre(window, {L"QM-A", L"QM-B"}));
        EXPECT_EQ(window.text(0, 2), kPowerCycle);
        EXPECT_EQ(writtenSettings(*a, Blocks::kWhole), Lines{"00"});
        wchar_t line[512] = {};
        GetWindowTextW(window.control(MainWindow::kNoticeId), line, 512);
        EXPECT_EQ(std::wstring(line).rfind(L"Nothing was done: the button changed while it had "
                                           L"the focus.",
                                           0),
                  0u)
            << toUtf8(line);

        window.pressKey(VK_TAB);
        ASSERT_TRUE(WindowDriver::waitFor([&] { return window.focus() != button; }));
        ASSERT_TRUE(window.tabTo(button));
        window.pressKey(VK_SPACE);
        ASSERT_TRUE(WindowDriver::waitFor([&] { return rowsAre(window, {L"QM-B"}); }));
        EXPECT_TRUE(WindowDriver::waitFor(
            [&] { return window.focus() == window.control(MainWindow::kListId); }))
            << "a keyboard Close leaves the focus on the list";
        // Once the row that moved up has its button enabled again.
        ASSERT_TRUE(WindowDriver::waitFor([&] { return IsWindowEnabled(window.rowButton(0)); }));
        window.pressKey(VK_TAB);
        EXPECT_TRUE(WindowDriver::waitFor([&] { return window.focus() == window.rowButton(0); }))
            << "Tab from the list goes to the remaining row's button";
        EXPECT_TRUE(writtenSettings(*b, Blocks::kWithDigits).empty());
    });
}

// A click on a greyed Switch never becomes a click; BM_CLICK (what UI
// Automation's Invoke sends) on another row later acts all the same.
TEST_F(WindowTest, AnAssistivePressAfterAClickOnAGreyedButtonActs) {
    const auto a = add("QM-A", true);
    const auto b = add("QM-B", true);
    Gate pass;
    // The Refresh pass's first question (the survey asked twice): the click
    // below must meet the greyed Switch, however slow the machine.
    cli_run::after(*a, "STATUS", 3, [&](SimulatedPrinter&) { pass.wait(); });
    run([&](WindowDriver& window) {
        ASSERT_TRUE(shownAndSettled(window, {L"QM-A", L"QM-B"}));
        window.click(window.control(MainWindow::kRefreshId));
        ASSERT_TRUE(WindowDriver::waitFor([&] { return pass.reached(); }));
        window.click(window.rowButton(0));
        // The window takes the click while the pass is still held.
        Sleep(300);
        EXPECT_FALSE(settled(window));
        pass.open();
        ASSERT_TRUE(WindowDriver::waitFor([&] { return settled(window); }));
        Sleep(3000);
        PostMessageW(window.rowButton(1), BM_CLICK, 0, 0);
        EXPECT_TRUE(WindowDriver::waitFor(
            [&] { return window.text(1, 2) == kPowerCycle && settled(window); }));
        EXPECT_EQ(writtenSettings(*b, Blocks::kWhole), Lines{"00"});
        EXPECT_TRUE(writtenSettings(*a, Blocks::kWithDigits).empty());
    });
}

// The keyboard stays where the user put it. Space on Refresh: while the
// pass runs the list holds the focus, so that a second Space presses
// nothing, and Refresh has it again once the pass is done, where Enter
// presses nothing and Space is a second pass. Space on a row's Switch
// switches it (also after a click on it while it was disabled) and leaves
// the focus on that row's button. Escape closes the window while a printer
// is being switched.
TEST_F(WindowTest, FocusStaysWhereTheUserPutItAndEscapeAlwaysCloses) {
    const auto a = add("QM-A", true);
    const auto b = add("QM-B", true);
    Gate pass;
    // The pass's first question (the survey asked twice).
    cli_run::after(*a, "STATUS", 3, [&](SimulatedPrinter&) { pass.wait(); });
    Gate identity;
    // The switch's first question.
    cli_run::after(*b, "INFO SERIAL_NUMBER", 3, [&](SimulatedPrinter&) { identity.wait(); });
    run([&](WindowDriver& window) {
        ASSERT_TRUE(WindowDriver::waitFor([&] {
            return rowsAre(window, {L"QM-A", L"QM-B"}) && settled(window);
        }));
        const HWND list = window.control(MainWindow::kListId);
        const HWND refresh = window.control(MainWindow::kRefreshId);
        ASSERT_TRUE(window.tabTo(refresh));
        window.pressKey(VK_SPACE);
        ASSERT_TRUE(WindowDriver::waitFor([&] { return !settled(window); }));
        EXPECT_TRUE(WindowDriver::waitFor([&] { return window.focus() == list; }))
            << "no control holds the focus while Refresh is disabled";
        window.pressKey(VK_SPACE);
        // A click on a disabled Switch acts on nothing, now or later; it
        // does not keep the keyboard from pressing that Switch later.
        window.click(window.rowButton(0));
        Sleep(300);
        EXPECT_TRUE(IsWindowVisible(window.window()));
        // Held at its gate, the pass was still running at the click: had it
        // ended, the click would have met an enabled Switch, and the focus
        // it took would have been the user's to take.
        ASSERT_TRUE(WindowDriver::waitFor([&] { return pass.reached(); }))
            << "the pass was not held";
        EXPECT_FALSE(settled(window));
        pass.open();
        ASSERT_TRUE(WindowDriver::waitFor([&] { return settled(window); }));
        EXPECT_TRUE(WindowDriver::waitFor([&] { return window.focus() == refresh; }))
            << "the focus did not go back to Refresh";
        const std::size_t asked = a->log().size();
        window.pressKey(VK_RETURN);
        Sleep(300);
        EXPECT_EQ(a->log().size(), asked) << "Enter pressed something";
        window.pressKey(VK_SPACE);
        EXPECT_TRUE(WindowDriver::waitFor([&] {
            return commands(*a, asked) == kRefreshCommands && settled(window);
        })) << "Space on Refresh again was no second pass";

        // The pass enabled the rows' buttons again: a press counts once they
        // have stood still.
        settle();
        ASSERT_TRUE(window.tabTo(window.rowButton(0)));
        window.pressKey(VK_SPACE);
        ASSERT_TRUE(WindowDriver::waitFor(
            [&] { return window.text(0, 2) == kPowerCycle && settled(window); }));
        EXPECT_TRUE(WindowDriver::waitFor([&] { return window.focus() == window.rowButton(0); }))
            << "the focus is not on the row's button";
        EXPECT_EQ(writtenSettings(*a, Blocks::kWhole), Lines{"00"});

        settle();
        window.click(window.rowButton(1));
        ASSERT_TRUE(WindowDriver::waitFor([&] { return identity.reached(); }));
        window.pressKey(VK_ESCAPE);
        EXPECT_TRUE(WindowDriver::waitFor([&] { return !IsWindowVisible(window.window()); },
                                          std::chrono::seconds(3)))
            << "Escape during a switch did not close the window";
        identity.open();
    });
    // The question under way was answered; nothing went out after it.
    EXPECT_EQ(commands(*b), surveyCommands(kQm) + kRefreshCommands + kRefreshCommands +
                                Lines{"INFO SERIAL_NUMBER"});
    EXPECT_TRUE(writtenSettings(*b, Blocks::kWithDigits).empty());
}

// While a pass runs the list shows the busy pointer and its buttons are
// disabled; a press then acts on nothing, now or later.
TEST_F(WindowTest, PressesWhileWorkRunsActOnNothing) {
    const auto a = add("QM-A", true);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(
            WindowDriver::waitFor([&] { return rowsAre(window, {L"QM-A"}) && settled(window); }));
        const HWND button = window.rowButton(0);
        slowDown(*a, 400);
        const std::size_t before = a->log().size();
        window.click(window.control(MainWindow::kRefreshId));
        ASSERT_TRUE(WindowDriver::waitFor([&] { return !settled(window); }));
        window.click(button);
        CURSORINFO cursor{};
        cursor.cbSize = sizeof cursor;
        GetCursorInfo(&cursor);
        EXPECT_EQ(cursor.hCursor, LoadCursorW(nullptr, IDC_APPSTARTING)) << "no busy pointer";
        EXPECT_FALSE(IsWindowEnabled(button));
        window.click(window.control(MainWindow::kRefreshId));
        ASSERT_TRUE(WindowDriver::waitFor([&] { return settled(window); }));
        Sleep(GetDoubleClickTime() + 500);
        EXPECT_EQ(commands(*a, before), kRefreshCommands) << "one pass, and nothing after it";
        EXPECT_TRUE(writtenSettings(*a, Blocks::kWithDigits).empty());
    });
}

// A model-code printer whose code is not "0" or "A" is refused at Switch:
// it is asked, never written.
TEST_F(WindowTest, ModelCodeRefusalWritesNothing) {
    const auto a = add("QM-A", true);
    a->setModeSetting("QVRMD1");
    a->setModelCodeReply("0000B");
    run([&](WindowDriver& window) {
        ASSERT_TRUE(
            WindowDriver::waitFor([&] { return rowsAre(window, {L"QM-A"}) && settled(window); }));
        settle();
        window.click(window.rowButton(0));
        ASSERT_TRUE(WindowDriver::waitFor(
            [&] { return window.buttonText(window.rowButton(0)) == L"Close" && settled(window); }));
        EXPECT_NE(window.text(0, 2), kPowerCycle);
        EXPECT_TRUE(writtenSettings(*a, Blocks::kWithDigits).empty());
    });
}

// A VT-KB7 whose firmware is older than the model needs shows the model's
// update text and Close, and is never written, whatever is pressed.
TEST_F(WindowTest, FirmwareRefusalWritesNothing) {
    const auto old = add("KB-A", true, cli_run::kKb);
    old->setFirmwareVersion("VTKB7 01.50");
    const auto good = add("KB-B", true, cli_run::kKb);
    const ModelProfile& kb7 = profiles::vtKb7();
    run(
        [&](WindowDriver& window) {
            ASSERT_TRUE(
                WindowDriver::waitFor([&] { return window.rowCount() == 2 && settled(window); }));
            EXPECT_EQ(window.text(0, 1), L"VT-KB7\nKB-A");
            EXPECT_EQ(toUtf8(window.text(0, 2)), std::string(kb7.firmwareUpdateText));
            EXPECT_EQ(window.icon(0), static_cast<int>(StatusIcon::kWarning));
            EXPECT_EQ(window.buttonText(window.rowButton(0)), L"Close");
            settle();
            window.click(window.rowButton(0));
            ASSERT_TRUE(WindowDriver::waitFor([&] { return window.rowCount() == 1; }));
            EXPECT_EQ(window.text(0, 1), L"VT-KB7\nKB-B");
            EXPECT_TRUE(writtenSettings(*old, Blocks::kWithDigits).empty());
            EXPECT_TRUE(writtenSettings(*good, Blocks::kWithDigits).empty());
        },
        kb7);
}

// Rows appear as their printers answer: a quick printer's row is there
// while a slow one is still being asked.
TEST_F(WindowTest, RowsAppearAsPrintersAnswer) {
    const auto quick = add("QM-A", true);
    const auto slow = add("QM-B", true);
    slowDown(*slow, 500);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(WindowDriver::waitFor([&] { return rowsAre(window, {L"QM-A"}); }));
        EXPECT_FALSE(settled(window));
        EXPECT_LT(commands(*slow).size(), surveyCommands(kQm).size());
        EXPECT_TRUE(WindowDriver::waitFor([&] { return rowsAre(window, {L"QM-A", L"QM-B"}); }));
    });
}

// More printers than one pass takes: the notice line says so under the list.
TEST_F(WindowTest, NoticeLineShowsWhatTheRowsCannotSay) {
    for (int i = 0; i < 7; ++i) add("QM-" + std::to_string(i));
    run([&](WindowDriver& window) {
        const HWND notice = window.control(MainWindow::kNoticeId);
        ASSERT_TRUE(
            WindowDriver::waitFor([&] { return settled(window) && IsWindowVisible(notice); }));
        wchar_t text[256] = {};
        GetWindowTextW(notice, text, 256);
        EXPECT_EQ(std::wstring(text).rfind(
                      L"1 more QM-VT840 printer is attached than one pass takes (6)", 0),
                  0u)
            << toUtf8(text);
        // Read in full: wrapped at the window's width, never cut.
        RECT client{};
        GetClientRect(notice, &client);
        RECT needed{0, 0, client.right, 0};
        HDC dc = GetDC(notice);
        const HGDIOBJ previous =
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(notice, WM_GETFONT, 0, 0)));
        DrawTextW(dc, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
        SelectObject(dc, previous);
        ReleaseDC(notice, dc);
        EXPECT_GT(needed.right - needed.left, 0);
        EXPECT_LE(needed.bottom, client.bottom) << toUtf8(text);
        EXPECT_EQ(GetWindowLongPtrW(notice, GWL_STYLE) & SS_ELLIPSISMASK, 0);
    });
}

// The tooltip that shows over the notice line, once the pointer has rested
// on it; empty text while there is none.
std::wstring shownTooltip(HWND owner) {
    struct Search {
        HWND owner;
        HWND found;
    } search{owner, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            wchar_t className[64] = {};
            GetClassNameW(window, className, 64);
            if (std::wstring(className) == TOOLTIPS_CLASSW &&
                GetWindow(window, GW_OWNER) == s.owner && IsWindowVisible(window)) {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return {};
    wchar_t text[2048] = {};
    DWORD_PTR length = 0;
    SendMessageTimeoutW(search.found, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 2000, &length);
    return std::wstring(text, length);
}

// Two printers are listed but cannot be reached: the line gives one and
// counts the other, and the tooltip over it gives both in full.
TEST_F(WindowTest, NoticeTooltipHoldsEveryNotice) {
    add("QM-A", true);
    const std::wstring id =
        L"USB\\VID_" + toWide(kQm.vendorId).value() + L"&PID_" + toWide(kQm.productId).value();
    // Named as the window names them: by where each is plugged in.
    const std::wstring first =
        toWide(devices_.location(devices_.add({id + L"&REV_0100", id}))).value();
    const std::wstring second =
        toWide(devices_.location(devices_.add({id + L"&REV_0100", id}))).value();
    ASSERT_FALSE(first.empty() || second.empty());
    const std::wstring gone =
        L": gone; the printer was listed but could not be reached (unplugged or switched off?). "
        L"Plug it in again, then try again.";
    run([&](WindowDriver& window) {
        const HWND notice = window.control(MainWindow::kNoticeId);
        ASSERT_TRUE(
            WindowDriver::waitFor([&] { return settled(window) && IsWindowVisible(notice); }));
        wchar_t line[512] = {};
        GetWindowTextW(notice, line, 512);
        // The pass asks the printers in the order that SetupAPI lists them.
        const bool firstFirst = std::wstring(line).rfind(first, 0) == 0;
        const std::wstring& shown = firstFirst ? first : second;
        const std::wstring& other = firstFirst ? second : first;
        EXPECT_EQ(std::wstring(line), shown + gone + L"  (and 1 more)");

        window.pointAt(notice);
        std::wstring tip;
        EXPECT_TRUE(WindowDriver::waitFor([&] {
            tip = shownTooltip(window.window());
            return !tip.empty();
        })) << "no tooltip over the notice line";
        EXPECT_EQ(tip, shown + gone + L"\r\n" + other + gone);
    });
}

// Tab walks to a row's Switch and Space presses it: its printer is
// written, and no other.
TEST_F(WindowTest, KeyboardPressOfRowButtonSwitchesItsPrinter) {
    const auto a = add("QM-A", true);
    const auto b = add("QM-B", false);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(WindowDriver::waitFor([&] {
            return rowsAre(window, {L"QM-A", L"QM-B"}) && settled(window);
        }));
        const HWND target = window.rowButton(1);
        ASSERT_NE(target, nullptr);
        // A row button takes a press only once it has stood still a while.
        Sleep(1500);
        for (int i = 0; i < 12 && window.focus() != target; ++i) {
            const HWND before = window.focus();
            window.pressKey(VK_TAB);
            WindowDriver::waitFor([&] { return window.focus() != before; },
                                  std::chrono::milliseconds(1000));
        }
        ASSERT_EQ(window.focus(), target) << "Tab did not reach the second row's Switch";
        window.pressKey(VK_SPACE);
        ASSERT_TRUE(WindowDriver::waitFor(
            [&] { return window.text(1, 2) == kPowerCycle && settled(window); }));
        EXPECT_EQ(commands(*b), surveyCommands(kQm) + switchCommands());
        EXPECT_EQ(writtenSettings(*b, Blocks::kWhole), Lines{"01"});
        EXPECT_EQ(commands(*a), surveyCommands(kQm));
    });
}

// A printer that does not answer is named by where it is plugged in, or by
// its instance ID when its device gives no place, never by its interface
// path.
TEST_F(WindowTest, NoticeLineNamesThePrinterAsDeviceManagerDoes) {
    add("QM-A");
    const auto placed = add("QM-B");
    const auto unplaced = add("QM-C");
    placed->injectFault("STATUS", "", SimulatedPrinter::Fault::noAnswer());
    unplaced->injectFault("STATUS", "", SimulatedPrinter::Fault::noAnswer());
    ASSERT_EQ(paths_.size(), 3u);
    ASSERT_TRUE(devices_.setLocation(paths_[2], ""));
    run([&](WindowDriver& window) {
        const HWND notice = window.control(MainWindow::kNoticeId);
        ASSERT_TRUE(
            WindowDriver::waitFor([&] { return settled(window) && IsWindowVisible(notice); }));
        EXPECT_TRUE(rowsAre(window, {L"QM-A"}));
        wchar_t text[512] = {};
        GetWindowTextW(notice, text, 512);
        const std::string silent =
            ": no answer; the printer did not answer in time. Check that it is switched on and "
            "not in an error state, then try again.";
        EXPECT_EQ(toUtf8(text), devices_.location(paths_[1]) + silent + "  (and 1 more)");
        // The other one, in the tooltip beside the line.
        EXPECT_EQ(tooltipText(window.window(), notice),
                  devices_.location(paths_[1]) + silent + "\r\n" + devices_.instanceId(paths_[2]) +
                      silent);
    });
}

// A printer of the model plugged in while the window shows: the system's
// notification, as Windows words its interface path, comes through the
// program's own monitor (under Wine also its listing every second). The
// notice line says so and suggests Refresh; nothing is asked until then.
TEST_F(WindowTest, PrinterPluggedInIsNoticedAndAskedOnlyOnRefresh) {
    const auto a = add("QM-A", true);
    auto owned = std::make_unique<WindowsDeviceMonitor>();
    WindowsDeviceMonitor& monitor = *owned;
    monitor_ = std::move(owned);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(shownAndSettled(window, {L"QM-A"}));
        const HWND notice = window.control(MainWindow::kNoticeId);
        const auto noticeText = [&] {
            wchar_t text[512] = {};
            GetWindowTextW(notice, text, 512);
            return IsWindowVisible(notice) ? std::wstring(text) : std::wstring();
        };
        ASSERT_EQ(noticeText(), L"");

        const auto b = add("QM-B", true);
        const std::wstring ids =
            L"VID_" + toWide(kQm.vendorId).value() + L"&PID_" + toWide(kQm.productId).value();
        monitor.notified(WindowsDeviceMonitor::changeOf(
            true, L"\\\\?\\USB#" + ids + L"#QM-B#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"));
        const std::wstring plugged =
            L"A QM-VT840 printer was plugged in: press Refresh to show it.";
        EXPECT_TRUE(WindowDriver::waitFor([&] { return noticeText() == plugged; }))
            << toUtf8(noticeText());
        // Through a listing or two as well, which names no printer.
        Sleep(2100);
        EXPECT_EQ(noticeText(), plugged);
        EXPECT_TRUE(commands(*b).empty()) << "asked before Refresh";
        EXPECT_EQ(commands(*a), surveyCommands(kQm));
        EXPECT_TRUE(rowsAre(window, {L"QM-A"}));

        window.click(window.control(MainWindow::kRefreshId));
        EXPECT_TRUE(WindowDriver::waitFor([&] {
            return rowsAre(window, {L"QM-A", L"QM-B"}) && settled(window);
        }));
        EXPECT_EQ(commands(*b), surveyCommands(kQm));
        EXPECT_EQ(noticeText(), L"");
    });
}

// "Version Info(&A)..." opens the About box with the model's name; OK
// closes it and leaves the window as it was.
TEST_F(WindowTest, AboutBoxNamesTheModel) {
    add("QM-A", true);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(
            WindowDriver::waitFor([&] { return rowsAre(window, {L"QM-A"}) && settled(window); }));
        const HWND about = window.control(MainWindow::kAboutId);
        EXPECT_EQ(window.buttonText(about), L"Version Info(&A)...");
        window.click(about);
        HWND box = nullptr;
        ASSERT_TRUE(WindowDriver::waitFor([&] {
            box = FindWindowW(nullptr, L"Version Info setting tool");
            return box != nullptr && IsWindowVisible(box);
        }));
        wchar_t text[128] = {};
        GetDlgItemTextW(box, IDC_ABOUT_VERSION, text, 128);
        EXPECT_STREQ(text, L"USB iSerialNumber Enable/Disable setting tool Version 01.00");
        GetDlgItemTextW(box, IDC_ABOUT_MODEL, text, 128);
        EXPECT_STREQ(text, L"QM-VT840 USBiSerial Setting");
        window.click(GetDlgItem(box, IDOK));
        EXPECT_TRUE(WindowDriver::waitFor([&] { return !IsWindow(box); }));
        EXPECT_TRUE(IsWindowVisible(window.window()));
    });
}

// Escape closes the window at once; Enter presses nothing.
TEST_F(WindowTest, EscapeClosesAndEnterPressesNothing) {
    const auto a = add("QM-A", true);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(
            WindowDriver::waitFor([&] { return rowsAre(window, {L"QM-A"}) && settled(window); }));
        window.pressKey(VK_RETURN);
        Sleep(300);
        EXPECT_TRUE(IsWindowVisible(window.window()));
        EXPECT_EQ(commands(*a), surveyCommands(kQm));
        window.pressKey(VK_ESCAPE);
        EXPECT_TRUE(WindowDriver::waitFor([&] { return !IsWindowVisible(window.window()); }));
    });
}

// The list, its buttons and the window's captions as they should be at
// `dpi`: scaled from their 96-DPI sizes, the columns side by side with no
// horizontal scroll bar, each row's button inside its cell, nothing cut.
void expectLayoutAt(const WindowDriver& window, int dpi) {
    SCOPED_TRACE(std::to_string(dpi) + " DPI");
    const HWND list = window.control(MainWindow::kListId);
    NONCLIENTMETRICSW at96{};
    at96.cbSize = sizeof at96;
    ASSERT_TRUE(SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof at96, &at96, 0, 96));
    const auto listFont = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
    LOGFONTW font{};
    ASSERT_NE(GetObjectW(listFont, sizeof font, &font), 0);
    EXPECT_NEAR(std::abs(font.lfHeight), MulDiv(std::abs(at96.lfMessageFont.lfHeight), dpi, 96), 1);

    const int widths[] = {48, 120, 220, 120};
    int columnsWidth = 0;
    for (int c = 0; c < 4; ++c) {
        const auto width =
            static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
        EXPECT_EQ(width, MulDiv(widths[c], dpi, 96)) << "column " << c;
        columnsWidth += width;
    }
    RECT client{};
    GetClientRect(list, &client);
    EXPECT_LE(columnsWidth, client.right) << "the columns do not fit side by side";
    EXPECT_EQ(GetWindowLongPtrW(list, GWL_STYLE) & WS_HSCROLL, 0) << "a horizontal scroll bar";

    for (int r = 0; r < window.rowCount(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        RECT row{};
        row.left = LVIR_BOUNDS;
        SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&row));
        EXPECT_EQ(row.bottom - row.top, MulDiv(40, dpi, 96));
        RECT cell{};
        cell.top = PrinterList::kButtonColumn;
        cell.left = LVIR_BOUNDS;
        SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(r),
                     reinterpret_cast<LPARAM>(&cell));
        const HWND button = window.rowButton(r);
        ASSERT_NE(button, nullptr);
        RECT rect{};
        GetWindowRect(button, &rect);
        MapWindowPoints(nullptr, list, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_TRUE(rect.left > cell.left && rect.right < cell.right && rect.top > cell.top &&
                    rect.bottom < cell.bottom)
            << "the button is not inside its cell";
        // The button fills its cell but for the inset (4 px above, 6 below).
        EXPECT_EQ(rect.bottom - rect.top,
                  MulDiv(40, dpi, 96) - MulDiv(4, dpi, 96) - MulDiv(6, dpi, 96));
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)), listFont);
    }

    // Every bottom button's caption fits it.
    for (const int id : {MainWindow::kAboutId, MainWindow::kRefreshId, MainWindow::kCloseId}) {
        const HWND button = window.control(id);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)), listFont);
        const std::wstring caption = window.buttonText(button);
        RECT needed{};
        HDC dc = GetDC(button);
        const HGDIOBJ previous = SelectObject(dc, listFont);
        DrawTextW(dc, caption.c_str(), -1, &needed, DT_CALCRECT | DT_SINGLELINE);
        SelectObject(dc, previous);
        ReleaseDC(button, dc);
        RECT inside{};
        GetClientRect(button, &inside);
        EXPECT_LE(needed.right + 2 * GetSystemMetrics(SM_CXEDGE), inside.right)
            << toUtf8(caption) << " is cut";
    }
}

// The window at the DPI it was started with, then moved to a screen of
// another DPI and back: the list follows each time. ISERIAL_WINDOW_DPI
// names the DPI the test expects at the start (ScalesAt144Dpi starts this
// test so); 96 without it.
TEST_F(WindowTest, LayoutAtScreenDpi) {
    const char* expected = std::getenv("ISERIAL_WINDOW_DPI");
    const int dpi = expected != nullptr ? std::atoi(expected) : 96;
    const int other = dpi == 96 ? 144 : 96;
    add("QM-A", true);
    add("QM-B", false);
    run([&](WindowDriver& window) {
        ASSERT_TRUE(WindowDriver::waitFor([&] {
            return rowsAre(window, {L"QM-A", L"QM-B"}) && settled(window);
        }));
        ASSERT_EQ(static_cast<int>(GetDpiForWindow(window.window())), dpi);
        expectLayoutAt(window, dpi);
        window.changeDpi(dpi, other);
        expectLayoutAt(window, other);
        window.changeDpi(other, dpi);
        expectLayoutAt(window, dpi);
    });
}

// Wine takes its DPI from the prefix's LogPixels when a program starts: the
// layout test again, in a new process started at 144 DPI.
TEST_F(WindowTest, ScalesAt144Dpi) {
    HKEY desktop = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &desktop, nullptr),
              ERROR_SUCCESS);
    const DWORD dpi = 144;
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof dpi);
    SetEnvironmentVariableW(L"ISERIAL_WINDOW_DPI", L"144");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowTest.LayoutAtScreenDpi";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    DWORD code = 99;
    if (started) {
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    SetEnvironmentVariableW(L"ISERIAL_WINDOW_DPI", nullptr);
    RegDeleteValueW(desktop, L"LogPixels");
    RegCloseKey(desktop);
    ASSERT_TRUE(started);
    EXPECT_EQ(code, 0u) << "the layout at 144 DPI failed (its output is above)";
}

// Runs this test program again with only `test`, in a process with a
// console of its own (hidden: Wine's console has no window then), its
// output shown here. Whether it ran to its end and passed: the console's
// default handling of Ctrl-C would end it with status 0 mid-way.
bool passesInOwnConsole(const std::wstring& test) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t folder[MAX_PATH];
    wchar_t outputPath[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"ctl", 0, outputPath);
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE outputFile = CreateFileW(outputPath, GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + test;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outputFile;
    startup.hStdError = outputFile;
    PROCESS_INFORMATION process{};
    SetEnvironmentVariableW(L"ISERIAL_OWN_CONSOLE", L"1");
    const BOOL started = CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"ISERIAL_OWN_CONSOLE", nullptr);
    CloseHandle(outputFile);
    DWORD code = 99;
    if (started) {
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_TIMEOUT) {
            TerminateProcess(process.hProcess, 98);
        }
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    const std::string output = cli_run::readFile(outputPath);
    DeleteFileW(outputPath);
    std::printf("%s", output.c_str());
    return code == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos;
}

// Ctrl-C in the console the program runs in closes the window as its close
// box does: the window hides at once, the exchange with the printer under
// way ends, nothing new goes out, and the program ends by itself. The
// console gets its Ctrl-C from the printer's thread while the printer holds
// the answer to the switch's first question. The test programs have no
// console under ctest: the test runs itself in one.
TEST_F(WindowTest, CtrlCClosesTheWindowAsTheCloseBoxDoes) {
    if (std::getenv("ISERIAL_OWN_CONSOLE") == nullptr) {
        EXPECT_TRUE(passesInOwnConsole(L"WindowTest.CtrlCClosesTheWindowAsTheCloseBoxDoes"))
            << "the test in a console of its own failed, or Ctrl-C ended it (its output is above)";
        return;
    }
    const auto a = add("QM-A", true);
    std::atomic<HWND> window = nullptr;
    bool sent = false;
    bool hiddenWhileAsked = false;
    cli_run::after(*a, "INFO SERIAL_NUMBER", 3, [&](SimulatedPrinter&) {
        sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
        hiddenWhileAsked = WindowDriver::waitFor([&] { return !IsWindowVisible(window); },
                                                 std::chrono::seconds(5));
    });
    run([&](WindowDriver& driver) {
        ASSERT_TRUE(
            WindowDriver::waitFor([&] { return rowsAre(driver, {L"QM-A"}) && settled(driver); }));
        settle();
        window = driver.window();
        driver.click(driver.rowButton(0));
        EXPECT_TRUE(WindowDriver::waitFor([&] { return !IsWindowVisible(driver.window()); }));
    });
    EXPECT_TRUE(sent) << "no Ctrl-C: " << GetLastError();
    EXPECT_TRUE(hiddenWhileAsked) << "the window stayed while the printer was asked";
    EXPECT_EQ(commands(*a), surveyCommands(kQm) + Lines{"INFO SERIAL_NUMBER"})
        << "something went out after the close";
    EXPECT_TRUE(writtenSettings(*a, Blocks::kWithDigits).empty());
}

}  // namespace
}  // namespace iserial
