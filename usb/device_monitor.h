#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace iserial {

// Something the system said about its USB devices. It only says when to
// look: which printers are attached is always discovery's answer.
struct DeviceChange {
    enum class Kind {
        kAdded,
        kRemoved,
        // Something may have come or gone (a listing found it, or the
        // notification did not say what).
        kSomething,
    };
    Kind kind = Kind::kSomething;
    // The USB device's IDs, where the event names them.
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    // The printer path that came or went, as discovery names it
    // (/dev/usb/lp0, usb:1-4), where the event names one.
    std::string printerPath;
};

// Waits for USB devices to come and go, as the system reports it.
class DeviceMonitor {
public:
    virtual ~DeviceMonitor() = default;
    // Waits until the system reports a change, `timeout` has passed or a
    // stop is requested, and answers every change reported meanwhile;
    // nothing when none came.
    virtual std::vector<DeviceChange> wait(std::chrono::milliseconds timeout,
                                           const std::stop_token& stop) = 0;
    // Where the changes come from, for people: "udev", "kernel uevents",
    // "device notifications", "a listing once a second".
    virtual std::string_view source() const = 0;
};

}  // namespace iserial
