#pragma once

#include <memory>

#include "device_platform.h"

namespace iserial {

// The system's own devices: libudev enumerates the present USB devices. A
// device's printer paths are the usblp nodes (/dev/usb/lpN) below it; a
// device with a printer-class interface and no usblp node has one path
// instead, its port for libusb ("usb:1-4.2", see LibusbTransport).
class UdevPlatform : public DevicePlatform {
public:
    explicit UdevPlatform(int transferTimeoutMs = DeviceChannel::kTransferTimeoutMs);
    // The two transports it hands its channels, for tests that watch them.
    UdevPlatform(std::shared_ptr<Transport> usblp, std::shared_ptr<Transport> libusb,
                 int transferTimeoutMs = DeviceChannel::kTransferTimeoutMs);
    Result<std::vector<UsbDevice>> listDevices() override;
    std::unique_ptr<DeviceChannel> makeChannel(const std::string& path) override;

private:
    std::shared_ptr<Transport> usblp_;
    std::shared_ptr<Transport> libusb_;
    int transferTimeoutMs_;
};

}  // namespace iserial
