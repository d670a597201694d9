#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace iserial {

struct UsbIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// The vendor and product ID of a USB hardware ID as Windows reports it, for
// example "USB\VID_1209&PID_0001&REV_0100" or, for one interface of a
// composite device, "USB\VID_1209&PID_0001&REV_0100&MI_00". Letters may be
// of either case; what follows the product ID (revision, interface number)
// is ignored. Anything else, another bus's ID ("HID\...") included, has no
// IDs: such a device matches no model.
std::optional<UsbIds> parseUsbHardwareId(std::string_view hardwareId);

}  // namespace iserial
