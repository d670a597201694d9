#include "udev_platform.h"

#include <libudev.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "system_platform.h"
#include "usblp_transport.h"

namespace iserial {
namespace {

// Owning handles, so that every udev object is released on every path.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref>;
using DevicePtr = std::unique_ptr<udev_device, UdevUnref>;

// A sysfs ID attribute: four hex digits, maybe with a trailing newline.
std::optional<std::uint16_t> HexAttribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.size() != 4) return std::nullopt;
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// Usblp nodes grouped by the sysfs path of the USB device they belong to,
// each group in interface order (the interface's sysfs path sorts so).
std::map<std::string, std::vector<std::pair<std::string, std::string>>> PrinterNodes(udev* u) {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> nodes;
    EnumeratePtr enumerate(udev_enumerate_new(u));
    if (!enumerate) return nodes;
    udev_enumerate_add_match_subsystem(enumerate.get(), "usbmisc");
    udev_enumerate_add_match_sysname(enumerate.get(), "lp*");
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) return nodes;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        DevicePtr node(udev_device_new_from_syspath(u, udev_list_entry_get_name(entry)));
        if (!node) continue;
        const char* devnode = udev_device_get_devnode(node.get());
        // Owned by `node`: a parent lives as long as its child.
        udev_device* usbDevice =
            udev_device_get_parent_with_subsystem_devtype(node.get(), "usb", "usb_device");
        udev_device* usbInterface =
            udev_device_get_parent_with_subsystem_devtype(node.get(), "usb", "usb_interface");
        if (devnode == nullptr || usbDevice == nullptr) continue;
        const char* order = udev_device_get_syspath(usbInterface ? usbInterface : node.get());
        nodes[udev_device_get_syspath(usbDevice)].emplace_back(order, devnode);
    }
    for (auto& [parent, group] : nodes) std::sort(group.begin(), group.end());
    return nodes;
}

}  // namespace

UdevPlatform::UdevPlatform(int transferTimeoutMs)
    : usblp_(std::make_shared<UsblpTransport>()), transferTimeoutMs_(transferTimeoutMs) {}

Result<std::vector<UsbDevice>> UdevPlatform::listDevices() {
    UdevPtr u(udev_new());
    if (!u) return DeviceError::kIo;
    auto nodes = PrinterNodes(u.get());

    EnumeratePtr enumerate(udev_enumerate_new(u.get()));
    if (!enumerate) return DeviceError::kIo;
    udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) return DeviceError::kIo;

    std::vector<UsbDevice> devices;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        DevicePtr device(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        const char* devtype = udev_device_get_devtype(device.get());
        if (devtype == nullptr || std::string_view(devtype) != "usb_device") continue;
        UsbDevice present;
        const auto vendor = HexAttribute(device.get(), "idVendor");
        const auto product = HexAttribute(device.get(), "idProduct");
        if (vendor && product) {
            present.idsKnown = true;
            present.vendorId = *vendor;
            present.productId = *product;
        }
        if (const char* name = udev_device_get_sysname(device.get())) present.port = name;
        const auto found = nodes.find(udev_device_get_syspath(device.get()));
        if (found != nodes.end()) {
            for (const auto& [order, devnode] : found->second) {
                present.printerPaths.push_back(devnode);
            }
        }
        devices.push_back(std::move(present));
    }
    return devices;
}

std::unique_ptr<DeviceChannel> UdevPlatform::makeChannel(const std::string& path) {
    auto channel = std::make_unique<DeviceChannel>(path, usblp_);
    channel->setTransferTimeoutMs(transferTimeoutMs_);
    return channel;
}

std::unique_ptr<DevicePlatform> makeSystemPlatform() { return std::make_unique<UdevPlatform>(); }

}  // namespace iserial
