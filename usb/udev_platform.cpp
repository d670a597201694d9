#include "udev_platform.h"

#include <libudev.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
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

// What the enumeration finds below one USB device.
struct Children {
    // Its usblp nodes, each with the sysfs path of its interface, which sorts
    // in interface order.
    std::vector<std::pair<std::string, std::string>> usblpNodes;
    bool printerInterface = false;
};

}  // namespace

UdevPlatform::UdevPlatform(int transferTimeoutMs)
    : UdevPlatform(std::make_shared<UsblpTransport>(), std::make_shared<LibusbTransport>(),
                   transferTimeoutMs) {}

UdevPlatform::UdevPlatform(std::shared_ptr<Transport> usblp, std::shared_ptr<Transport> libusb,
                           int transferTimeoutMs)
    : usblp_(std::move(usblp)), libusb_(std::move(libusb)), transferTimeoutMs_(transferTimeoutMs) {}

Result<std::vector<UsbDevice>> UdevPlatform::listDevices() {
    UdevPtr u(udev_new());
    if (!u) return DeviceError::kIo;
    // One enumeration: the USB devices, their interfaces and the usbmisc
    // nodes below those.
    EnumeratePtr enumerate(udev_enumerate_new(u.get()));
    if (!enumerate) return DeviceError::kIo;
    udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
    udev_enumerate_add_match_subsystem(enumerate.get(), "usbmisc");
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) return DeviceError::kIo;

    // Each USB device with its sysfs path, in enumeration order.
    std::vector<std::pair<std::string, UsbDevice>> devices;
    std::map<std::string, Children> children;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        DevicePtr device(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        const char* subsystem = udev_device_get_subsystem(device.get());
        const char* devtype = udev_device_get_devtype(device.get());
        // Parents are owned by `device`: a parent lives as long as its child.
        udev_device* usbDevice =
            udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
        if (subsystem != nullptr && std::string_view(subsystem) == "usbmisc") {
            const char* name = udev_device_get_sysname(device.get());
            const char* devnode = udev_device_get_devnode(device.get());
            if (name == nullptr || !std::string_view(name).starts_with("lp") ||
                devnode == nullptr || usbDevice == nullptr) {
                continue;
            }
            udev_device* usbInterface =
                udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_interface");
            const char* order = udev_device_get_syspath(usbInterface ? usbInterface : device.get());
            children[udev_device_get_syspath(usbDevice)].usblpNodes.emplace_back(order, devnode);
            continue;
        }
        if (devtype == nullptr) continue;
        if (std::string_view(devtype) == "usb_interface") {
            if (usbDevice != nullptr && isPrinterInterface(device.get())) {
                children[udev_device_get_syspath(usbDevice)].printerInterface = true;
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
        // The kernel gives a device the next free number on its bus each
        // time it is enumerated.
        const auto bus = attribute(device.get(), "busnum");
        const auto number = attribute(device.get(), "devnum");
        if (bus && number && !bus->empty() && !number->empty()) {
            present.attachment = std::string(*bus) + ":" + std::string(*number);
        }
        devices.emplace_back(udev_device_get_syspath(device.get()), std::move(present));
    }

    std::vector<UsbDevice> listed;
    listed.reserve(devices.size());
    for (auto& [syspath, device] : devices) {
        if (auto found = children.find(syspath); found != children.end()) {
            Children& below = found->second;
            std::sort(below.usblpNodes.begin(), below.usblpNodes.end());
            for (const auto& [order, devnode] : below.usblpNodes) {
                device.printerPaths.push_back(devnode);
            }
            // A printer that the kernel printer driver does not serve is
            // reached through libusb, named by its port.
            if (device.printerPaths.empty() && below.printerInterface && !device.port.empty()) {
                device.printerPaths.push_back(LibusbTransport::pathOfPort(device.port));
            }
        }
        listed.push_back(std::move(device));
    }
    return listed;
}

std::unique_ptr<DeviceChannel> UdevPlatform::makeChannel(const std::string& path) {
    const bool viaLibusb = LibusbTransport::portOfPath(path).has_value();
    auto channel = std::make_unique<DeviceChannel>(path, viaLibusb ? libusb_ : usblp_);
    channel->setTransferTimeoutMs(transferTimeoutMs_);
    return channel;
}

}  // namespace iserial
