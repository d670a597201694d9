// The installer as an administrator runs it silently under Wine: the
// programs under Program Files, the Start-menu entries, the entry among the
// installed programs; the installed window starts; and the silent uninstall
// leaves none of it behind. It and the MSI package refuse to install over
// each other.
#include <windows.h>

#include <gtest/gtest.h>
#include <msi.h>
#include <shlobj.h>

#include <string>
#include <thread>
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
using test_programs::msiexec;
using test_programs::runToEnd;

constexpr DWORD kRunMs = 60000;
const wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\usbiserial-setting";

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

#ifdef MSI
// Whether a product of the MSI package's upgrade code is installed.
bool msiInstalled() {
    wchar_t productCode[39] = {};
    return MsiEnumRelatedProductsW(toWide(MSI_UPGRADE_CODE).value().c_str(), 0, 0, productCode) ==
           ERROR_SUCCESS;
}

// The message box of process `pid` whose text holds `containing`, as the
// user sees it: its text, after it was answered with a click on its OK
// button; empty text when none showed.
std::wstring answerMessageBox(DWORD pid, const std::wstring& containing) {
    struct Search {
        DWORD pid;
        const std::wstring* containing;
        HWND box = nullptr;
        std::wstring text;
    } search{pid, &containing, nullptr, {}};
    const bool shown = WindowDriver::waitFor([&] {
        EnumWindows(
            [](HWND window, LPARAM context) -> BOOL {
                auto* found = reinterpret_cast<Search*>(context);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t className[16] = {};
                GetClassNameW(window, className, 16);
                if (owner != found->pid || std::wstring(className) != L"#32770" ||
                    !IsWindowVisible(window)) {
                    return TRUE;
                }
                wchar_t text[1024] = {};
                // A message box's text is its static control 0xFFFF.
                GetDlgItemTextW(window, 0xFFFF, text, 1024);
                if (std::wstring(text).find(*found->containing) == std::wstring::npos) return TRUE;
                found->box = window;
                found->text = text;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.box != nullptr;
    });
    if (!shown) return {};
    const WindowDriver hands(search.box, nullptr);
    SetForegroundWindow(search.box);
    hands.click(GetDlgItem(search.box, IDOK));
    EXPECT_TRUE(WindowDriver::waitFor([&] { return !IsWindow(search.box); }))
        << "the message box stayed after its OK button was clicked";
    return search.text;
}

// Installed over each other, the two left two entries among the installed
// programs over one set of files, and removing either left the other's
// entry behind. Each now refuses while the other is installed, and the way
// from one to the other is two commands.
TEST(InstallerTest, EachInstallerRefusesWhileTheOtherIsInstalled) {
    if (!WinePrinterDevices::underWine()) GTEST_SKIP() << "installs into the machine";
    const std::wstring installDir = knownFolder(FOLDERID_ProgramFiles) + L"\\usbiserial-setting";
    const std::wstring uninstaller = installDir + L"\\Uninstall.exe";
    const std::wstring installer = besideThisProgram(INSTALLER);
    const std::string msi = toUtf8(besideThisProgram(MSI));
    const auto setupProgramGone = [&] {
        return WindowDriver::waitFor([&] { return !exists(installDir) && !uninstallEntry(); },
                                     std::chrono::seconds(30));
    };
    ASSERT_FALSE(exists(installDir)) << "installed already";
    ASSERT_FALSE(msiInstalled()) << "installed already";

    // The MSI package is in: the setup program refuses, silently too, with
    // an exit status that says so, and writes nothing.
    ASSERT_EQ(msiexec({"/i", msi, "/qn"}), 0);
    EXPECT_EQ(runToEnd(installer, L"/S"), 2);
    EXPECT_FALSE(uninstallEntry());
    EXPECT_FALSE(exists(uninstaller));
    EXPECT_TRUE(msiInstalled());
    // Run by hand, it says how to remove the MSI package, silently.
    HANDLE setup = nullptr;
    ASSERT_EQ(runToEnd(installer, L"", &setup), 0);
    const std::wstring setupSaid =
        answerMessageBox(GetProcessId(setup), L"from its Windows Installer package");
    EXPECT_EQ(WaitForSingleObject(setup, 30000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeProcess(setup, &exitCode);
    CloseHandle(setup);
    EXPECT_EQ(exitCode, 2u);
    wchar_t productCode[39] = {};
    MsiEnumRelatedProductsW(toWide(MSI_UPGRADE_CODE).value().c_str(), 0, 0, productCode);
    EXPECT_NE(setupSaid.find(L"Its silent uninstall command: msiexec /x " +
                             std::wstring(productCode) + L" /qn"),
              std::wstring::npos)
        << toUtf8(setupSaid);
    EXPECT_FALSE(uninstallEntry());
    // From the MSI package to the setup program.
    EXPECT_EQ(msiexec({"/x", msi, "/qn"}), 0);
    ASSERT_EQ(runToEnd(installer, L"/S"), 0);
    ASSERT_TRUE(uninstallEntry());

    // The setup program is in: the MSI package refuses, and its message
    // names the setup program's exact silent uninstall command.
    // Wine's msiexec neither logs a launch condition's message nor hands it
    // to an external handler: it shows it, as Windows does when the package
    // is installed with its user interface.
    UINT refused = ERROR_SUCCESS;
    std::thread install([&] {
        MsiSetInternalUI(INSTALLUILEVEL_BASIC, nullptr);
        refused = MsiInstallProductW(besideThisProgram(MSI).c_str(), L"");
    });
    const std::wstring said =
        answerMessageBox(GetCurrentProcessId(), L"installed on this computer with its setup");
    install.join();
    EXPECT_EQ(refused, static_cast<UINT>(ERROR_INSTALL_FAILURE));
    EXPECT_NE(said.find(L"Its silent uninstall command: \"" + uninstaller + L"\" /S"),
              std::wstring::npos)
        << toUtf8(said);
    EXPECT_FALSE(msiInstalled());
    EXPECT_TRUE(exists(uninstaller));
    // From the setup program to the MSI package. The uninstaller returns
    // before its copy has done the work.
    EXPECT_EQ(runToEnd(uninstaller, L"/S"), 0);
    EXPECT_TRUE(setupProgramGone());
    EXPECT_EQ(msiexec({"/i", msi, "/qn"}), 0);
    EXPECT_TRUE(msiInstalled());

    // Nothing stays for the next test.
    EXPECT_EQ(msiexec({"/x", msi, "/qn"}), 0);
    if (uninstallEntry()) {
        runToEnd(uninstaller, L"/S");
        setupProgramGone();
    }
    EXPECT_FALSE(exists(installDir));
}
#endif

}  // namespace
}  // namespace iserial
