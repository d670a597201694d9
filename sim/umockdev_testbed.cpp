#include "umockdev_testbed.h"

#include <umockdev.h>

#include <filesystem>

namespace iserial {

namespace {

std::string DevicePath(int port) {
    return "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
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
    const std::string device = DevicePath(port);
    const std::string interface = device + "/1-" + std::to_string(port) + ":1.0";
    const std::string lp = "lp" + std::to_string(lpIndex);
    // Child first, then its parents, as umockdev-record writes them.
    add("P: " + interface + "/usbmisc/" + lp + "\nN: usb/" + lp +
        "\nE: SUBSYSTEM=usbmisc\nE: DEVNAME=/dev/usb/" + lp + "\n\nP: " + interface +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=07"
        "\n\nP: " +
        device + "\nN: bus/usb/001/00" + std::to_string(port) +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendorId +
        "\nA: idProduct=" + productId + "\nA: bcdDevice=" + revision + "\n");
    return {"/sys" + device, "/sys" + interface + "/usbmisc/" + lp, "/dev/usb/" + lp};
}

std::string Testbed::addPlainDevice(int port, const std::string& vendorId,
                                    const std::string& productId) {
    const std::string device = DevicePath(port);
    add("P: " + device + "\nN: bus/usb/001/00" + std::to_string(port) +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendorId +
        "\nA: idProduct=" + productId + "\nA: bcdDevice=0200\n");
    return "/sys" + device;
}

int Testbed::masterFd(const std::string& node) {
    return umockdev_testbed_get_dev_fd(testbed_, node.c_str());
}

void Testbed::unplug(const Printer& printer) {
    // Removing the parent alone would leave the child's sysfs entry behind,
    // and umockdev keeps a removed device's /dev entry; the kernel drops both.
    umockdev_testbed_remove_device(testbed_, printer.nodeSysPath.c_str());
    umockdev_testbed_remove_device(testbed_, printer.deviceSysPath.c_str());
    std::filesystem::remove(rootDir() + printer.node);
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
    if (!currentPreload.empty()) preload += ":" + currentPreload;
    return {{"LD_PRELOAD", preload}, {"UMOCKDEV_DIR", rootDir()}};
}

}  // namespace iserial
