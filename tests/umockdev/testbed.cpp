/*
 * Fakes USB devices by writing umockdev's text description of them from a port, ids and a node
 * index. Adding a printer returns the paths that the later calls need: the node for its master
 * descriptor, and the sysfs paths for unplugging. A missing preload or a rejected description is
 * recorded as a test failure, but the code runs on.
 */
#include "testbed.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <filesystem>

namespace {

// Port 2 gives ".../usb1/1-2", without the "/sys" that callers put in front of the paths they
// return.
std::string DevicePath(int port) {
    return "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
}

// On failure umockdev hands over the error, which must be freed here once its message has been
// copied into the report.
void Add(UMockdevTestbed* testbed, const std::string& description) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
        ADD_FAILURE() << "umockdev rejected the device: " << (error ? error->message : "?");
        if (error) g_error_free(error);
    }
}

}  // namespace

Testbed::Testbed() : testbed_(umockdev_testbed_new()) {
    if (!umockdev_in_mock_environment()) {
        ADD_FAILURE() << "not running under umockdev's preload (start through umockdev-wrapper)";
    }
}

Testbed::~Testbed() { g_object_unref(testbed_); }

// Port 1 with index 0 gives the interface "1-1:1.0" and the node /dev/usb/lp0. Blank lines part
// the three devices in the description, and class 07 is USB's printer class.
Testbed::Printer Testbed::AddPrinter(int port, const std::string& vendorId,
                                     const std::string& productId, int lpIndex,
                                     const std::string& revision) {
    const std::string device = DevicePath(port);
    const std::string interface = device + "/1-" + std::to_string(port) + ":1.0";
    const std::string lp = "lp" + std::to_string(lpIndex);
    // Child first, then its parents, as umockdev-record writes them.
    Add(testbed_, "P: " + interface + "/usbmisc/" + lp + "\nN: usb/" + lp +
                      "\nE: SUBSYSTEM=usbmisc\nE: DEVNAME=/dev/usb/" + lp + "\n\nP: " + interface +
                      "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=07"
                      "\n\nP: " +
                      device + "\nN: bus/usb/001/00" + std::to_string(port) +
                      "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendorId +
                      "\nA: idProduct=" + productId + "\nA: bcdDevice=" + revision + "\n");
    return {"/sys" + device, "/sys" + interface + "/usbmisc/" + lp, "/dev/usb/" + lp};
}

// Has neither an interface nor an lp node, so a listing finds the ids but no printer path.
std::string Testbed::AddPlainDevice(int port, const std::string& vendorId,
                                    const std::string& productId) {
    const std::string device = DevicePath(port);
    Add(testbed_, "P: " + device + "\nN: bus/usb/001/00" + std::to_string(port) +
                      "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendorId +
                      "\nA: idProduct=" + productId + "\nA: bcdDevice=0200\n");
    return "/sys" + device;
}

// The descriptor stays umockdev's own, so the caller must not close it.
int Testbed::MasterFd(const std::string& node) {
    return umockdev_testbed_get_dev_fd(testbed_, node.c_str());
}

void Testbed::Unplug(const Printer& printer) {
    // Removing the parent alone would leave the child's sysfs entry behind,
    // and umockdev keeps a removed device's /dev entry; the kernel drops both.
    umockdev_testbed_remove_device(testbed_, printer.nodeSysPath.c_str());
    umockdev_testbed_remove_device(testbed_, printer.deviceSysPath.c_str());
    // The node's path begins with a slash, so it is simply appended to the root to reach the real
    // file.
    std::filesystem::remove(RootDir() + printer.node);
}

std::string Testbed::RootDir() const {
    // umockdev allocates this string for the caller, so it is copied before being freed.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::string text(root);
    g_free(root);
    return text;
}
