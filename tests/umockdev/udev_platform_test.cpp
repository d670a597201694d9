#include <gtest/gtest.h>
#include <umockdev.h>

#include <string>
#include <vector>

#include <chrono>
#include <memory>
#include <thread>

#include "com_printer.h"
#include "pty_printer_server.h"
#include "simulated_printer.h"
#include "udev_platform.h"
#include "umockdev_testbed.h"

namespace {

// The testbed these tests see through the preload they run under.
class MockedTestbed : public Testbed {
public:
    MockedTestbed() {
        EXPECT_TRUE(umockdev_in_mock_environment())
            << "not under umockdev's preload (run through umockdev-wrapper)";
    }
    ~MockedTestbed() { EXPECT_EQ(lastError(), ""); }
};

TEST(UdevPlatform, ListsUsbDevicesWithWindowsStyleIdsAndTheirPrinterNodes) {
    MockedTestbed testbed;
    testbed.AddPlainDevice(1, "046d", "c52b");
    testbed.AddPrinter(2, "1209", "0001", 0, "01a0");

    UdevPlatform platform;
    std::vector<PresentUsbDevice> devices;
    ASSERT_EQ(platform.ListPresentDevices(devices), 0);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].hardwareIds, (std::vector<std::string>{"USB\\VID_046D&PID_C52B&REV_0200",
                                                                "USB\\VID_046D&PID_C52B"}));
    EXPECT_TRUE(devices[0].interfacePaths.empty());
    EXPECT_EQ(devices[1].hardwareIds.front(), "USB\\VID_1209&PID_0001&REV_01A0");
    EXPECT_EQ(devices[1].interfacePaths, std::vector<std::string>{"/dev/usb/lp0"});
}

TEST(UdevPlatform, FindsOnlyTheModelsPrintersAndForgetsUnpluggedOnes) {
    MockedTestbed testbed;
    const auto first = testbed.AddPrinter(1, "1209", "0001", 0);
    testbed.AddPrinter(2, "1209", "0002", 1);   // the other model
    testbed.AddPlainDevice(3, "1209", "0001");  // no usblp interface bound
    testbed.AddPrinter(4, "1209", "0001", 2);

    UdevPlatform platform;
    CComPrinter printer(platform);
    printer.SetVidPid("1209", "0001");
    ASSERT_EQ(printer.FindPrinters(), 1);
    ASSERT_EQ(printer.GetDeviceCount(), 2);
    EXPECT_EQ(printer.GetDevicePathAt(0), "/dev/usb/lp0");
    EXPECT_EQ(printer.GetDevicePathAt(1), "/dev/usb/lp2");

    testbed.Unplug(first);
    ASSERT_EQ(printer.FindPrinters(), 1);
    ASSERT_EQ(printer.GetDeviceCount(), 1);
    EXPECT_EQ(printer.GetDevicePathAt(0), "/dev/usb/lp2");
}

TEST(UdevPlatform, NoPrinterOfTheModelFindsNothing) {
    MockedTestbed testbed;
    testbed.AddPlainDevice(1, "1209", "0001");
    UdevPlatform platform;
    CComPrinter printer(platform);
    printer.SetVidPid("1209", "0001");
    EXPECT_EQ(printer.FindPrinters(), 0);
    EXPECT_EQ(printer.GetDeviceCount(), 0);
    EXPECT_EQ(printer.GetDevicePathAt(0), "");
}

// One model printer on its node's pty, answered by the simulated printer,
// and the program's own discovery having found it.
class UdevPlatformExchange : public testing::Test {
protected:
    UdevPlatformExchange()
        : simulated(std::make_shared<SimulatedPrinter>()),
          node(testbed.AddPrinter(1, "1209", "0001", 0)),
          server(testbed.MasterFd(node.node), simulated),
          printer(platform) {
        simulated->SetSerialNumber("A1B2C3");
        simulated->SetStatus("00000");
        simulated->SetUsbISerial(true);
        printer.SetVidPid("1209", "0001");
    }
    void SetUp() override {
        ASSERT_EQ(server.Start(), 0);
        ASSERT_EQ(printer.FindPrinters(), 1);
    }

    MockedTestbed testbed;
    std::shared_ptr<SimulatedPrinter> simulated;
    Testbed::Printer node;
    PtyPrinterServer server;
    UdevPlatform platform;
    CComPrinter printer;
};

TEST_F(UdevPlatformExchange, QueriesAndWritesThroughTheRealNode) {
    std::string serial;
    EXPECT_EQ(printer.GetInfo(serial, CComPrinter::kInfoSerialNumber, 0), 1);
    EXPECT_EQ(serial, "A1B2C3");
    std::string setting;
    EXPECT_EQ(printer.GetUsbISerial(setting, 0), 1);
    EXPECT_EQ(setting, "01");
    EXPECT_EQ(printer.SetUsbISerial(0, 0), 1);
    // The frame and block are in the pty; give the server a moment to take them.
    for (int i = 0; i < 200 && simulated->Log().size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.Stop();

    const auto log = simulated->Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].command, "MNT_WT");
    EXPECT_EQ(log[2].argument, "USB_ISERI_SET");
    ASSERT_GE(log[2].data.size(), 3u);
    EXPECT_EQ(std::string(log[2].data.begin(), log[2].data.begin() + 3), "00\r");
    EXPECT_EQ(simulated->PendingUsbISerial(), false);
}

TEST_F(UdevPlatformExchange, UnpluggedPrinterFailsItsCommandsAndIsNotFoundAgain) {
    server.Stop();
    testbed.Unplug(node);
    std::string status = "kept";
    EXPECT_EQ(printer.GetStatus(status, 0), 0);
    EXPECT_EQ(status, "kept");
    EXPECT_EQ(printer.SetUsbISerial(1, 0), 0);
    EXPECT_EQ(printer.FindPrinters(), 0);
}

TEST_F(UdevPlatformExchange, PrinterThatNeverAnswersFailsTheQuery) {
    simulated->InjectFault("STATUS", "", SimulatedPrinter::Fault::NoAnswer());
    std::string status = "kept";
    EXPECT_EQ(printer.GetStatus(status, 0), 0);
    EXPECT_EQ(status, "kept");
    // The printer is not stuck: the next command goes through.
    std::string serial;
    EXPECT_EQ(printer.GetInfo(serial, CComPrinter::kInfoSerialNumber, 0), 1);
    EXPECT_EQ(serial, "A1B2C3");
}

}  // namespace
