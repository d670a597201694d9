#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com_device.h"

// One USB device present on the system, as discovery sees it.
struct PresentUsbDevice {
    // Hardware IDs, most specific first: USB\VID_xxxx&PID_xxxx&REV_xxxx, then
    // USB\VID_xxxx&PID_xxxx. Empty when they could not be read.
    std::vector<std::string> hardwareIds;
    // The printer-class interface nodes of the device (its usblp lp* children),
    // in interface order.
    std::vector<std::string> interfacePaths;
};

// What discovery and the channels need of the operating system. The real one
// is UdevPlatform; tests give one that answers from memory.
class DevicePlatform {
public:
    virtual ~DevicePlatform() = default;
    // Fills `devices` with every present USB device, in enumeration order.
    // 0 on success, -1 when the devices cannot be enumerated at all.
    virtual int ListPresentDevices(std::vector<PresentUsbDevice>& devices) = 0;
    // A new, path-less channel of this platform's transport.
    virtual std::unique_ptr<CComDevice> MakeChannel() = 0;
};
