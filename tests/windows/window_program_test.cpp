// The built qm-vt840-usbiserial-setting.exe started as a user starts it,
// under Wine on a virtual display, against made-up printers: its window
// shows a row per printer, a second copy brings the first one's window to
// the front and ends, and a click on Close ends the program.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli_run.h"
#include "main_window.h"
#include "simulated_printer.h"
#include "test_printers.h"
#include "window_driver.h"
#include "windows_text.h"
#include "wine_printer_devices.h"

namespace iserial {
namespace {

using cli_run::kQm;
using cli_run::surveyCommands;
using test_printers::commands;

constexpr DWORD kProgramExitMs = 20000;

std::wstring programPath() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + toWide(WINDOW_PROGRAM).value();
}

// A started copy of the program; ended by force if a test left it running.
class Program {
public:
    Program() {
        const std::wstring path = programPath();
        std::wstring commandLine = L"\"" + path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                  nullptr, nullptr, &startup, &process_) != FALSE;
    }
    ~Program() {
        if (!started_) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, kProgramExitMs);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    bool started() const { return started_; }
    // The exit status, or -1 if it has not ended within the time.
    int exitStatus() const {
        if (WaitForSingleObject(process_.hProcess, kProgramExitMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<int>(code);
    }
    DWORD id() const { return process_.dwProcessId; }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

struct Found {
    DWORD process = 0;
    int windows = 0;
    HWND window = nullptr;
};

// The program's top-level windows of the window class, in whichever process.
Found findWindows(DWORD process) {
    Found found{process, 0, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& f = *reinterpret_cast<Found*>(data);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (std::wstring(name) == MainWindow::kClassName && IsWindowVisible(window)) {
                ++f.windows;
                if (owner == f.process) f.window = window;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST(WindowProgramTest, StartsShowsPrintersKeepsOneCopyAndCloses) {
    if (!WinePrinterDevices::underWine()) GTEST_SKIP() << "registers made-up devices";
    WinePrinterDevices devices;
    const std::wstring id =
        L"USB\\VID_" + toWide(kQm.vendorId).value() + L"&PID_" + toWide(kQm.productId).value();
    const auto a = test_printers::readyPrinter("QM-A", true);
    const auto b = test_printers::readyPrinter("QM-B", false);
    ASSERT_FALSE(devices.serve({id + L"&REV_0100", id}, a).empty());
    ASSERT_FALSE(devices.serve({id + L"&REV_0100", id}, b).empty());

    Program first;
    ASSERT_TRUE(first.started());
    HWND window = nullptr;
    ASSERT_TRUE(WindowDriver::waitFor([&] {
        return (window = findWindows(first.id()).window) != nullptr;
    })) << "no window";
    const HWND list = GetDlgItem(window, MainWindow::kListId);
    // Only the item count crosses the process boundary without a buffer.
    ASSERT_TRUE(
        WindowDriver::waitFor([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 2; }));
    ASSERT_TRUE(WindowDriver::waitFor([&] { return commands(*b) == surveyCommands(kQm); }));

    // Another window in front, then the second copy.
    HWND other = CreateWindowExW(0, L"STATIC", L"in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 300, 200, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    {
        Program second;
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.exitStatus(), 0);
    }
    EXPECT_EQ(findWindows(first.id()).windows, 1) << "one window for both copies";
    EXPECT_TRUE(WindowDriver::waitFor([&] { return GetForegroundWindow() == window; }))
        << "the first copy's window did not come to the front";
    DestroyWindow(other);

    WindowDriver driver(window, list);
    driver.click(GetDlgItem(window, MainWindow::kCloseId));
    EXPECT_EQ(first.exitStatus(), 0);
    EXPECT_EQ(commands(*a), surveyCommands(kQm));
}

}  // namespace
}  // namespace iserial
