#pragma once

#include "device_platform.h"

// The system's own devices: libudev enumerates the present USB devices, and a
// device's printer interfaces are the usblp nodes (/dev/usb/lpN) below it.
class UdevPlatform : public DevicePlatform {
public:
    int ListPresentDevices(std::vector<PresentUsbDevice>& devices) override;
    std::unique_ptr<CComDevice> MakeChannel() override;
};
