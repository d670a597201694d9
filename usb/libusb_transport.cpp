#include "libusb_transport.h"

#include <fcntl.h>
#include <libudev.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "errno_error.h"

namespace iserial {
namespace {

// What usblp reads ahead with; a multiple of every bulk packet size, so a
// transfer can never end in an overflow, and large enough that a reply sent
// as several packets arrives with one transfer, ending at its short packet.
constexpr std::size_t kReadBufferBytes = 8192;

constexpr int kMaxDiscardTransfers = 8;

// IEEE 1284.4 wraps all data in packets of its own; our frames go raw.
constexpr std::uint8_t kIeee1284Dot4Protocol = 3;

DeviceError errorFromLibusb(int error) {
    switch (error) {
        case LIBUSB_ERROR_TIMEOUT:
            return DeviceError::kTimeout;
        case LIBUSB_ERROR_NO_DEVICE:
            return DeviceError::kGone;
        case LIBUSB_ERROR_BUSY:
            return DeviceError::kBusy;
        case LIBUSB_ERROR_ACCESS:
            return DeviceError::kAccessDenied;
        default:
            return DeviceError::kIo;
    }
}

// libusb reads a time limit of 0 as none at all.
unsigned int libusbTimeout(int timeoutMs) {
    return timeoutMs > 0 ? static_cast<unsigned int>(timeoutMs) : 1u;
}

// A sysfs USB device name ("1-4.2"): bus, dash, ports joined by dots.
bool isPortName(std::string_view port) {
    if (port.empty() || port.front() == '-' || port.find('-') == std::string_view::npos) {
        return false;
    }
    return std::all_of(port.begin(), port.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

// The usbfs node of the USB device at `port`, as udev names it.
Result<std::string> usbfsNodeOf(const std::string& port) {
    udev* u = udev_new();
    if (u == nullptr) return DeviceError::kIo;
    udev_device* device = udev_device_new_from_subsystem_sysname(u, "usb", port.c_str());
    Result<std::string> node = DeviceError::kGone;
    if (device != nullptr) {
        const char* devtype = udev_device_get_devtype(device);
        const char* devnode = udev_device_get_devnode(device);
        if (devtype != nullptr && std::string_view(devtype) == "usb_device" && devnode != nullptr) {
            node = std::string(devnode);
        }
        udev_device_unref(device);
    }
    udev_unref(u);
    return node;
}

// A host controller often ends the transfers under way with a protocol
// error a moment before the hub reports the disconnect; how long an I/O error
// waits for the device to be seen leaving, and how often it looks.
constexpr auto kDepartureWait = std::chrono::milliseconds(300);
constexpr auto kDepartureLook = std::chrono::milliseconds(20);

// Why a transfer on the device at `port`, opened through usbfs `node`,
// failed. An I/O error of a device that leaves meanwhile, or that was
// enumerated afresh at its port (another node), is an unplug.
DeviceError transferFailure(int error, const std::string& port, const std::string& node) {
    const DeviceError failure = errorFromLibusb(error);
    if (failure != DeviceError::kIo) return failure;
    const auto until = std::chrono::steady_clock::now() + kDepartureWait;
    for (;;) {
        const Result<std::string> now = usbfsNodeOf(port);
        if (now ? *now != node : now.error() == DeviceError::kGone) return DeviceError::kGone;
        if (std::chrono::steady_clock::now() >= until) return DeviceError::kIo;
        std::this_thread::sleep_for(kDepartureLook);
    }
}

struct PrinterInterface {
    int number = 0;
    int alternateSetting = 0;
    bool hasAlternates = false;
    unsigned char endpointOut = 0;
    unsigned char endpointIn = 0;
};

// The first setting of a printer-class interface with a bulk endpoint each
// way: the bidirectional setting, which usblp takes too.
std::optional<PrinterInterface> findPrinterInterface(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) return std::nullopt;
    std::optional<PrinterInterface> found;
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting && !found; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            if (setting.bInterfaceClass != LIBUSB_CLASS_PRINTER ||
                setting.bInterfaceProtocol == kIeee1284Dot4Protocol) {
                continue;
            }
            PrinterInterface candidate;
            candidate.number = setting.bInterfaceNumber;
            candidate.alternateSetting = setting.bAlternateSetting;
            candidate.hasAlternates = interface.num_altsetting > 1;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) !=
                    LIBUSB_TRANSFER_TYPE_BULK) {
                    continue;
                }
                unsigned char& slot = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN)
                                          ? candidate.endpointIn
                                          : candidate.endpointOut;
                if (slot == 0) slot = endpoint.bEndpointAddress;
            }
            if (candidate.endpointIn != 0 && candidate.endpointOut != 0) found = candidate;
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

}  // namespace

struct LibusbTransport::OpenPrinter {
    // Where the device was when it was opened: a failed transfer is checked
    // against them.
    std::string port;
    std::string node;
    int fd = -1;
    libusb_device_handle* device = nullptr;
    PrinterInterface interface;
    bool claimed = false;
    // What the latest read transfer brought and no read took yet.
    std::vector<unsigned char> input = std::vector<unsigned char>(kReadBufferBytes);
    std::size_t inputStart = 0;
    std::size_t inputEnd = 0;

    OpenPrinter() = default;

    // One bulk IN transfer into `input`, in place of what was there: libusb's
    // result, and the bytes that came before the transfer ended whatever
    // ended it.
    int fetch(unsigned int timeoutMs) {
        int got = 0;
        const int r = libusb_bulk_transfer(device, interface.endpointIn, input.data(),
                                           static_cast<int>(input.size()), &got, timeoutMs);
        inputStart = 0;
        inputEnd = got > 0 ? static_cast<std::size_t>(got) : 0;
        return r;
    }

    OpenPrinter(const OpenPrinter&) = delete;
    OpenPrinter& operator=(const OpenPrinter&) = delete;
    ~OpenPrinter() {
        // Also after an unplug: the kernel has let go of the claim then, and
        // libusb only reports so.
        if (claimed) libusb_release_interface(device, interface.number);
        // A wrapped descriptor stays open: closing it is ours.
        if (device != nullptr) libusb_close(device);
        if (fd >= 0) ::close(fd);
    }
};

std::string LibusbTransport::pathOfPort(std::string_view port) {
    std::string path(kPathPrefix);
    path += port;
    return path;
}

std::optional<std::string> LibusbTransport::portOfPath(std::string_view path) {
    if (!path.starts_with(kPathPrefix)) return std::nullopt;
    return std::string(path.substr(kPathPrefix.size()));
}

LibusbTransport::LibusbTransport(unsigned int discardWaitMs) : discardWaitMs_(discardWaitMs) {}

LibusbTransport::~LibusbTransport() {
    open_.clear();
    if (context_ != nullptr) libusb_exit(context_);
}

Result<libusb_context*> LibusbTransport::context() {
    // Made on first use, so that a machine whose printers all have usblp
    // nodes never starts libusb.
    if (context_ != nullptr) return context_;
    // libusb should look at no device but the ones handed to it: no scan of
    // the bus, no hotplug monitor. The option is process-wide in this libusb
    // version; no other part of the program uses libusb.
    libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
    libusb_context* made = nullptr;
    if (const int r = libusb_init(&made); r != 0) return errorFromLibusb(r);
    context_ = made;
    return context_;
}

Result<Transport::Handle> LibusbTransport::open(const std::string& path) {
    const std::optional<std::string> port = portOfPath(path);
    if (!port || !isPortName(*port)) return DeviceError::kGone;
    const Result<std::string> node = usbfsNodeOf(*port);
    if (!node) return node.error();

    auto printer = std::make_unique<OpenPrinter>();
    printer->port = *port;
    printer->node = *node;
    do {
        printer->fd = ::open(node->c_str(), O_RDWR | O_CLOEXEC);
    } while (printer->fd < 0 && errno == EINTR);
    if (printer->fd < 0) return errorFromErrno(errno);

    const std::lock_guard lock(mutex_);
    const Result<libusb_context*> ctx = context();
    if (!ctx) return ctx.error();
    if (const int r = libusb_wrap_sys_device(*ctx, printer->fd, &printer->device); r != 0) {
        printer->device = nullptr;
        return errorFromLibusb(r);
    }
    const std::optional<PrinterInterface> interface =
        findPrinterInterface(libusb_get_device(printer->device));
    if (!interface) return DeviceError::kIo;
    printer->interface = *interface;
    if (const int r = libusb_claim_interface(printer->device, interface->number); r != 0) {
        return errorFromLibusb(r);
    }
    printer->claimed = true;
    if (interface->hasAlternates) {
        const int r = libusb_set_interface_alt_setting(printer->device, interface->number,
                                                       interface->alternateSetting);
        if (r != 0) return errorFromLibusb(r);
    }
    const Handle handle = nextHandle_++;
    open_.emplace(handle, std::move(printer));
    return handle;
}

LibusbTransport::OpenPrinter* LibusbTransport::find(Handle handle) {
    const std::lock_guard lock(mutex_);
    const auto it = open_.find(handle);
    return it == open_.end() ? nullptr : it->second.get();
}

void LibusbTransport::close(Handle handle) {
    std::unique_ptr<OpenPrinter> printer;
    {
        const std::lock_guard lock(mutex_);
        const auto it = open_.find(handle);
        if (it == open_.end()) return;
        printer = std::move(it->second);
        open_.erase(it);
    }
}

Result<std::size_t> LibusbTransport::read(Handle handle, unsigned char* buffer, std::size_t count,
                                          int timeoutMs) {
    OpenPrinter* printer = find(handle);
    if (printer == nullptr) return DeviceError::kIo;
    if (count == 0) return std::size_t{0};
    if (printer->inputStart == printer->inputEnd) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            const int r =
                printer->fetch(libusbTimeout(static_cast<int>(std::max<long long>(left, 0))));
            // Bytes that came before the transfer ended are the reply all the
            // same, whatever ended it.
            if (printer->inputEnd > 0) break;
            if (r != 0) return transferFailure(r, printer->port, printer->node);
            // A zero-length packet ended a transfer that brought nothing: the
            // reply is still to come.
            if (left <= 0) return DeviceError::kTimeout;
        }
    }
    const std::size_t n = std::min(count, printer->inputEnd - printer->inputStart);
    std::copy_n(printer->input.begin() + static_cast<std::ptrdiff_t>(printer->inputStart), n,
                buffer);
    printer->inputStart += n;
    return n;
}

Result<void> LibusbTransport::write(Handle handle, const unsigned char* bytes, std::size_t count,
                                    int timeoutMs) {
    OpenPrinter* printer = find(handle);
    if (printer == nullptr) return DeviceError::kIo;
    int sent = 0;
    // libusb takes a writable buffer for either direction; an OUT transfer
    // only reads it.
    const int r = libusb_bulk_transfer(printer->device, printer->interface.endpointOut,
                                       const_cast<unsigned char*>(bytes), static_cast<int>(count),
                                       &sent, libusbTimeout(timeoutMs));
    if (r != 0) return transferFailure(r, printer->port, printer->node);
    if (static_cast<std::size_t>(sent) != count) return DeviceError::kIo;
    return {};
}

void LibusbTransport::discardInput(Handle handle) {
    OpenPrinter* printer = find(handle);
    if (printer == nullptr) return;
    // No driver reads ahead on this path, so a reply the host gave up on
    // still waits in the printer; fetch and drop it. Bounded, so that a
    // printer that never stops talking cannot hold the exchange here.
    // A zero-length packet is no sign that nothing follows it.
    for (int i = 0; i < kMaxDiscardTransfers; ++i) {
        if (printer->fetch(discardWaitMs_) != 0) break;
    }
    printer->inputStart = printer->inputEnd = 0;
}

}  // namespace iserial
