// The Windows device monitor: a notification's interface path says what
// came or went; without notifications (Wine 8 has no
// CM_Register_Notification) the listing comes due once a second.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "windows_device_monitor.h"

namespace iserial {
namespace {

TEST(WindowsDeviceMonitor, NotificationsComeOutAsTheyCameAndTheListingEverySecond) {
    WindowsDeviceMonitor monitor;
    // Under Wine there is nothing to register with: the listing is all.
    EXPECT_NE(monitor.source().find("a listing once a second"), std::string_view::npos);
    const std::wstring path =
        L"\\\\?\\USB#VID_1209&PID_0002#5&1a2b#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    // As the system's thread hands them over while a wait is under way.
    std::thread system([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        monitor.notified(WindowsDeviceMonitor::changeOf(true, path));
    });
    std::vector<DeviceChange> changes = monitor.wait(std::chrono::seconds(5), {});
    system.join();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::kAdded);
    EXPECT_EQ(changes[0].vendorId, 0x1209);
    EXPECT_EQ(changes[0].productId, 0x0002);
    EXPECT_EQ(changes[0].printerPath,
              "\\\\?\\USB#VID_1209&PID_0002#5&1a2b#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}");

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
    const DeviceChange lower =
        WindowsDeviceMonitor::changeOf(true, L"\\\\?\\usb#vid_0a5f&pid_00ff#x");
    EXPECT_EQ(lower.vendorId, 0x0a5f);
    EXPECT_EQ(lower.productId, 0x00ff);
    const DeviceChange none = WindowsDeviceMonitor::changeOf(false, L"\\\\?\\usb#vid_12#x");
    EXPECT_FALSE(none.vendorId);
    EXPECT_FALSE(none.productId);
    EXPECT_EQ(none.kind, DeviceChange::Kind::kRemoved);
}

}  // namespace
}  // namespace iserial
