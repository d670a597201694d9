#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "device_platform.h"

namespace iserial {

// How much one discovery collects. The window keeps to the historic limits:
// no further device is taken once 6 printer paths are collected, and no
// further interface once 10 are (a device with several interfaces can take
// the count past 6, never past 10).
struct DiscoveryLimits {
    std::size_t devices = std::numeric_limits<std::size_t>::max();
    std::size_t paths = std::numeric_limits<std::size_t>::max();
};
inline constexpr DiscoveryLimits kWindowDiscoveryLimits{6, 10};
inline constexpr DiscoveryLimits kNoDiscoveryLimits{};

struct Discovery {
    // False when the platform could not enumerate at all.
    bool listed = false;
    // The model's printer paths within the limits, each once: device by
    // device in the natural order of their first paths (lp2 before lp10),
    // a device's paths in interface order.
    std::vector<std::string> printerPaths;
    // The model's printer paths that the limits left out.
    std::vector<std::string> leftOut;
    // Devices of the model that have no printer path at all.
    std::size_t devicesWithoutPrinterPath = 0;
    // The name each path of printerPaths and leftOut is shown by
    // (printerDisplayName()).
    std::map<std::string, std::string> displayNames;
    // The attachment (UsbDevice::attachment) of the device each path of
    // printerPaths and leftOut belongs to.
    std::map<std::string, std::string> attachments;

    // The name `path` is shown by; the path itself for one not found.
    std::string displayName(const std::string& path) const;
};

// The name people are shown for the printer at a device's printer path
// `index`: the device's display name, followed by "/2", "/3"... for its
// further printer paths; the path itself for a device without one.
std::string printerDisplayName(const UsbDevice& device, std::size_t index);

// The attached printers of one model, recognised by vendor and product ID
// compared as numbers, as the udev rule compares them.
Discovery discoverPrinters(DevicePlatform& platform, std::uint16_t vendorId,
                           std::uint16_t productId,
                           const DiscoveryLimits& limits = kWindowDiscoveryLimits);

// The same among devices listed already, so that a caller looking for
// several models lists the devices once.
Discovery discoverPrinters(const std::vector<UsbDevice>& devices, std::uint16_t vendorId,
                           std::uint16_t productId,
                           const DiscoveryLimits& limits = kWindowDiscoveryLimits);

}  // namespace iserial
