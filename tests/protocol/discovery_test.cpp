/*
 * Fills an in-memory platform with devices, gives the host a vendor and product ID, runs discovery
 * and compares the listed paths with the expected ones. The two entry points report differently:
 * EnumerateDevices gives 0 or -1, while FindPrinters gives 1 or 0, where 1 is a flag and not a
 * count. Return code and list are checked side by side, because an unsuccessful call may either
 * keep the old list or empty it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_printer.h"
#include "memory_platform.h"

namespace {

using Ids = std::vector<std::string>;
using Paths = std::vector<std::string>;

constexpr char kVid[] = "1209";
constexpr char kPid[] = "0001";
constexpr char kMatching[] = "USB\\VID_1209&PID_0001&REV_0100";

std::string Lp(int n) { return "/dev/usb/lp" + std::to_string(n); }

Paths Listed(const CComPrinter& host) {
    Paths paths;
    for (int i = 0; i < host.GetDeviceCount(); ++i) paths.push_back(host.GetDevicePathAt(i));
    return paths;
}

TEST(Discovery, MatchesThePatternInTheFirstHardwareIdOnly) {
    struct Case {
        const char* name;
        Ids ids;
        std::string vid = kVid;
        std::string pid = kPid;
        bool matches = false;
    };
    // The pattern is searched as a substring, so PID_00012 contains PID_0001 and matches. Letter
    // case is ignored on both sides. The explicit length of 23 keeps what follows the embedded NUL
    // (12 characters, the NUL, 9 more and the literal's terminator); without it the string would
    // already end there before the host saw it.
    const std::vector<Case> cases = {
        {"full ID list", {kMatching, "USB\\VID_1209&PID_0001"}, kVid, kPid, true},
        {"without revision", {"USB\\VID_1209&PID_0001"}, kVid, kPid, true},
        {"pattern after other characters", {"XY\\USB\\VID_1209&PID_0001"}, kVid, kPid, true},
        {"pattern followed by more digits", {"USB\\VID_1209&PID_00012"}, kVid, kPid, true},
        {"lower-case ID", {"usb\\vid_1209&pid_0001&rev_0100"}, kVid, kPid, true},
        {"lower-case IDs given", {"USB\\VID_ABCD&PID_00EF"}, "abcd", "00ef", true},
        {"other product", {"USB\\VID_1209&PID_0002&REV_0100"}, kVid, kPid, false},
        {"vendor and product swapped", {"USB\\VID_0001&PID_1209"}, kVid, kPid, false},
        {"only a later ID matches",
         {"USB\\VID_9999&PID_9999", "USB\\VID_1209&PID_0001"},
         kVid,
         kPid,
         false},
        {"no IDs", {}, kVid, kPid, false},
        {"empty first ID", {"", kMatching}, kVid, kPid, false},
        {"cut at an embedded NUL",
         {std::string("USB\\VID_1209\0&PID_0001", 23)},
         kVid,
         kPid,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform platform;
        platform.AddDevice(c.ids, {Lp(0)});
        CComPrinter host(platform);
        host.SetVidPid(c.vid, c.pid);
        EXPECT_EQ(host.EnumerateDevices(), c.matches ? 0 : -1);
        EXPECT_EQ(Listed(host), c.matches ? Paths{Lp(0)} : Paths{});
        EXPECT_EQ(host.FindPrinters(), c.matches ? 1 : 0);
    }
}

TEST(Discovery, KeepsEnumerationOrderAndSkipsOtherDevices) {
    MemoryPlatform platform;
    // Node numbers fall from 3 to 1, so a list sorted by path would not pass.
    platform.AddDevice({kMatching}, {Lp(3)});
    platform.AddDevice({"USB\\VID_046D&PID_C52B&REV_1201"}, {Lp(0)});
    platform.AddDevice({"USB\\VID_1D6B&PID_0002&REV_0601"}, {});
    platform.AddDevice({kMatching}, {Lp(1)});
    CComPrinter host(platform);
    host.SetVidPid(kVid, kPid);
    EXPECT_EQ(host.FindPrinters(), 1);
    EXPECT_EQ(Listed(host), (Paths{Lp(3), Lp(1)}));
}

TEST(Discovery, LimitsOfSixDevicesAndTenInterfaces) {
    struct Case {
        const char* name;
        // Interfaces of each matching device, in enumeration order.
        std::vector<int> interfaces;
        std::size_t listed;
    };
    // The rows fit one rule: another device is taken while fewer than six paths are listed, and
    // paths stop at ten. Five single devices and one of three give 8; with eight interfaces the
    // sixth device would reach 13 and is cut at 10. In the row {6, 1} the first device already
    // fills six places, so the second is not listed.
    const std::vector<Case> cases = {
        {"seven single-interface devices", {1, 1, 1, 1, 1, 1, 1}, 6},
        {"five, then three interfaces, then one more", {1, 1, 1, 1, 1, 3, 1}, 8},
        {"five, then eight interfaces", {1, 1, 1, 1, 1, 8, 1}, 10},
        {"one device of twelve interfaces", {12, 1}, 10},
        {"six interfaces, then another device", {6, 1}, 6},
        {"a device without interfaces", {0, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform platform;
        Paths all;
        int node = 0;
        for (const int n : c.interfaces) {
            Paths paths;
            for (int i = 0; i < n; ++i) paths.push_back(Lp(node++));
            all.insert(all.end(), paths.begin(), paths.end());
            platform.AddDevice({kMatching}, paths);
        }
        CComPrinter host(platform);
        host.SetVidPid(kVid, kPid);
        EXPECT_EQ(host.EnumerateDevices(), 0);
        // The first ones found, in the order found.
        EXPECT_EQ(Listed(host), Paths(all.begin(), all.begin() + static_cast<long>(c.listed)));
    }
}

// Starts from a list that already holds two paths, so a test can tell a list that was kept from
// one that was emptied or rebuilt.
class FilledDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        platform_.AddDevice({kMatching}, {Lp(0)});
        platform_.AddDevice({kMatching}, {Lp(1)});
        host_.SetVidPid(kVid, kPid);
        ASSERT_EQ(host_.FindPrinters(), 1);
        ASSERT_EQ(Listed(host_), (Paths{Lp(0), Lp(1)}));
    }

    // Declared before host_, which is built from it: members are constructed in this order and
    // destroyed in reverse.
    MemoryPlatform platform_;
    CComPrinter host_{platform_};
};

TEST_F(FilledDiscovery, MissingIdLeavesTheListAsItWas) {
    // The platform would fail if it were asked, and empty the list.
    platform_.SetListFails(true);
    for (const auto& [vid, pid] :
         std::vector<std::pair<std::string, std::string>>{{"", kPid}, {kVid, ""}, {"", ""}}) {
        SCOPED_TRACE("vid \"" + vid + "\" pid \"" + pid + "\"");
        host_.SetVidPid(vid, pid);
        // The codes are the same as for a failed discovery, so they do not tell a caller whether
        // the list was kept.
        EXPECT_EQ(host_.EnumerateDevices(), -1);
        EXPECT_EQ(host_.FindPrinters(), 0);
        EXPECT_EQ(Listed(host_), (Paths{Lp(0), Lp(1)}));
    }
}

TEST_F(FilledDiscovery, PlatformFailureEmptiesTheList) {
    platform_.SetListFails(true);
    EXPECT_EQ(host_.EnumerateDevices(), -1);
    EXPECT_EQ(host_.GetDeviceCount(), 0);
    // Index 0 is past the end of an empty list and gives an empty string.
    EXPECT_EQ(host_.GetDevicePathAt(0), "");
    EXPECT_EQ(host_.FindPrinters(), 0);
}

TEST_F(FilledDiscovery, NoMatchingDeviceEmptiesTheList) {
    host_.SetVidPid(kVid, "0002");
    EXPECT_EQ(host_.EnumerateDevices(), -1);
    EXPECT_EQ(host_.GetDeviceCount(), 0);
    EXPECT_EQ(host_.GetDevicePathAt(0), "");
}

TEST_F(FilledDiscovery, EachDiscoveryRebuildsTheList) {
    EXPECT_EQ(host_.FindPrinters(), 1);
    EXPECT_EQ(Listed(host_), (Paths{Lp(0), Lp(1)})) << "not appended to the old list";

    // With the first node gone the other moves to index 0, so an index does not identify a printer
    // across discoveries.
    platform_.Unplug(Lp(0));
    EXPECT_EQ(host_.FindPrinters(), 1);
    EXPECT_EQ(Listed(host_), (Paths{Lp(1)}));

    platform_.Unplug(Lp(1));
    EXPECT_EQ(host_.FindPrinters(), 0);
    EXPECT_EQ(host_.GetDeviceCount(), 0);

    platform_.Replug(Lp(0));
    platform_.Replug(Lp(1));
    EXPECT_EQ(host_.FindPrinters(), 1);
    EXPECT_EQ(Listed(host_), (Paths{Lp(0), Lp(1)}));
}

}  // namespace
