/*
 * Runs parseUsbHardwareId over a table of strings and checks that each gives either both numbers
 * or no value. Accepted strings begin with USB, name vendor before product, may be in either
 * letter case and may carry further fields after an ampersand.
 */
#include "hardware_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace iserial {
namespace {

TEST(HardwareId, ReadsVendorAndProductAsNumbersAndNothingElse) {
    struct Case {
        const char* id;
        // Empty when the string must be refused.
        std::optional<UsbIds> ids;
    };
    const std::vector<Case> cases = {
        {"USB\\VID_1209&PID_0001&REV_0100", UsbIds{0x1209, 0x0001}},
        {"USB\\VID_1209&PID_0001", UsbIds{0x1209, 0x0001}},
        {"USB\\VID_04B8&PID_0E28&REV_0100&MI_00", UsbIds{0x04B8, 0x0E28}},
        {"usb\\vid_04b8&pid_0e28&rev_0100", UsbIds{0x04B8, 0x0E28}},
        {"USB\\VID_FFFF&PID_FFFF", UsbIds{0xFFFF, 0xFFFF}},
        // Not a USB device's ID, or not all of it.
        {"HID\\VID_1209&PID_0001", std::nullopt},
        {"USBPRINT\\VID_1209&PID_0001", std::nullopt},
        {"XUSB\\VID_1209&PID_0001", std::nullopt},
        {"USB\\PID_0001&VID_1209", std::nullopt},
        {"USB\\VID_1209", std::nullopt},
        {"USB\\VID_1209&", std::nullopt},
        {"USB\\ROOT_HUB30&VID_8086&PID_A36D", std::nullopt},
        {"", std::nullopt},
        // Four hex digits each, no more, no fewer.
        {"USB\\VID_129&PID_0001", std::nullopt},
        {"USB\\VID_1209&PID_00012", std::nullopt},
        {"USB\\VID_1209&PID_001", std::nullopt},
        {"USB\\VID_12G9&PID_0001", std::nullopt},
        {"USB\\VID_1209&PID_0001REV_0100", std::nullopt},
        {"USB\\VID_+209&PID_0001", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<UsbIds> ids = parseUsbHardwareId(c.id);
        // An assertion, because the lines below dereference both values: once the two agree, a
        // single check of `ids` covers `c.ids` as well. A mismatch ends the test and leaves the
        // remaining cases unrun.
        ASSERT_EQ(ids.has_value(), c.ids.has_value());
        if (!ids) continue;
        EXPECT_EQ(ids->vendorId, c.ids->vendorId);
        EXPECT_EQ(ids->productId, c.ids->productId);
    }
}

}  // namespace
}  // namespace iserial
