#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace iserial {

// A faked /sys and /dev (umockdev) holding USB printers as the kernel shows
// them: a usb_device with idVendor/idProduct/bcdDevice, an interface, and the
// usblp node below it, whose /dev entry is a pty that the caller plays the
// printer on; or, for a printer no kernel driver serves, the usb_device with
// its printer-class interface and its usbfs node, whose ioctls a handler
// answers (see UsbfsPrinterServer). Code that should see these devices runs under umockdev's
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
    struct UsbfsPrinter {
        std::string deviceSysPath;     // the usb_device
        std::string interfaceSysPath;  // its printer-class interface
        std::string node;              // /dev/bus/usb/001/00N
        std::string port;              // 1-N, the device's sysfs name
        int deviceNumber = 0;
    };
    // A printer without a usblp node: its usbfs node holds the device and
    // configuration descriptors (interface 0 of class 7/1/2 with bulk OUT 0x01
    // and bulk IN 0x82), as reading a real one gives them.
    UsbfsPrinter addUsbfsPrinter(int port, const std::string& vendorId,
                                 const std::string& productId,
                                 const std::string& revision = "0100");
    // A USB device with no printer interface.
    std::string addPlainDevice(int port, const std::string& vendorId, const std::string& productId);
    // The printer's end of a node's pty.
    int masterFd(const std::string& node);
    // Takes the printer away with its node, as the kernel does on unplug.
    void unplug(const Printer& printer);
    // The same for a printer without a usblp node. Descriptors already open
    // on its usbfs node notice nothing: its handler plays that part.
    void unplug(const UsbfsPrinter& printer);
    // Hands the ioctls of `node` (a /dev path) to `handler`, on the
    // testbed's own thread; false, with lastError(), when umockdev refuses.
    bool attachIoctl(const std::string& node, UMockdevIoctlBase* handler);
    void detachIoctl(const std::string& node);
    std::string rootDir() const;
    // LD_PRELOAD and UMOCKDEV_DIR for a child process that should see the
    // testbed, LD_PRELOAD keeping what `currentPreload` already held. In a
    // process built with AddressSanitizer its runtime comes first.
    std::vector<std::pair<std::string, std::string>> preloadEnvironment(
        const std::string& currentPreload = {}) const;
    const std::string& lastError() const { return lastError_; }

private:
    void add(const std::string& description);

    UMockdevTestbed* testbed_;
    std::string lastError_;
};

}  // namespace iserial
