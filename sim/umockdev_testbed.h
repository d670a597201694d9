#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

// A faked /sys and /dev (umockdev) holding USB printers as the kernel shows
// them: a usb_device with idVendor/idProduct/bcdDevice, an interface, and the
// usblp node below it, whose /dev entry is a pty that the caller plays the
// printer on. Code that should see these devices runs under umockdev's
// preload with UMOCKDEV_DIR set to RootDir(): in this process (started
// through umockdev-wrapper) or in a child started with PreloadEnvironment().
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
    Printer AddPrinter(int port, const std::string& vendorId, const std::string& productId,
                       int lpIndex, const std::string& revision = "0100");
    // A USB device with no printer interface.
    std::string AddPlainDevice(int port, const std::string& vendorId, const std::string& productId);
    // The printer's end of a node's pty.
    int MasterFd(const std::string& node);
    // Takes the printer away with its node, as the kernel does on unplug.
    void Unplug(const Printer& printer);
    std::string RootDir() const;
    // LD_PRELOAD and UMOCKDEV_DIR for a child process that should see the
    // testbed, LD_PRELOAD keeping what `currentPreload` already held.
    std::vector<std::pair<std::string, std::string>> PreloadEnvironment(
        const std::string& currentPreload = {}) const;
    const std::string& lastError() const { return lastError_; }

private:
    void Add(const std::string& description);

    UMockdevTestbed* testbed_;
    std::string lastError_;
};
