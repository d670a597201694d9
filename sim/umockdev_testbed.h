#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace iserial {

// A faked /sys and /dev (umockdev) holding USB printers as the kernel shows
// them: a usb_device with idVendor/idProduct/bcdDevice, an interface, and the
// usblp node below it, whose /dev entry is a pty that the caller plays the
// printer on. Code that should see these devices runs under umockdev's
// preload with UMOCKDEV_DIR set to rootDir(): in this process (started
// through umockdev-wrapper) or in a child started with preloadEnvironment().
class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    struct Printer {
        std::string deviceSysPath;  // the usb_device
        std::string nodeSysPath;    // its usbmisc lpN child
        std::string node;           // /dev/usb/lpN
    };
    // `port` names the device's place on the bus (1-<port>); `lpIndex` its node.
    // Failures (umockdev rejecting the description) go to lastError().
    Printer addPrinter(int port, const std::string& vendorId, const std::string& productId,
                       int lpIndex, const std::string& revision = "0100");
    // A USB device with no printer interface.
    std::string addPlainDevice(int port, const std::string& vendorId, const std::string& productId);
    // The printer's end of a node's pty.
    int masterFd(const std::string& node);
    // Takes the printer away with its node, as the kernel does on unplug.
    void unplug(const Printer& printer);
    std::string rootDir() const;
    // LD_PRELOAD and UMOCKDEV_DIR for a child process that should see the
    // testbed, LD_PRELOAD keeping what `currentPreload` already held.
    std::vector<std::pair<std::string, std::string>> preloadEnvironment(
        const std::string& currentPreload = {}) const;
    const std::string& lastError() const { return lastError_; }

private:
    void add(const std::string& description);

    UMockdevTestbed* testbed_;
    std::string lastError_;
};

}  // namespace iserial
