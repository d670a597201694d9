#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "device_monitor.h"

namespace iserial {

// USB printer interfaces coming and going on Windows: the arrival and
// removal notifications of the USB printer interface class
// (CM_Register_Notification, which needs no window and so no desktop), and
// a listing once a second as well, for where no notification comes: Wine 8
// has no CM_Register_Notification, and the program still starts there,
// since the function is looked up when the monitor is made.
class WindowsDeviceMonitor : public DeviceMonitor {
public:
    WindowsDeviceMonitor();
    ~WindowsDeviceMonitor() override;
    WindowsDeviceMonitor(const WindowsDeviceMonitor&) = delete;
    WindowsDeviceMonitor& operator=(const WindowsDeviceMonitor&) = delete;

    std::vector<DeviceChange> wait(std::chrono::milliseconds timeout,
                                   const std::stop_token& stop) override;
    std::string_view source() const override;

    // What a notification of the interface at `path` says: its kind, and
    // the IDs its path names ("\\?\usb#vid_1209&pid_0001#...").
    static DeviceChange changeOf(bool arrived, std::wstring_view path);

    // Whether the notifications were registered.
    bool notifying() const { return notification_ != nullptr; }
    // What a notification brings, on the system's thread.
    void notified(DeviceChange change);

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<DeviceChange> pending_;
    // The registration (an HCMNOTIFICATION) and the library that made it.
    void* notification_ = nullptr;
    void* library_ = nullptr;
    std::chrono::steady_clock::time_point lastListing_;
};

}  // namespace iserial
