#include "windows_device_monitor.h"

#include <windows.h>

#include <dbt.h>
#include <initguid.h>
#include <usbprint.h>

#include <algorithm>
#include <cwctype>
#include <utility>

#include "listing_monitor.h"
#include "windows_text.h"

namespace iserial {
namespace {

// The four hex digits after `key` ("vid_") in `path`, in any case.
std::optional<std::uint16_t> idAfter(std::wstring_view path, std::wstring_view key) {
    std::wstring lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    const std::size_t at = lower.find(key);
    if (at == std::wstring::npos || at + key.size() + 4 > lower.size()) return std::nullopt;
    std::uint16_t id = 0;
    for (std::size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
        const wchar_t c = lower[i];
        int digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = c - L'0';
        } else if (c >= L'a' && c <= L'f') {
            digit = c - L'a' + 10;
        } else {
            return std::nullopt;
        }
        id = static_cast<std::uint16_t>(id * 16 + digit);
    }
    return id;
}

LRESULT CALLBACK monitorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam != 0) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        auto* monitor =
            reinterpret_cast<WindowsDeviceMonitor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (monitor != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
            monitor->notified(
                WindowsDeviceMonitor::changeOf(wParam == DBT_DEVICEARRIVAL, broadcast->dbcc_name));
        }
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

DeviceChange WindowsDeviceMonitor::changeOf(bool arrived, std::wstring_view path) {
    DeviceChange change;
    change.kind = arrived ? DeviceChange::Kind::kAdded : DeviceChange::Kind::kRemoved;
    change.vendorId = idAfter(path, L"vid_");
    change.productId = idAfter(path, L"pid_");
    change.printerPath = toUtf8(path);
    return change;
}

WindowsDeviceMonitor::WindowsDeviceMonitor() : lastListing_(std::chrono::steady_clock::now()) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return ready_; });
}

WindowsDeviceMonitor::~WindowsDeviceMonitor() {
    if (threadId_ != 0) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    if (thread_.joinable()) thread_.join();
}

void WindowsDeviceMonitor::run() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = monitorProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when a second monitor registers it again
    HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    HDEVNOTIFY notification = nullptr;
    if (window != nullptr) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = GUID_DEVINTERFACE_USBPRINT;
        notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    {
        std::lock_guard lock(mutex_);
        registered_ = notification != nullptr;
        // The message queue exists once the window does; a monitor without
        // one has no loop to end.
        threadId_ = window != nullptr ? GetCurrentThreadId() : 0;
        ready_ = true;
    }
    wake_.notify_all();
    if (window == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (notification != nullptr) UnregisterDeviceNotification(notification);
    DestroyWindow(window);
}

void WindowsDeviceMonitor::notified(DeviceChange change) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(change));
    wake_.notify_all();
}

std::vector<DeviceChange> WindowsDeviceMonitor::wait(std::chrono::milliseconds timeout,
                                                     const std::stop_token& stop) {
    // The listing comes due once a second, whatever the timeout.
    const auto listingDue = lastListing_ + ListingMonitor::kListEveryMs;
    const auto deadline = std::min(std::chrono::steady_clock::now() + timeout, listingDue);
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, stop, deadline, [this] { return !pending_.empty(); });
    if (stop.stop_requested()) return {};
    if (!pending_.empty()) return std::exchange(pending_, {});
    if (std::chrono::steady_clock::now() < listingDue) return {};
    lastListing_ = std::chrono::steady_clock::now();
    return {DeviceChange{}};
}

std::string_view WindowsDeviceMonitor::source() const {
    return registered_ ? "device notifications and a listing once a second"
                       : "a listing once a second";
}

}  // namespace iserial
