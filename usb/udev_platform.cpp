#include "udev_platform.h"

#include <libudev.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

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

std::string Attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    if (value == nullptr) return {};
    std::string text(value);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool IsHex4(const std::string& text) {
    return text.size() == 4 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// The IDs Windows would report for the device, most specific first.
std::vector<std::string> HardwareIds(udev_device* usbDevice) {
    const std::string vendor = Attribute(usbDevice, "idVendor");
    const std::string product = Attribute(usbDevice, "idProduct");
    const std::string revision = Attribute(usbDevice, "bcdDevice");
    if (!IsHex4(vendor) || !IsHex4(product)) return {};
    const std::string base = "USB\\VID_" + vendor + "&PID_" + product;
    std::vector<std::string> ids;
    if (IsHex4(revision)) ids.push_back(base + "&REV_" + revision);
    ids.push_back(base);
    return ids;
}

// Usblp nodes grouped by the sysfs path of the USB device they belong to,
// each group in interface order (the interface number ends the parent's name).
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
        // Owned by `node`: the parent lives as long as its child.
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

int UdevPlatform::ListPresentDevices(std::vector<PresentUsbDevice>& devices) {
    devices.clear();
    UdevPtr u(udev_new());
    if (!u) return -1;
    auto nodes = PrinterNodes(u.get());

    EnumeratePtr enumerate(udev_enumerate_new(u.get()));
    if (!enumerate) return -1;
    udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) return -1;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        DevicePtr device(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        const char* devtype = udev_device_get_devtype(device.get());
        if (devtype == nullptr || std::string_view(devtype) != "usb_device") continue;
        PresentUsbDevice present;
        present.hardwareIds = HardwareIds(device.get());
        const auto found = nodes.find(udev_device_get_syspath(device.get()));
        if (found != nodes.end()) {
            for (const auto& [order, devnode] : found->second) {
                present.interfacePaths.push_back(devnode);
            }
        }
        devices.push_back(std::move(present));
    }
    return 0;
}

std::unique_ptr<CComDevice> UdevPlatform::MakeChannel() { return std::make_unique<CComDevice>(); }
