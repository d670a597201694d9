#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_printer.h"
#include "testbed.h"
#include "udev_platform.h"

namespace {

TEST(UdevPlatform, ListsUsbDevicesWithWindowsStyleIdsAndTheirPrinterNodes) {
    Testbed testbed;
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
    Testbed testbed;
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

    testbed.Unplug(first.deviceSysPath);
    ASSERT_EQ(printer.FindPrinters(), 1);
    ASSERT_EQ(printer.GetDeviceCount(), 1);
    EXPECT_EQ(printer.GetDevicePathAt(0), "/dev/usb/lp2");
}

TEST(UdevPlatform, NoPrinterOfTheModelFindsNothing) {
    Testbed testbed;
    testbed.AddPlainDevice(1, "1209", "0001");
    UdevPlatform platform;
    CComPrinter printer(platform);
    printer.SetVidPid("1209", "0001");
    EXPECT_EQ(printer.FindPrinters(), 0);
    EXPECT_EQ(printer.GetDeviceCount(), 0);
    EXPECT_EQ(printer.GetDevicePathAt(0), "");
}

}  // namespace
