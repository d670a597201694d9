#include "printer_discovery.h"

#include <algorithm>

namespace iserial {

Discovery discoverPrinters(DevicePlatform& platform, std::uint16_t vendorId,
                           std::uint16_t productId, const DiscoveryLimits& limits) {
    const Result<std::vector<UsbDevice>> devices = platform.listDevices();
    if (!devices) return Discovery{};
    return discoverPrinters(*devices, vendorId, productId, limits);
}

Discovery discoverPrinters(const std::vector<UsbDevice>& devices, std::uint16_t vendorId,
                           std::uint16_t productId, const DiscoveryLimits& limits) {
    Discovery found;
    found.listed = true;

    auto known = [&found](const std::string& path) {
        return std::find(found.printerPaths.begin(), found.printerPaths.end(), path) !=
                   found.printerPaths.end() ||
               std::find(found.leftOut.begin(), found.leftOut.end(), path) != found.leftOut.end();
    };
    for (const UsbDevice& device : devices) {
        if (!device.idsKnown || device.vendorId != vendorId || device.productId != productId) {
            continue;
        }
        if (device.printerPaths.empty()) {
            ++found.devicesWithoutPrinterPath;
            continue;
        }
        // The device limit is looked at only before a device is taken, the
        // path limit before each of its paths.
        const bool deviceTaken = found.printerPaths.size() < limits.devices;
        for (const std::string& path : device.printerPaths) {
            // A path listed twice is one node; asking it twice at once
            // would only make one of the two find it busy.
            if (known(path)) continue;
            if (deviceTaken && found.printerPaths.size() < limits.paths) {
                found.printerPaths.push_back(path);
            } else {
                found.leftOut.push_back(path);
            }
        }
    }
    return found;
}

}  // namespace iserial
