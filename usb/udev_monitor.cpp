/*
 * Turns libudev events into DeviceChange records. The constructor opens a netlink monitor and an
 * eventfd, and ok() tells whether both exist. wait() sleeps on the two descriptors until an event,
 * a stop or the deadline, then drains the queued events through changeOf(), which drops those that
 * concern neither a USB device nor an lp node.
 */
#include "udev_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "libusb_transport.h"

namespace iserial {
namespace {

// "1209/1/100", the PRODUCT of a USB device's uevent: vendor, product and
// release in hex without leading zeros; the add and the remove carry it.
void idsFromProduct(const char* product, DeviceChange& change) {
    if (product == nullptr) return;
    const std::string_view text(product);
    // For "1209/1/100" the slashes are at 4 and 6, giving vendor 0x1209 and product 0x0001; the
    // release is ignored.
    const std::size_t slash = text.find('/');
    const std::size_t second = text.find('/', slash == std::string_view::npos ? 0 : slash + 1);
    if (slash == std::string_view::npos || second == std::string_view::npos) return;
    std::uint16_t vendor = 0;
    std::uint16_t productId = 0;
    const auto v = std::from_chars(text.data(), text.data() + slash, vendor, 16);
    const auto p = std::from_chars(text.data() + slash + 1, text.data() + second, productId, 16);
    // Each number must fill its whole field and fit 16 bits. Both IDs are set together or not at
    // all, so a half-read pair never gets out.
    if (v.ec != std::errc() || v.ptr != text.data() + slash || p.ec != std::errc() ||
        p.ptr != text.data() + second) {
        return;
    }
    change.vendorId = vendor;
    change.productId = productId;
}

// What one event says, or nothing for events that change no printer.
std::optional<DeviceChange> changeOf(udev_device* device) {
    const char* action = udev_device_get_action(device);
    const char* subsystem = udev_device_get_subsystem(device);
    if (action == nullptr || subsystem == nullptr) return std::nullopt;
    DeviceChange change;
    if (std::strcmp(action, "add") == 0) {
        change.kind = DeviceChange::Kind::kAdded;
    } else if (std::strcmp(action, "remove") == 0) {
        change.kind = DeviceChange::Kind::kRemoved;
    } else {
        return std::nullopt;
    }
    // A string_view must not be built from a null pointer, hence the empty text for a missing
    // name.
    const std::string_view sysname(udev_device_get_sysname(device) ? udev_device_get_sysname(device)
                                                                    : "");
    if (std::strcmp(subsystem, "usbmisc") == 0) {
        if (!sysname.starts_with("lp")) return std::nullopt;
        if (const char* node = udev_device_get_devnode(device)) change.printerPath = node;
        return change;
    }
    const char* devtype = udev_device_get_devtype(device);
    // Interfaces raise events in the "usb" subsystem too; only the one for the whole device
    // counts.
    if (devtype == nullptr || std::strcmp(devtype, "usb_device") != 0) return std::nullopt;
    idsFromProduct(udev_device_get_property_value(device, "PRODUCT"), change);
    // A printer without a usblp node is named by its port.
    if (change.kind == DeviceChange::Kind::kRemoved && !sysname.empty()) {
        change.printerPath = LibusbTransport::pathOfPort(sysname);
    }
    return change;
}

}  // namespace

struct UdevMonitor::State {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    // Wakes a wait when the stop comes.
    int wake = -1;
    bool kernel = false;

    // Also runs after a constructor that stopped halfway, so each member is checked against its
    // initial value.
    ~State() {
        if (wake >= 0) close(wake);
        if (monitor != nullptr) udev_monitor_unref(monitor);
        if (context != nullptr) udev_unref(context);
    }
};

UdevMonitor::UdevMonitor() : state_(std::make_unique<State>()) {
    state_->context = udev_new();
    if (state_->context == nullptr) return;
    // udev's daemon sends its events only while it runs; without it the
    // kernel's own uevents are all there is.
    state_->kernel = access("/run/udev/control", F_OK) != 0;
    state_->monitor =
        udev_monitor_new_from_netlink(state_->context, state_->kernel ? "kernel" : "udev");
    if (state_->monitor == nullptr) return;
    if (udev_monitor_filter_add_match_subsystem_devtype(state_->monitor, "usb", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(state_->monitor, "usbmisc", nullptr) < 0 ||
        udev_monitor_enable_receiving(state_->monitor) < 0) {
        // A monitor without its filters or not receiving is of no use; resetting the pointer makes
        // ok() false and keeps the destructor from releasing it twice.
        udev_monitor_unref(state_->monitor);
        state_->monitor = nullptr;
        return;
    }
    state_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

UdevMonitor::~UdevMonitor() = default;

bool UdevMonitor::ok() const { return state_->monitor != nullptr && state_->wake >= 0; }

std::string_view UdevMonitor::source() const {
    return state_->kernel ? "kernel uevents" : "udev";
}

std::vector<DeviceChange> UdevMonitor::wait(std::chrono::milliseconds timeout,
                                            const std::stop_token& stop) {
    std::vector<DeviceChange> changes;
    if (!ok() || stop.stop_requested()) return changes;
    const int wake = state_->wake;
    // If the stop came after the check above, the callback runs right here in the constructor, and
    // the poll below finds the eventfd readable at once. So no stop is missed.
    std::stop_callback wakeUp(stop, [wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake, &one, sizeof one);
    });
    const int fd = udev_monitor_get_fd(state_->monitor);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // A fixed deadline keeps the total wait within the timeout, however often the poll is
    // interrupted and restarted.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed, the difference is negative, which poll() would take as
        // waiting for ever; the clamp turns it into an immediate check.
        const int ready = poll(fds, 2, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || stop.stop_requested()) return changes;
        if ((fds[0].revents & POLLIN) != 0) break;
        if (fds[0].revents != 0) return changes;  // the socket failed
    }
    // Everything queued now: a power cycle's remove and add come together.
    for (;;) {
        pollfd one{fd, POLLIN, 0};
        // A zero timeout only asks whether more is queued, so draining ends as soon as the socket
        // is empty.
        if (poll(&one, 1, 0) <= 0 || (one.revents & POLLIN) == 0) break;
        udev_device* device = udev_monitor_receive_device(state_->monitor);
        // Readable data need not yield a device, so a null result moves on to the next event.
        if (device == nullptr) continue;
        if (auto change = changeOf(device)) changes.push_back(std::move(*change));
        udev_device_unref(device);
    }
    return changes;
}

}  // namespace iserial
