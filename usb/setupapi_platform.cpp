#include "setupapi_platform.h"

#include <windows.h>

// initguid.h makes usbprint.h define the interface class GUID, not only
// declare it.
#include <initguid.h>
#include <setupapi.h>
#include <usbprint.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ascii_text.h"
#include "hardware_id.h"
#include "windows_file_transport.h"
#include "windows_text.h"

namespace iserial {
namespace {

// Released on every path out of listDevices().
class DeviceSet {
public:
    DeviceSet()
        : set_(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USBPRINT, nullptr, nullptr,
                                    DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
    ~DeviceSet() {
        if (valid()) SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;

    bool valid() const { return set_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

// The text of a device property; the first text of a list (the hardware
// IDs). Empty when it cannot be read. A value's size may change between
// asking for it and reading it (a device being reconfigured), so a too-small
// buffer is retried a few times.
std::wstring propertyText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    constexpr int kAttempts = 4;
    DWORD needed = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, nullptr, 0, &needed);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return {};
        // Zero-filled with room to spare, so that the text is terminated
        // even if the registry value is not.
        std::vector<wchar_t> text(needed / sizeof(wchar_t) + 2, L'\0');
        const DWORD size = static_cast<DWORD>((text.size() - 2) * sizeof(wchar_t));
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                              reinterpret_cast<BYTE*>(text.data()), size,
                                              &needed)) {
            return std::wstring(text.data());
        }
    }
    return {};
}

// The device's instance ID ("USB\VID_1209&PID_0001\5&2A3B&0&3"); empty when
// it cannot be read.
std::wstring instanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DWORD needed = 0;
    SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &needed);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return {};
    std::vector<wchar_t> id(needed + 1, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id.data(), needed, nullptr)) return {};
    return std::wstring(id.data());
}

// A name shown on one line and typed after --node: no control characters,
// and something besides blanks.
bool usableName(const std::wstring& text) {
    return std::any_of(text.begin(), text.end(), [](wchar_t c) { return c != L' '; }) &&
           std::none_of(text.begin(), text.end(), [](wchar_t c) { return c < L' ' || c == 0x7F; });
}

// Windows compares device names without regard to case.
std::string folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), asciiUpper);
    return text;
}

// The device's interface paths of the printer class, in interface order. An
// interface whose path cannot be read is left out; the next is still tried.
std::vector<std::string> printerPaths(HDEVINFO set, SP_DEVINFO_DATA& device) {
    std::vector<std::string> paths;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA printerInterface{};
        printerInterface.cbSize = sizeof printerInterface;
        if (!SetupDiEnumDeviceInterfaces(set, &device, &GUID_DEVINTERFACE_USBPRINT, index,
                                         &printerInterface)) {
            break;
        }
        DWORD needed = 0;
        if (SetupDiGetDeviceInterfaceDetailW(set, &printerInterface, nullptr, 0, &needed,
                                             nullptr) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
            needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        // DWORD elements give the record its alignment; the spare one keeps
        // the path terminated whatever the driver wrote.
        std::vector<DWORD> storage(needed / sizeof(DWORD) + 2, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &printerInterface, detail, needed, nullptr,
                                              nullptr)) {
            continue;
        }
        std::string path = toUtf8(detail->DevicePath);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace

SetupApiPlatform::SetupApiPlatform() : transport_(std::make_shared<WindowsFileTransport>()) {}

Result<std::vector<UsbDevice>> SetupApiPlatform::listDevices() {
    const DeviceSet set;
    if (!set.valid()) return DeviceError::kIo;
    std::vector<UsbDevice> devices;
    std::vector<std::string> instanceIds;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!SetupDiEnumDeviceInfo(set.get(), index, &info)) break;
        UsbDevice device;
        if (const std::optional<UsbIds> ids =
                parseUsbHardwareId(toUtf8(propertyText(set.get(), info, SPDRP_HARDWAREID)))) {
            device.idsKnown = true;
            device.vendorId = ids->vendorId;
            device.productId = ids->productId;
        }
        device.printerPaths = printerPaths(set.get(), info);
        // Where the printer is plugged in tells people which one it is;
        // without it, the instance ID (Device Manager shows it among the
        // device's details) at least stays the same from one run to the next.
        const std::wstring location = propertyText(set.get(), info, SPDRP_LOCATION_INFORMATION);
        if (usableName(location)) device.displayName = toUtf8(location);
        instanceIds.push_back(toUtf8(instanceId(set.get(), info)));
        devices.push_back(std::move(device));
    }
    // Two devices that give the same location are told apart by their
    // instance IDs, which are unique.
    std::map<std::string, int> uses;
    for (const UsbDevice& device : devices) ++uses[folded(device.displayName)];
    for (std::size_t i = 0; i < devices.size(); ++i) {
        UsbDevice& device = devices[i];
        if (device.displayName.empty() || uses[folded(device.displayName)] > 1) {
            device.displayName = instanceIds[i];
        }
    }
    return devices;
}

std::unique_ptr<DeviceChannel> SetupApiPlatform::makeChannel(const std::string& path) {
    return std::make_unique<DeviceChannel>(path, transport_);
}

}  // namespace iserial
