/*
 * Checks which printer paths discoverPrinters reports for a given vendor and product, using a
 * MemoryPlatform filled with made-up devices. Matching devices are put in natural order of their
 * nodes, then cut to the discovery limits; what the cut drops must appear in leftOut. Further
 * tests cover the ordering function itself, display names, duplicate paths, a failing enumeration
 * and changes between two calls.
 */
#include "printer_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "memory_platform.h"
#include "natural_order.h"

namespace iserial {
namespace {

using Paths = std::vector<std::string>;

constexpr std::uint16_t kVid = 0x1209;
constexpr std::uint16_t kPid = 0x0001;

std::string lp(int n) { return "/dev/usb/lp" + std::to_string(n); }

TEST(Discovery, MatchesVendorAndProductAsNumbers) {
    struct Case {
        const char* name;
        std::uint16_t vid;
        std::uint16_t pid;
        bool identified;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"the model", kVid, kPid, true, true},
        {"another product of the vendor", kVid, 0x0002, true, false},
        {"vendor and product swapped", kPid, kVid, true, false},
        {"a product ID that merely begins alike", kVid, 0x0010, true, false},
        {"IDs that could not be read", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform platform;
        if (c.identified) {
            platform.addDevice(c.vid, c.pid, {lp(0)});
        } else {
            // The zero IDs in the table are not passed on: this device has no readable IDs at all,
            // which is different from having the IDs 0 and 0.
            platform.addUnidentifiedDevice({lp(0)});
        }
        const Discovery found = discoverPrinters(platform, kVid, kPid);
        EXPECT_TRUE(found.listed);
        EXPECT_EQ(found.printerPaths, c.matches ? Paths{lp(0)} : Paths{});
    }
}

TEST(Discovery, TakesDevicesInTheNaturalOrderOfTheirNodesAndCountsThoseWithoutOne) {
    MemoryPlatform platform;
    platform.addDevice(kVid, kPid, {lp(3)});
    // Another maker's device on the lowest node: it would come first in the result if it were not
    // filtered out.
    platform.addDevice(0x046D, 0xC52B, {lp(0)});
    // Matches but has no node, so it adds no path and accounts for the count of 1 below.
    platform.addDevice(kVid, kPid, {});
    platform.addDevice(kVid, kPid, {lp(10), lp(4)});
    platform.addDevice(kVid, kPid, {lp(1)});
    const Discovery found = discoverPrinters(platform, kVid, kPid);
    // A device's own interfaces keep their order.
    EXPECT_EQ(found.printerPaths, (Paths{lp(1), lp(3), lp(10), lp(4)}));
    EXPECT_EQ(found.devicesWithoutPrinterPath, 1u);
    EXPECT_TRUE(found.leftOut.empty());
}

// A cut made in text order would keep lp0, lp1 and lp10 to lp13. Sorting by number first keeps lp0
// to lp5, whatever order the platform lists them in.
TEST(Discovery, TwentyPrintersListedInTextOrderLeaveOutTheHighestNodes) {
    Paths textOrder;
    for (int n = 0; n < 20; ++n) textOrder.push_back(lp(n));
    std::sort(textOrder.begin(), textOrder.end());  // lp0, lp1, lp10 ... lp19, lp2 ...
    MemoryPlatform platform;
    for (const std::string& path : textOrder) platform.addDevice(kVid, kPid, {path});
    const Discovery found = discoverPrinters(platform, kVid, kPid);
    EXPECT_EQ(found.printerPaths, (Paths{lp(0), lp(1), lp(2), lp(3), lp(4), lp(5)}));
    Paths rest;
    for (int n = 6; n < 20; ++n) rest.push_back(lp(n));
    EXPECT_EQ(found.leftOut, rest);
}

// Digit runs compare by value and the rest as text. In "a1b2" and "a1c1" the 1s are equal and b
// against c decides before the last digits are reached. The pair of very long numbers exceeds
// 64-bit integers, so a conversion to one would not do.
TEST(NaturalOrder, NumbersCompareAsNumbers) {
    const std::vector<std::pair<std::string, std::string>> ordered{
        {"/dev/usb/lp2", "/dev/usb/lp10"},
        {"/dev/usb/lp9", "/dev/usb/lp13"},
        {"usb:1-2", "usb:1-10"},
        {"usb:1-4.2", "usb:1-4.10"},
        {"usb:1-4", "usb:1-4.1"},
        {"/dev/usb/lp", "/dev/usb/lp0"},
        {"/dev/usb/lp01", "/dev/usb/lp1"},  // equal numbers: the bytes decide
        {"/dev/usb/lp99999999999999999999", "/dev/usb/lp100000000000000000000"},
        {"a1b2", "a1c1"},
    };
    for (const auto& [less, more] : ordered) {
        EXPECT_TRUE(naturalLess(less, more)) << less << " < " << more;
        EXPECT_FALSE(naturalLess(more, less)) << more << " > " << less;
        // Nothing may be less than itself; std::sort requires this of a comparison.
        EXPECT_FALSE(naturalLess(less, less)) << less;
    }
}

TEST(Discovery, WindowLimitsOfSixDevicesAndTenPathsSayWhatTheyLeaveOut) {
    struct Case {
        const char* name;
        // Paths of each matching device, in enumeration order.
        std::vector<int> interfaces;
        // How many of the paths, counted from the front, stay within the limits.
        std::size_t listed;
    };
    // All cases fit one rule: a further device is taken only while fewer than six paths are
    // listed, and the list is cut at ten. Five single devices leave room for a sixth with three
    // interfaces, giving 8. If the sixth has eight, 13 is cut to 10. One device with six
    // interfaces already fills the window, so the next is left out.
    const std::vector<Case> cases = {
        {"seven single-interface devices", {1, 1, 1, 1, 1, 1, 1}, 6},
        {"five, then three interfaces, then one more", {1, 1, 1, 1, 1, 3, 1}, 8},
        {"five, then eight interfaces", {1, 1, 1, 1, 1, 8, 1}, 10},
        {"one device of twelve interfaces", {12, 1}, 10},
        {"six interfaces, then another device", {6, 1}, 6},
        {"twenty printers", std::vector<int>(20, 1), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform platform;
        Paths all;
        // Nodes are numbered on across devices, so the order of adding is also the natural order
        // and `all` is the expected result without limits.
        int node = 0;
        for (const int n : c.interfaces) {
            Paths paths;
            for (int i = 0; i < n; ++i) paths.push_back(lp(node++));
            all.insert(all.end(), paths.begin(), paths.end());
            platform.addDevice(kVid, kPid, paths);
        }
        const auto split = all.begin() + static_cast<long>(c.listed);
        const Discovery window = discoverPrinters(platform, kVid, kPid);
        EXPECT_EQ(window.printerPaths, Paths(all.begin(), split));
        // Together with the check above, this shows that each path lands in exactly one of the two
        // lists, still in order.
        EXPECT_EQ(window.leftOut, Paths(split, all.end()));

        const Discovery unlimited = discoverPrinters(platform, kVid, kPid, kNoDiscoveryLimits);
        EXPECT_EQ(unlimited.printerPaths, all);
        EXPECT_TRUE(unlimited.leftOut.empty());
    }
}

// A device's display name names its printer paths, those left out too; a
// device without one is named by its paths, as on Linux.
TEST(Discovery, NamesEachPathAfterItsDeviceOrItself) {
    const std::string hub = "Port_#0002.Hub_#0001";
    MemoryPlatform platform;
    platform.addDevice(kVid, kPid, {lp(0)});
    platform.addDevice(kVid, kPid, {lp(1), lp(2), lp(3)});
    // Set through one path, the name holds for the whole device: lp1 gets it bare, lp2 and lp3 get
    // it with "/2" and "/3".
    platform.setDisplayName(lp(1), hub);
    platform.addDevice(kVid, kPid, {lp(4)});
    platform.setDisplayName(lp(4), "USB\\VID_1209&PID_0001\\5&2A3B&0&4");
    // With a limit of 2, lp0 alone leaves room for another device. That one brings three paths,
    // making four, and lp4 is left out but must still have its name.
    const Discovery found = discoverPrinters(platform, kVid, kPid, {2, 10});
    ASSERT_EQ(found.printerPaths, (Paths{lp(0), lp(1), lp(2), lp(3)}));
    ASSERT_EQ(found.leftOut, Paths{lp(4)});
    const Paths names{lp(0), hub, hub + "/2", hub + "/3", "USB\\VID_1209&PID_0001\\5&2A3B&0&4"};
    for (int n = 0; n < 5; ++n) EXPECT_EQ(found.displayName(lp(n)), names[n]) << lp(n);
    EXPECT_EQ(found.displayName(lp(9)), lp(9)) << "a path not found is its own name";
}

// Repeats occur both within one device and across two; the first mention sets the place.
TEST(Discovery, APathListedTwiceIsOnePrinter) {
    MemoryPlatform platform;
    platform.addDevice(kVid, kPid, {lp(0), lp(0)});
    platform.addDevice(kVid, kPid, {lp(0), lp(1)});
    EXPECT_EQ(discoverPrinters(platform, kVid, kPid).printerPaths, (Paths{lp(0), lp(1)}));
}

TEST(Discovery, PlatformThatCannotEnumerateFindsNothing) {
    MemoryPlatform platform;
    // A matching device is present, so the empty result comes from the failed listing. `listed` is
    // what tells this from a system without printers.
    platform.addDevice(kVid, kPid, {lp(0)});
    platform.setListFails(true);
    const Discovery found = discoverPrinters(platform, kVid, kPid);
    EXPECT_FALSE(found.listed);
    EXPECT_TRUE(found.printerPaths.empty());
}

// Each call asks the platform afresh, so no result is carried over. After the replug lp0 is back
// ahead of lp1.
TEST(Discovery, FollowsUnplugAndReplug) {
    MemoryPlatform platform;
    platform.addDevice(kVid, kPid, {lp(0)});
    platform.addDevice(kVid, kPid, {lp(1)});
    platform.unplug(lp(0));
    EXPECT_EQ(discoverPrinters(platform, kVid, kPid).printerPaths, (Paths{lp(1)}));
    platform.replug(lp(0));
    EXPECT_EQ(discoverPrinters(platform, kVid, kPid).printerPaths, (Paths{lp(0), lp(1)}));
}

}  // namespace
}  // namespace iserial
