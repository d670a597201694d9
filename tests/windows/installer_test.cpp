// The installer as an administrator runs it silently under Wine: the
// programs under Program Files, the Start-menu entries, the entry among the
// installed programs; the installed window starts; and the silent uninstall
// leaves none of it behind.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "main_window.h"
#include "test_programs.h"
#include "window_driver.h"
#include "windows_text.h"
#include "wine_printer_devices.h"

namespace iserial {
namespace {

using test_programs::besideThisProgram;
using test_programs::exists;
using test_programs::knownFolder;

constexpr DWORD kRunMs = 60000;
const wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\usbiserial-setting";

// Starts a program as Explorer does (ShellExecuteEx, which also runs one
// that asks to be run as administrator) and waits for its end unless
// `keep` takes the process; its exit status, or -1.
int runToEnd(const std::wstring& program, const std::wstring& arguments, HANDLE* keep = nullptr) {
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    run.lpFile = program.c_str();
    run.lpParameters = arguments.c_str();
    run.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&run) || run.hProcess == nullptr) return -1;
    if (keep != nullptr) {
        *keep = run.hProcess;
        return 0;
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(run.hProcess, kRunMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(run.hProcess, &code);
    }
    CloseHandle(run.hProcess);
    return static_cast<int>(code);
}

bool uninstallEntry(std::wstring* displayName = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    wchar_t value[256] = {};
    DWORD size = sizeof value;
    if (displayName != nullptr &&
        RegQueryValueExW(key, L"DisplayName", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                         &size) == ERROR_SUCCESS) {
        *displayName = value;
    }
    RegCloseKey(key);
    return true;
}

TEST(InstallerTest, SilentInstallStartAndUninstall) {
    if (!WinePrinterDevices::underWine()) GTEST_SKIP() << "installs into the machine";
    const std::wstring installDir = knownFolder(FOLDERID_ProgramFiles) + L"\\usbiserial-setting";
    const std::wstring menuDir = knownFolder(FOLDERID_CommonPrograms) + L"\\usbiserial-setting";
    const std::vector<std::wstring> files{
        installDir + L"\\qm-vt840-usbiserial-setting.exe",
        installDir + L"\\vt-kb7-usbiserial-setting.exe",
        installDir + L"\\usbiserial-setting.exe",
        installDir + L"\\README.txt",
        installDir + L"\\Uninstall.exe",
        menuDir + L"\\QM-VT840 USB iSerialNumber setting.lnk",
        menuDir + L"\\VT-KB7 USB iSerialNumber setting.lnk",
    };
    ASSERT_FALSE(exists(installDir)) << "installed already";

    ASSERT_EQ(runToEnd(besideThisProgram(INSTALLER), L"/S"), 0);
    for (const std::wstring& file : files) EXPECT_TRUE(exists(file)) << toUtf8(file);
    std::wstring name;
    EXPECT_TRUE(uninstallEntry(&name));
    EXPECT_EQ(name, L"usbiserial-setting " + toWide(VERSION).value());

    // The installed window starts, and ends with its close box.
    HANDLE program = nullptr;
    ASSERT_EQ(runToEnd(files[0], L"", &program), 0);
    HWND window = nullptr;
    EXPECT_TRUE(WindowDriver::waitFor([&] {
        window = FindWindowW(MainWindow::kClassName, nullptr);
        return window != nullptr && IsWindowVisible(window);
    })) << "the installed window did not show";
    if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(program, kRunMs), WAIT_OBJECT_0);
    CloseHandle(program);

    // The uninstaller runs a copy of itself from the temporary folder and
    // returns at once. That copy removes the entry among the installed
    // programs after the folder, so its work is done only when both have gone.
    ASSERT_EQ(runToEnd(files[4], L"/S"), 0);
    EXPECT_TRUE(WindowDriver::waitFor([&] { return !exists(installDir) && !uninstallEntry(); },
                                      std::chrono::seconds(30)));
    for (const std::wstring& file : files) EXPECT_FALSE(exists(file)) << toUtf8(file);
    EXPECT_FALSE(exists(menuDir));
    EXPECT_FALSE(uninstallEntry());
}

}  // namespace
}  // namespace iserial
