#include "printer_discovery.h"

#include <algorithm>

#include "natural_order.h"

namespace iserial {

std::string Discovery::displayName(const std::string& path) const {
    const auto named = displayNames.find(path);
    return named == displayNames.end() ? path : named->second;
}

std::string printerDisplayName(const UsbDevice& device, std::size_t index) {
    if (device.displayName.empty()) {
        return index < device.printerPaths.size() ? device.printerPaths[index] : std::string();
    }
    // A device with several printer interfaces is rare, but each of them
    // needs a name of its own for --node and the notices.
    return index == 0 ? device.displayName : device.displayName + "/" + std::to_string(index + 1);
}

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
    // The model's devices in the natural order of their first node (lp2
    // before lp10), whatever order the system lists them in: the printers
    // a limited pass takes are then the lowest nodes, and rows come in an
    // order people can follow.
    std::vector<const UsbDevice*> ofModel;
    for (const UsbDevice& device : devices) {
        if (device.idsKnown && device.vendorId == vendorId && device.productId == productId) {
            ofModel.push_back(&device);
        }
    }
    std::stable_sort(ofModel.begin(), ofModel.end(), [](const UsbDevice* a, const UsbDevice* b) {
        if (a->printerPaths.empty() || b->printerPaths.empty()) {
            return !a->printerPaths.empty() && b->printerPaths.empty();
        }
        return naturalLess(a->printerPaths.front(), b->printerPaths.front());
    });
    for (const UsbDevice* devicePointer : ofModel) {
        const UsbDevice& device = *devicePointer;
        if (device.printerPaths.empty()) {
            ++found.devicesWithoutPrinterPath;
            continue;
        }
        // The device limit is looked at only before a device is taken, the
        // path limit before each of its paths.
        const bool deviceTaken = found.printerPaths.size() < limits.devices;
        for (std::size_t index = 0; index < device.printerPaths.size(); ++index) {
            const std::string& path = device.printerPaths[index];
            // A path listed twice is one node; asking it twice at once
            // would only make one of the two find it busy.
            if (known(path)) continue;
            found.displayNames[path] = printerDisplayName(device, index);
            found.attachments[path] = device.attachment;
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
