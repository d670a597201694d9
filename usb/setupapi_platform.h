#pragma once

#include <memory>

#include "device_platform.h"

namespace iserial {

// The system's own devices on Windows: SetupAPI lists the present devices
// that expose the USB printer interface class (GUID_DEVINTERFACE_USBPRINT),
// each with its first hardware ID read as numbers, and a device's printer
// paths are its interface paths of that class, opened with the file API. A
// device's display name is its location information (SPDRP_LOCATION_INFORMATION,
// "Port_#0003.Hub_#0001"), or its device instance ID when it gives none or
// shares it with another device.
class SetupApiPlatform : public DevicePlatform {
public:
    SetupApiPlatform();
    Result<std::vector<UsbDevice>> listDevices() override;
    std::unique_ptr<DeviceChannel> makeChannel(const std::string& path) override;

private:
    std::shared_ptr<Transport> transport_;
};

}  // namespace iserial
