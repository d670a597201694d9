#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "device_monitor.h"

namespace iserial {

// USB printer interfaces coming and going on Windows: the arrival and
// removal notifications of the USB printer interface class, taken by a
// message-only window on a thread of its own; and, since Wine sends none
// for the printers it is given, a listing once a second as well.
class WindowsDeviceMonitor : public DeviceMonitor {
public:
    // The window class of the message-only window, for a test to find it.
    static constexpr wchar_t kWindowClass[] = L"iserial.DeviceMonitor";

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

    // Called on the window's thread.
    void notified(DeviceChange change);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<DeviceChange> pending_;
    bool registered_ = false;
    bool ready_ = false;
    // The window's thread, to end its message loop.
    unsigned long threadId_ = 0;
    std::thread thread_;
    std::chrono::steady_clock::time_point lastListing_;
};

}  // namespace iserial
