#include "setupapi_platform.h"

#include <windows.h>

// initguid.h makes usbprint.h define the interface class GUID, not only
// declare it.
#include <initguid.h>
#include <setupapi.h>
#include <usbprint.h>

#include <optional>
#include <string>
#include <vector>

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

// The first text of the device's hardware IDs; empty when they cannot be
// read. The list's size may change between asking for it and reading it
// (a device being reconfigured), so a too-small buffer is retried a few times.
std::wstring firstHardwareId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    constexpr int kAttempts = 4;
    DWORD needed = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr, nullptr, 0, &needed);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return {};
        // Zero-filled with room to spare, so that the list is terminated
        // even if the registry value is not.
        std::vector<wchar_t> ids(needed / sizeof(wchar_t) + 2, L'\0');
        const DWORD size = static_cast<DWORD>((ids.size() - 2) * sizeof(wchar_t));
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr,
                                              reinterpret_cast<BYTE*>(ids.data()), size, &needed)) {
            return std::wstring(ids.data());
        }
    }
    return {};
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
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!SetupDiEnumDeviceInfo(set.get(), index, &info)) break;
        UsbDevice device;
        if (const std::optional<UsbIds> ids =
                parseUsbHardwareId(toUtf8(firstHardwareId(set.get(), info)))) {
            device.idsKnown = true;
            device.vendorId = ids->vendorId;
            device.productId = ids->productId;
        }
        device.printerPaths = printerPaths(set.get(), info);
        devices.push_back(std::move(device));
    }
    return devices;
}

std::unique_ptr<DeviceChannel> SetupApiPlatform::makeChannel(const std::string& path) {
    return std::make_unique<DeviceChannel>(path, transport_);
}

}  // namespace iserial
