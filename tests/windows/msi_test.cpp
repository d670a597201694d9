// The MSI package as Group Policy or an administrator deploys it, silently
// with Wine's msiexec: an older version first, then this one over it; the
// programs under Program Files, the Start-menu entries and one entry among
// the installed programs; the installed command line runs; and the silent
// uninstall leaves none of it behind.
#include <windows.h>

#include <gtest/gtest.h>
#include <msi.h>
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "cli_run.h"
#include "test_printers.h"
#include "test_programs.h"
#include "windows_text.h"
#include "wine_printer_devices.h"

namespace iserial {
namespace {

using cli_run::kQm;
using cli_run::kSuccess;
using test_programs::besideThisProgram;
using test_programs::exists;
using test_programs::knownFolder;
using test_programs::msiexec;

const wchar_t kUninstallKeys[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kProduct[] = L"usbiserial-setting";
// What msiexec returns when the package's launch condition refuses it.
constexpr int kInstallFailure = 1603;

struct UninstallEntry {
    std::wstring key;
    std::wstring version;
    std::wstring publisher;
};

std::wstring stringValue(HKEY key, const wchar_t* name) {
    wchar_t value[256] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return value;
}

// The entries among the installed programs that carry the product's name.
std::vector<UninstallEntry> uninstallEntries() {
    std::vector<UninstallEntry> entries;
    HKEY all = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKeys, 0, KEY_READ | KEY_WOW64_64KEY, &all) !=
        ERROR_SUCCESS) {
        return entries;
    }
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(all, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        HKEY entry = nullptr;
        if (RegOpenKeyExW(all, name, 0, KEY_READ | KEY_WOW64_64KEY, &entry) != ERROR_SUCCESS) {
            continue;
        }
        if (stringValue(entry, L"DisplayName") == kProduct) {
            entries.push_back(
                {name, stringValue(entry, L"DisplayVersion"), stringValue(entry, L"Publisher")});
        }
        RegCloseKey(entry);
    }
    RegCloseKey(all);
    return entries;
}

// Where a shortcut leads; empty text when it cannot be read.
std::wstring shortcutTarget(const std::wstring& shortcut) {
    std::wstring target;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return target;
    }
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)) &&
            SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0))) {
            target = path;
        }
        file->Release();
    }
    link->Release();
    return target;
}

// The product (its uninstall entry's key is its product code) is installed
// for the machine, not for the user who ran msiexec.
bool installedPerMachine(const std::wstring& productCode) {
    wchar_t version[64] = {};
    DWORD length = 64;
    return MsiGetProductInfoExW(productCode.c_str(), nullptr, MSIINSTALLCONTEXT_MACHINE,
                                L"VersionString", version, &length) == ERROR_SUCCESS;
}

bool sameFile(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

class MsiTest : public testing::Test {
protected:
    void SetUp() override {
        if (!WinePrinterDevices::underWine()) GTEST_SKIP() << "installs into the machine";
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        comReady_ = true;
    }
    // A test that failed half-way takes out what it put in, so that the
    // installer's test after it starts from an empty machine.
    void TearDown() override {
        if (!comReady_) return;
        for (const char* package : {MSI, OLDER_MSI}) {
            if (!uninstallEntries().empty()) {
                msiexec({"/x", toUtf8(besideThisProgram(package)), "/qn"});
            }
        }
        CoUninitialize();
    }

private:
    bool comReady_ = false;
};

TEST_F(MsiTest, SilentInstallUpgradeAndUninstall) {
    const std::wstring installDir = knownFolder(FOLDERID_ProgramFiles) + L"\\usbiserial-setting";
    // Windows Installer puts the Start-menu entries of a per-machine package
    // into the Start menu of all users; Wine's puts them into the
    // installing user's (its ProgramMenuFolder ignores ALLUSERS).
    const std::wstring commonMenuDir =
        knownFolder(FOLDERID_CommonPrograms) + L"\\usbiserial-setting";
    const std::wstring menuDir = knownFolder(FOLDERID_Programs) + L"\\usbiserial-setting";
    const std::wstring cli = installDir + L"\\usbiserial-setting.exe";
    const std::vector<std::wstring> programs{
        installDir + L"\\qm-vt840-usbiserial-setting.exe",
        installDir + L"\\vt-kb7-usbiserial-setting.exe",
        cli,
        installDir + L"\\README.txt",
    };
    // Each window's shortcut and the program it starts.
    const std::vector<std::pair<std::wstring, std::wstring>> shortcuts{
        {menuDir + L"\\QM-VT840 USB iSerialNumber setting.lnk", programs[0]},
        {menuDir + L"\\VT-KB7 USB iSerialNumber setting.lnk", programs[1]},
    };
    const std::string msi = toUtf8(besideThisProgram(MSI));
    const std::string olderMsi = toUtf8(besideThisProgram(OLDER_MSI));
    ASSERT_FALSE(exists(installDir)) << "installed already";
    ASSERT_TRUE(uninstallEntries().empty()) << "installed already";

    ASSERT_EQ(msiexec({"/i", olderMsi, "/qn"}), 0);
    std::vector<UninstallEntry> entries = uninstallEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, toWide(OLDER_VERSION).value());
    const std::wstring olderKey = entries[0].key;

    // This version replaces the older one: one entry, its own.
    ASSERT_EQ(msiexec({"/i", msi, "/qn"}), 0);
    entries = uninstallEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, toWide(VERSION).value());
    EXPECT_EQ(entries[0].publisher, L"USBiSerial Setting developers");
    EXPECT_NE(entries[0].key, olderKey);
    EXPECT_TRUE(installedPerMachine(entries[0].key));
    for (const std::wstring& file : programs) EXPECT_TRUE(exists(file)) << toUtf8(file);
    for (const auto& [shortcut, program] : shortcuts) {
        const std::wstring target = shortcutTarget(shortcut);
        EXPECT_TRUE(sameFile(target, program))
            << toUtf8(shortcut) << " leads to " << toUtf8(target);
    }

    // ...and the older one cannot come back over it.
    EXPECT_EQ(msiexec({"/i", olderMsi, "/qn"}), kInstallFailure);
    entries = uninstallEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, toWide(VERSION).value());

    // The installed command line finds a printer.
    {
        WinePrinterDevices devices;
        const std::wstring id =
            L"USB\\VID_" + toWide(kQm.vendorId).value() + L"&PID_" + toWide(kQm.productId).value();
        ASSERT_FALSE(
            devices.serve({id + L"&REV_0100", id}, test_printers::readyPrinter("QM-A", true))
                .empty());
        const cli_run::ProgramRun run = test_programs::run(cli, {"list", "--json"});
        EXPECT_EQ(run.exit, kSuccess) << run.err;
        const auto printers = run.parsed()["printers"];
        ASSERT_EQ(printers.size(), 1u) << run.out;
        EXPECT_EQ(printers[0]["serial"], "QM-A");
    }

    ASSERT_EQ(msiexec({"/x", msi, "/qn"}), 0);
    for (const std::wstring& file : programs) EXPECT_FALSE(exists(file)) << toUtf8(file);
    EXPECT_FALSE(exists(installDir));
    EXPECT_FALSE(exists(menuDir));
    EXPECT_FALSE(exists(commonMenuDir));
    EXPECT_TRUE(uninstallEntries().empty());
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\usbiserial-setting", 0,
                            KEY_READ | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS)
        << "the Start menu's registry value stayed";
    if (key != nullptr) RegCloseKey(key);
}

}  // namespace
}  // namespace iserial
