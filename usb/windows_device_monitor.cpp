/*
 * Turns the coming and going of USB printer interfaces into DeviceChange values for a waiting
 * caller. The constructor registers a callback; on the system's thread it parses the interface
 * path into a change and queues it under a mutex, and wait() takes the whole queue at once on the
 * caller's thread. When the queue is still empty as a listing falls due, wait() returns one
 * default-constructed change instead, so it goes on working where registration failed.
 */
#include "windows_device_monitor.h"

#include <windows.h>

#include <cfgmgr32.h>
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
    // Only the path is folded, so the key must be given in lower case.
    const std::size_t at = lower.find(key);
    // Four digits that end exactly at the end of the path still fit; fewer give no ID.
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
        // For "1209" this runs 0x1, 0x12, 0x120, 0x1209: four digits fill the 16 bits and cannot
        // overflow them.
        id = static_cast<std::uint16_t>(id * 16 + digit);
    }
    return id;
}

using RegisterNotification = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK,
                                                PHCMNOTIFICATION);
using UnregisterNotification = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

DWORD CALLBACK onNotification(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                              PCM_NOTIFY_EVENT_DATA data, DWORD) {
    const bool arrived = action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL;
    if ((arrived || action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) && data != nullptr &&
        data->FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) {
        static_cast<WindowsDeviceMonitor*>(context)->notified(
            WindowsDeviceMonitor::changeOf(arrived, data->u.DeviceInterface.SymbolicLink));
    }
    return ERROR_SUCCESS;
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
    const HMODULE library = LoadLibraryW(L"cfgmgr32.dll");
    if (library == nullptr) return;
    library_ = library;
    const auto registerNotification = reinterpret_cast<RegisterNotification>(
        reinterpret_cast<void*>(GetProcAddress(library, "CM_Register_Notification")));
    // library_ is already set, so the destructor still frees it after this early return.
    if (registerNotification == nullptr) return;
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = GUID_DEVINTERFACE_USBPRINT;
    HCMNOTIFICATION notification = nullptr;
    // A callback may run before this call returns, so the mutex and the queue must be constructed
    // by now; notified() does not look at notification_.
    if (registerNotification(&filter, this, onNotification, &notification) == CR_SUCCESS) {
        notification_ = notification;
    }
}

WindowsDeviceMonitor::~WindowsDeviceMonitor() {
    // Once unregistered, no callback runs any more, nor is one under way.
    if (notification_ != nullptr) {
        const auto unregisterNotification = reinterpret_cast<UnregisterNotification>(
            reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library_),
                                                   "CM_Unregister_Notification")));
        if (unregisterNotification != nullptr) {
            unregisterNotification(static_cast<HCMNOTIFICATION>(notification_));
        }
    }
    // Comes after unregistering, whose function lives in this library.
    if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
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
    // With a timeout of 5000 ms and 400 ms left until the listing, the wait ends after 400 ms.
    const auto deadline = std::min(std::chrono::steady_clock::now() + timeout, listingDue);
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, stop, deadline, [this] { return !pending_.empty(); });
    // A stop wins over pending changes, which stay queued.
    if (stop.stop_requested()) return {};
    // Changes go ahead of a due listing. lastListing_ is left alone here, so the listing stays due
    // and the next call that finds the queue empty returns it at once.
    if (!pending_.empty()) return std::exchange(pending_, {});
    if (std::chrono::steady_clock::now() < listingDue) return {};
    // Counted from now, not from the due time: a caller that comes back late gets one listing, not
    // a burst to catch up.
    lastListing_ = std::chrono::steady_clock::now();
    return {DeviceChange{}};
}

std::string_view WindowsDeviceMonitor::source() const {
    return notifying() ? "device notifications and a listing once a second"
                       : "a listing once a second";
}

}  // namespace iserial
