#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_channel.h"
#include "result.h"

namespace iserial {

// One USB device present on the system, as discovery sees it.
struct UsbDevice {
    // False when the IDs could not be read; such a device matches no model.
    bool idsKnown = false;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // Where it sits on the bus, as sysfs names it ("1-4.2"); empty where the
    // platform has no such name.
    std::string port;
    // The short name people know the device by where its printer paths are
    // no such name: on Windows where it is plugged in, as Device Manager
    // shows it ("Port_#0003.Hub_#0001"), else its device instance ID. Unique
    // among the devices listed. Empty where the paths name themselves
    // (/dev/usb/lp0, usb:1-4.2).
    std::string displayName;
    // Which attachment of the device this is: it changes each time the
    // device is enumerated anew, as after a power cycle, even when the
    // device is back at the same port and node before anyone looked. The
    // bus and device number on Linux ("1:7"); empty where the platform
    // has no such mark.
    std::string attachment;
    // The channel paths of its printer interfaces, in interface order: the
    // usblp nodes (/dev/usb/lpN), or another transport's name for them.
    std::vector<std::string> printerPaths;
};

// What discovery and the channels need of the operating system. The real
// one is UdevPlatform; tests give one that answers from memory.
class DevicePlatform {
public:
    virtual ~DevicePlatform() = default;
    // Every present USB device, in enumeration order. Fails (kIo) only when
    // the devices cannot be enumerated at all.
    virtual Result<std::vector<UsbDevice>> listDevices() = 0;
    // A closed channel to `path`, one of the printer paths listed.
    virtual std::unique_ptr<DeviceChannel> makeChannel(const std::string& path) = 0;
};

}  // namespace iserial
