#include "umockdev_testbed.h"

#include <link.h>
#include <umockdev.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <vector>

namespace iserial {

namespace {

std::string devicePath(int port) {
    return "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
}

void appendLittleEndian16(std::vector<std::uint8_t>& bytes, const std::string& hex) {
    const auto value = static_cast<std::uint16_t>(std::stoul(hex, nullptr, 16));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// What reading a usbfs node gives: the device descriptor, then each
// configuration descriptor with its interfaces and endpoints. A full-speed
// printer: one configuration, one interface (printer class, printer
// subclass, bidirectional protocol), a 64-byte bulk endpoint each way.
std::string usbfsDescriptorsHex(const std::string& vendorId, const std::string& productId,
                                const std::string& revision) {
    std::vector<std::uint8_t> bytes{18, 1, 0x00, 0x02, 0, 0, 0, 64};
    appendLittleEndian16(bytes, vendorId);
    appendLittleEndian16(bytes, productId);
    appendLittleEndian16(bytes, revision);
    bytes.insert(bytes.end(), {1, 2, 3, 1});
    const std::vector<std::uint8_t> configuration{
        9, 2, 32,   0, 1,  1, 0, 0xC0, 50,  // configuration 1, self-powered
        9, 4, 0,    0, 2,  7, 1, 2,    0,   // interface 0: printer, bidirectional
        7, 5, 0x01, 2, 64, 0, 0,            // bulk OUT 1
        7, 5, 0x82, 2, 64, 0, 0,            // bulk IN 2
    };
    bytes.insert(bytes.end(), configuration.begin(), configuration.end());
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        hex += digits;
    }
    return hex;
}

// The AddressSanitizer runtime this process runs with, or empty. A child
// built the same way needs it first in its LD_PRELOAD: before umockdev's
// preload, whose early calls it must already intercept.
std::string addressSanitizerRuntime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("/libasan.so") == std::string_view::npos) return 0;
            *static_cast<std::string*>(data) = name;
            return 1;
        },
        &found);
    return found;
}

// The PRODUCT of a USB device's uevent, as the kernel writes it: vendor,
// product and release in hex without leading zeros ("1209/1/100").
std::string productProperty(const std::string& vendorId, const std::string& productId,
                            const std::string& revision) {
    const auto number = [](const std::string& hex) {
        unsigned value = 0;
        // IDs a test made unreadable on purpose stay as they are.
        if (std::sscanf(hex.c_str(), "%x", &value) != 1) return hex;
        std::ostringstream text;
        text << std::hex << value;
        return text.str();
    };
    return number(vendorId) + "/" + number(productId) + "/" + number(revision);
}

}  // namespace

Testbed::Testbed() : testbed_(umockdev_testbed_new()) {}

void Testbed::add(const std::string& description) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
        lastError_ = "umockdev rejected the device: ";
        lastError_ += error != nullptr ? error->message : "?";
        if (error != nullptr) g_error_free(error);
    }
}

Testbed::~Testbed() { g_object_unref(testbed_); }

Testbed::Printer Testbed::addPrinter(int port, const std::string& vendorId,
                                     const std::string& productId, int lpIndex,
                                     const std::string& revision) {
    const std::string device = devicePath(port);
    const std::string interface = device + "/1-" + std::to_string(port) + ":1.0";
    const std::string lp = "lp" + std::to_string(lpIndex);
    // Child first, then its parents, as umockdev-record writes them.
    add("P: " + interface + "/usbmisc/" + lp + "\nN: usb/" + lp +
        "\nE: SUBSYSTEM=usbmisc\nE: DEVNAME=/dev/usb/" + lp + "\n\nP: " + interface +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=07"
        "\n\nP: " +
        device + "\nN: bus/usb/001/00" + std::to_string(port) +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: PRODUCT=" +
        productProperty(vendorId, productId, revision) + "\nA: idVendor=" + vendorId +
        "\nA: idProduct=" + productId + "\nA: bcdDevice=" + revision +
        // The kernel numbers a device anew each time it comes onto the bus;
        // here the port stands for that number.
        "\nA: busnum=1\\n\nA: devnum=" + std::to_string(port) + "\\n\n");
    return {"/sys" + device, "/sys" + interface + "/usbmisc/" + lp, "/dev/usb/" + lp};
}

std::string Testbed::addPlainDevice(int port, const std::string& vendorId,
                                    const std::string& productId) {
    const std::string device = devicePath(port);
    add("P: " + device + "\nN: bus/usb/001/00" + std::to_string(port) +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendorId +
        "\nA: idProduct=" + productId + "\nA: bcdDevice=0200\n");
    return "/sys" + device;
}

Testbed::UsbfsPrinter Testbed::addUsbfsPrinter(int port, const std::string& vendorId,
                                               const std::string& productId,
                                               const std::string& revision) {
    const std::string device = devicePath(port);
    const std::string name = "1-" + std::to_string(port);
    const std::string interface = device + "/" + name + ":1.0";
    const std::string devnum = "00" + std::to_string(port);
    const std::string descriptors = usbfsDescriptorsHex(vendorId, productId, revision);
    // sysfs ends its attribute values with a newline; the record escapes it.
    add("P: " + interface +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=7/1/2"
        "\nA: bInterfaceNumber=00\\n\nA: bInterfaceClass=07\\n\nA: bInterfaceSubClass=01\\n"
        "\nA: bInterfaceProtocol=02\\n\n\nP: " +
        device + "\nN: bus/usb/001/" + devnum + "=" + descriptors +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: PRODUCT=" +
        productProperty(vendorId, productId, revision) + "\nE: DEVNAME=/dev/bus/usb/001/" + devnum +
        "\nE: BUSNUM=001\nE: DEVNUM=" + devnum + "\nE: MAJOR=189\nE: MINOR=" +
        std::to_string(port) + "\nA: idVendor=" + vendorId + "\nA: idProduct=" + productId +
        "\nA: bcdDevice=" + revision + "\nA: busnum=1\\n\nA: devnum=" + std::to_string(port) +
        "\\n\nA: speed=12\\n\nA: dev=189:" + std::to_string(port) +
        "\\n\nA: bConfigurationValue=1\\n\nH: descriptors=" + descriptors + "\n");
    return {"/sys" + device, "/sys" + interface, "/dev/bus/usb/001/" + devnum, name, port};
}

int Testbed::masterFd(const std::string& node) {
    return umockdev_testbed_get_dev_fd(testbed_, node.c_str());
}

void Testbed::unplug(const Printer& printer) {
    // The kernel tells of the node's removal, then the device's (a monitor
    // hears it only in a process under the preload, as this one must be).
    umockdev_testbed_uevent(testbed_, printer.nodeSysPath.c_str(), "remove");
    umockdev_testbed_uevent(testbed_, printer.deviceSysPath.c_str(), "remove");
    // Removing the parent alone would leave the child's sysfs entry behind,
    // and umockdev keeps a removed device's /dev entry; the kernel drops both.
    umockdev_testbed_remove_device(testbed_, printer.nodeSysPath.c_str());
    umockdev_testbed_remove_device(testbed_, printer.deviceSysPath.c_str());
    std::filesystem::remove(rootDir() + printer.node);
}

void Testbed::unplug(const UsbfsPrinter& printer) {
    umockdev_testbed_uevent(testbed_, printer.interfaceSysPath.c_str(), "remove");
    umockdev_testbed_uevent(testbed_, printer.deviceSysPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, printer.interfaceSysPath.c_str());
    umockdev_testbed_remove_device(testbed_, printer.deviceSysPath.c_str());
    std::filesystem::remove(rootDir() + printer.node);
}

bool Testbed::attachIoctl(const std::string& node, UMockdevIoctlBase* handler) {
    GError* error = nullptr;
    if (umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler, &error)) return true;
    lastError_ = "umockdev cannot attach the ioctl handler: ";
    lastError_ += error != nullptr ? error->message : "?";
    if (error != nullptr) g_error_free(error);
    return false;
}

void Testbed::detachIoctl(const std::string& node) {
    GError* error = nullptr;
    if (!umockdev_testbed_detach_ioctl(testbed_, node.c_str(), &error) && error != nullptr) {
        g_error_free(error);
    }
}

std::string Testbed::rootDir() const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::string text(root);
    g_free(root);
    return text;
}

std::vector<std::pair<std::string, std::string>> Testbed::preloadEnvironment(
    const std::string& currentPreload) const {
    std::string preload = "libumockdev-preload.so.0";
    if (const std::string runtime = addressSanitizerRuntime(); !runtime.empty()) {
        preload = runtime + ":" + preload;
    }
    if (!currentPreload.empty()) preload += ":" + currentPreload;
    return {{"LD_PRELOAD", preload}, {"UMOCKDEV_DIR", rootDir()}};
}

}  // namespace iserial
