// The Windows device monitor under Wine: a notification handed to its
// window comes out of wait() with the IDs its path names, and without
// notifications (Wine sends none for its made-up printers) the listing
// comes due once a second.
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "windows_device_monitor.h"

namespace iserial {
namespace {

// Hands the monitor's window what Windows sends for the interface `path`.
void notify(WPARAM event, const std::wstring& path) {
    const HWND window =
        FindWindowExW(HWND_MESSAGE, nullptr, WindowsDeviceMonitor::kWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
    std::vector<unsigned char> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) +
                                      path.size() * sizeof(wchar_t));
    auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    header->dbcc_size = static_cast<DWORD>(buffer.size());
    header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(header->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(header));
}

TEST(WindowsDeviceMonitor, ANotificationSaysWhatCameOrWentAndTheListingComesEverySecond) {
    WindowsDeviceMonitor monitor;
    const std::wstring path = L"\\\\?\\USB#VID_1209&PID_0002#5&1a2b#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    notify(DBT_DEVICEARRIVAL, path);
    notify(DBT_DEVICEREMOVECOMPLETE, path);
    // Not a device interface: nothing to say.
    notify(DBT_DEVNODES_CHANGED, path);
    std::vector<DeviceChange> changes = monitor.wait(std::chrono::seconds(5), {});
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::kAdded);
    EXPECT_EQ(changes[1].kind, DeviceChange::Kind::kRemoved);
    for (const DeviceChange& change : changes) {
        EXPECT_EQ(change.vendorId, 0x1209);
        EXPECT_EQ(change.productId, 0x0002);
        EXPECT_EQ(change.printerPath,
                  "\\\\?\\USB#VID_1209&PID_0002#5&1a2b#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");
    }

    const auto before = std::chrono::steady_clock::now();
    changes = monitor.wait(std::chrono::seconds(5), {});
    const auto waited = std::chrono::steady_clock::now() - before;
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::kSomething);
    EXPECT_LT(waited, std::chrono::seconds(3));
    // A timeout shorter than the listing's second ends with nothing.
    EXPECT_TRUE(monitor.wait(std::chrono::milliseconds(10), {}).empty());
}

TEST(WindowsDeviceMonitor, IdsAreReadFromThePathInAnyCaseOrNotAtAll) {
    const DeviceChange lower = WindowsDeviceMonitor::changeOf(true, L"\\\\?\\usb#vid_0a5f&pid_00ff#x");
    EXPECT_EQ(lower.vendorId, 0x0a5f);
    EXPECT_EQ(lower.productId, 0x00ff);
    const DeviceChange none = WindowsDeviceMonitor::changeOf(false, L"\\\\?\\usb#vid_12#x");
    EXPECT_FALSE(none.vendorId);
    EXPECT_FALSE(none.productId);
    EXPECT_EQ(none.kind, DeviceChange::Kind::kRemoved);
}

}  // namespace
}  // namespace iserial
