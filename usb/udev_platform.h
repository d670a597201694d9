#pragma once

#include <memory>

#include "device_platform.h"

namespace iserial {

// The system's own devices: libudev enumerates the present USB devices, and
// a device's printer paths are the usblp nodes (/dev/usb/lpN) below it.
class UdevPlatform : public DevicePlatform {
public:
    explicit UdevPlatform(int transferTimeoutMs = DeviceChannel::kTransferTimeoutMs);
    Result<std::vector<UsbDevice>> listDevices() override;
    std::unique_ptr<DeviceChannel> makeChannel(const std::string& path) override;

private:
    std::shared_ptr<Transport> usblp_;
    int transferTimeoutMs_;
};

}  // namespace iserial
