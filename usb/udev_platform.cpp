#include "udev_platform.h"

#include <libudev.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "libusb_transport.h"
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

// A sysfs attribute without the trailing newline sysfs may end it with.
std::optional<std::string_view> attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    return text;
}

// A sysfs ID attribute: four hex digits.
std::optional<std::uint16_t> hexAttribute(udev_device* device, const char* name) {
    const std::optional<std::string_view> text = attribute(device, name);
    if (!text || text->size() != 4) return std::nullopt;
    std::uint16_t number = 0;
    const auto [end, error] =
        std::from_chars(text->data(), text->data() + text->size(), number, 16);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return number;
}

// Whether an interface is of the USB printer class, whatever driver has it.
bool isPrinterInterface(udev_device* interface) {
    return attribute(interface, "bInterfaceClass") == "07";
}

// Usblp nodes grouped by the sysfs path of the USB device they belong to,
// each group in interface order (the interface's sysfs path sorts so).
std::map<std::string, std::vector<std::pair<std::string, std::string>>> printerNodes(udev* u) {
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

UdevPlatform::UdevPlatform()
    : UdevPlatform(std::make_shared<UsblpTransport>(), std::make_shared<LibusbTransport>()) {}

UdevPlatform::UdevPlatform(std::shared_ptr<Transport> usblp, std::shared_ptr<Transport> libusb)
    : usblp_(std::move(usblp)), libusb_(std::move(libusb)) {}

Result<std::vector<UsbDevice>> UdevPlatform::listDevices() {
    UdevPtr u(udev_new());
    if (!u) return DeviceError::kIo;
    auto nodes = printerNodes(u.get());

    EnumeratePtr enumerate(udev_enumerate_new(u.get()));
    if (!enumerate) return DeviceError::kIo;
    udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) return DeviceError::kIo;

    std::vector<UsbDevice> devices;
    // The sysfs path of each listed device, and those of devices with a
    // printer-class interface: the same enumeration lists both.
    std::vector<std::string> syspaths;
    std::set<std::string> withPrinterInterface;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        DevicePtr device(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        const char* devtype = udev_device_get_devtype(device.get());
        if (devtype == nullptr) continue;
        if (std::string_view(devtype) == "usb_interface") {
            udev_device* parent = udev_device_get_parent(device.get());
            if (parent != nullptr && isPrinterInterface(device.get())) {
                withPrinterInterface.insert(udev_device_get_syspath(parent));
            }
            continue;
        }
        if (std::string_view(devtype) != "usb_device") continue;
        UsbDevice present;
        const auto vendor = hexAttribute(device.get(), "idVendor");
        const auto product = hexAttribute(device.get(), "idProduct");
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
        syspaths.emplace_back(udev_device_get_syspath(device.get()));
        devices.push_back(std::move(present));
    }
    // A printer that the kernel printer driver does not serve is reached
    // through libusb, named by its port.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        UsbDevice& device = devices[i];
        if (device.printerPaths.empty() && !device.port.empty() &&
            withPrinterInterface.contains(syspaths[i])) {
            device.printerPaths.push_back(LibusbTransport::pathOfPort(device.port));
        }
    }
    return devices;
}

std::unique_ptr<DeviceChannel> UdevPlatform::makeChannel(const std::string& path) {
    if (LibusbTransport::portOfPath(path)) return std::make_unique<DeviceChannel>(path, libusb_);
    return std::make_unique<DeviceChannel>(path, usblp_);
}

}  // namespace iserial
