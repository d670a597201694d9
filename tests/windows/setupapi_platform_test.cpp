/*
 * Runs the SetupAPI platform against devices registered in Wine's registry, some of them answered
 * by a SimulatedPrinter behind a pipe. The listing tests register a table of devices, list them
 * once and look each one up by its interface path; the exchange tests go on from discovery to a
 * channel and query the printer through it. The fixture holds the registered devices and the
 * platform that must find them, and skips its tests outside Wine.
 */
#include "setupapi_platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hardware_id.h"
#include "printer_commands.h"
#include "printer_discovery.h"
#include "simulated_printer.h"
#include "wine_printer_devices.h"

// The Windows platform as the programs use it, against made-up printers in
// Wine's device registry whose interface paths lead to simulated printers on
// named pipes.

namespace iserial {
namespace {

using Paths = std::vector<std::string>;
using Fault = SimulatedPrinter::Fault;

// The more specific ID, with the revision, comes first in a device's list; the listing takes
// vendor and product from the first entry.
const std::wstring kModelId = L"USB\\VID_1209&PID_0001&REV_0100";
const std::wstring kModelCompatibleId = L"USB\\VID_1209&PID_0001";

// Takes a copy to sort, so that comparisons do not depend on the order in which devices are
// listed.
Paths sorted(Paths paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

class SetupApiPlatformTest : public testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so nothing is registered outside Wine.
    void SetUp() override {
        if (!WinePrinterDevices::underWine()) {
            GTEST_SKIP() << "registers made-up devices, which only Wine's registry may get";
        }
    }

    // A model printer, plugged in, answering through a pipe.
    std::string addServedPrinter(const std::shared_ptr<SimulatedPrinter>& printer) {
        const std::string path = devices_.serve({kModelId, kModelCompatibleId}, printer);
        // Records the failure but lets the test go on: a fatal assertion cannot be used in a
        // function that returns a value.
        EXPECT_FALSE(path.empty());
        return path;
    }

    WinePrinterDevices devices_;
    SetupApiPlatform platform_;
};

TEST_F(SetupApiPlatformTest, ListsPresentPrinterInterfacesByTheirDevicesFirstHardwareId) {
    struct Case {
        const char* name;
        std::vector<std::wstring> hardwareIds;
        bool plugged;
        // Nothing: the device has no IDs we can read.
        std::optional<UsbIds> ids;
        // Filled in once the device is registered; the default lets the table leave it out.
        std::string path = {};
    };
    // The cases vary the first ID. A suffix such as &MI_01 or lower-case letters must not change
    // the numbers read from it, while a first ID of another device or bus must not be made up for
    // by a second one that names the model.
    std::vector<Case> cases = {
        {"the model", {kModelId, kModelCompatibleId}, true, UsbIds{0x1209, 0x0001}},
        {"one interface of a composite device",
         {L"USB\\VID_1209&PID_0001&REV_0100&MI_01", kModelCompatibleId},
         true,
         UsbIds{0x1209, 0x0001}},
        {"the other model, in lower case",
         {L"usb\\vid_1209&pid_0002&rev_0100"},
         true,
         UsbIds{0x1209, 0x0002}},
        {"another device that names the model only in its second ID",
         {L"USB\\VID_046D&PID_C52B&REV_1201", kModelCompatibleId},
         true,
         UsbIds{0x046D, 0xC52B}},
        {"an ID of another bus",
         {L"USBPRINT\\MAKERMODEL1209", kModelCompatibleId},
         true,
         std::nullopt},
        {"no hardware ID", {}, true, std::nullopt},
        {"the model, unplugged", {kModelId, kModelCompatibleId}, false, UsbIds{0x1209, 0x0001}},
    };
    // All devices are registered before the one listing, which therefore has to keep them apart.
    for (Case& c : cases) {
        c.path = devices_.add(c.hardwareIds, c.plugged);
        ASSERT_FALSE(c.path.empty()) << c.name;
    }

    const Result<std::vector<UsbDevice>> devices = platform_.listDevices();
    ASSERT_TRUE(devices);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Matches a device whose sole printer path is this one, so a path grouped with another
        // device's would not be found.
        const auto listed = std::find_if(devices->begin(), devices->end(), [&](const UsbDevice& d) {
            return d.printerPaths == Paths{c.path};
        });
        if (!c.plugged) {
            // Searches the paths of all devices, since an unplugged path must not turn up beside
            // another one either.
            for (const UsbDevice& device : *devices) {
                EXPECT_EQ(
                    std::count(device.printerPaths.begin(), device.printerPaths.end(), c.path), 0);
            }
            continue;
        }
        ASSERT_NE(listed, devices->end());
        EXPECT_EQ(listed->displayName, devices_.location(c.path));
        // A device without readable IDs must still be listed, marked as unknown; its numbers are
        // then not compared.
        ASSERT_EQ(listed->idsKnown, c.ids.has_value());
        if (!c.ids) continue;
        EXPECT_EQ(listed->vendorId, c.ids->vendorId);
        EXPECT_EQ(listed->productId, c.ids->productId);
    }

    const Discovery found = discoverPrinters(platform_, 0x1209, 0x0001, kNoDiscoveryLimits);
    EXPECT_TRUE(found.listed);
    // Just the first two cases are left: the third has product 0x0002, the fourth vendor 0x046D,
    // the next two have no readable IDs and the last is unplugged.
    EXPECT_EQ(sorted(found.printerPaths), sorted({cases[0].path, cases[1].path}));
}

// A device is shown by where it is plugged in, as Device Manager shows it;
// a device that says nothing usable there, or what another one says, by its
// instance ID.
TEST_F(SetupApiPlatformTest, NamesEachDeviceByItsLocationElseItsInstanceId) {
    struct Case {
        const char* name;
        // Nothing: the location made up for the device stays.
        std::optional<std::string> location;
        bool byLocation;
        std::string path = {};
    };
    // The last three cases depend on one another: each loses its location because another device
    // has it too, and the third of them shows that the comparison ignores case.
    std::vector<Case> cases = {
        {"a location", std::nullopt, true},
        {"none", "", false},
        {"blanks only", "   ", false},
        {"a line break", "Port_#0001\nHub_#0001", false},
        {"one location of two devices", "Port_#0007.Hub_#0007", false},
        {"the other device of that location", "Port_#0007.Hub_#0007", false},
        {"that location in another case", "PORT_#0007.HUB_#0007", false},
    };
    for (Case& c : cases) {
        c.path = devices_.add({kModelId, kModelCompatibleId});
        ASSERT_FALSE(c.path.empty()) << c.name;
        // No value keeps the made-up location, whereas an empty string replaces it with an empty
        // one.
        if (c.location) {
            ASSERT_TRUE(devices_.setLocation(c.path, *c.location)) << c.name;
        }
    }

    const Result<std::vector<UsbDevice>> devices = platform_.listDevices();
    ASSERT_TRUE(devices);
    // Works on the listing already made, so both name checks below look at the same devices.
    const Discovery found = discoverPrinters(*devices, 0x1209, 0x0001, kNoDiscoveryLimits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected =
            c.byLocation ? devices_.location(c.path) : devices_.instanceId(c.path);
        // Without this, an empty name on both sides would pass as equal.
        ASSERT_FALSE(expected.empty());
        const auto listed = std::find_if(devices->begin(), devices->end(), [&](const UsbDevice& d) {
            return d.printerPaths == Paths{c.path};
        });
        ASSERT_NE(listed, devices->end());
        EXPECT_EQ(listed->displayName, expected);
        EXPECT_EQ(found.displayName(c.path), expected);
    }
}

// Follows the whole path from discovery to a channel: three queries, then a write that turns the
// USB serial setting off.
TEST_F(SetupApiPlatformTest, AsksAndWritesThePrinterBehindTheDiscoveredPath) {
    auto printer = std::make_shared<SimulatedPrinter>();
    printer->setSerialNumber("A1B2C3");
    printer->setStatus("00000");
    const std::string path = addServedPrinter(printer);

    const Discovery found = discoverPrinters(platform_, 0x1209, 0x0001);
    ASSERT_EQ(found.printerPaths, Paths{path});
    const std::unique_ptr<DeviceChannel> channel = platform_.makeChannel(path);
    EXPECT_EQ(askPrinter(*channel, PrinterQuery::kSerialNumber).value(), "A1B2C3");
    EXPECT_EQ(askPrinter(*channel, PrinterQuery::kStatus).value(), "00000");
    EXPECT_EQ(askPrinter(*channel, PrinterQuery::kUsbSerialSetting).value(), "01");
    EXPECT_TRUE(writeUsbSerialSetting(*channel, false));
    // The block is in the pipe when the write returns; the server takes it
    // a moment later.
    for (int i = 0; i < 200 && !printer->pendingUsbSerialEnabled(); ++i) {
        // Waits at most 200 times 10 ms, two seconds in all, for the server to take the block.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(printer->pendingUsbSerialEnabled(), false);
    // Three queries and one write.
    EXPECT_EQ(printer->log().size(), 4u);
}

// Each case breaks the first query in its own way, then asks again on the same channel and lists
// again. The error, the second answer and the listing together tell a slow printer from one that
// is gone.
TEST_F(SetupApiPlatformTest, PrinterThatFailsTheExchangeSaysWhy) {
    struct Case {
        const char* name;
        // Readies the printer and its path.
        std::function<void(SimulatedPrinter&, const std::string& path)> arrange;
        DeviceError error;
        // Whether the printer answers the next query.
        bool answersAfterwards;
        // Whether discovery still finds the path. A printer that drops out in mid-exchange stays
        // registered, so it is still listed although it no longer answers.
        bool listedAfterwards;
    };
    // The first fault covers one query, so the second is answered; after the other two, the same
    // channel cannot reach the printer again.
    const std::vector<Case> cases = {
        {"a printer that never answers",
         [](SimulatedPrinter& printer, const std::string&) {
             printer.injectFault("INFO", "SERIAL_NUMBER", Fault::noAnswer(1));
         },
         DeviceError::kTimeout, true, true},
        {"a printer unplugged while the host waits for its reply",
         [](SimulatedPrinter& printer, const std::string&) {
             printer.injectFault("INFO", "SERIAL_NUMBER",
                                 Fault::unplug(SimulatedPrinter::Transfer::kHeaderRead));
         },
         DeviceError::kGone, false, true},
        {"a path that leads nowhere",
         [this](SimulatedPrinter&, const std::string& path) { devices_.unplug(path); },
         DeviceError::kGone, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto printer = std::make_shared<SimulatedPrinter>();
        printer->setSerialNumber("A1B2C3");
        const std::string path = addServedPrinter(printer);
        // Runs once the path is registered, because the last case unplugs that path, and before
        // the channel is made.
        c.arrange(*printer, path);
        const std::unique_ptr<DeviceChannel> channel = platform_.makeChannel(path);
        // Keeps the case without an answer short; the second query runs under the same limit.
        channel->setTransferTimeoutMs(300);

        const Result<std::string> serial = askPrinter(*channel, PrinterQuery::kSerialNumber);
        ASSERT_FALSE(serial);
        EXPECT_EQ(serial.error(), c.error);
        const Result<std::string> next = askPrinter(*channel, PrinterQuery::kSerialNumber);
        EXPECT_EQ(next.ok(), c.answersAfterwards);
        if (next) {
            EXPECT_EQ(*next, "A1B2C3");
        }
        const Paths listed = discoverPrinters(platform_, 0x1209, 0x0001).printerPaths;
        EXPECT_EQ(std::count(listed.begin(), listed.end(), path), c.listedAfterwards ? 1 : 0);
        // Clears the device away before the next case registers its own.
        devices_.unplug(path);
    }
}

}  // namespace
}  // namespace iserial
