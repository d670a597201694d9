#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libusb_transport.h"
#include "mocked_testbed.h"
#include "model_profiles.h"
#include "printer_commands.h"
#include "printer_discovery.h"
#include "printer_session.h"
#include "pty_printer_server.h"
#include "simulated_printer.h"
#include "test_printers.h"
#include "udev_platform.h"
#include "usbfs_printer_server.h"
#include "usblp_transport.h"

namespace iserial {
namespace {

using Paths = std::vector<std::string>;

TEST(UdevPlatform, ListsUsbDevicesWithTheirIdsPortsAndPrinterNodes) {
    MockedTestbed testbed;
    testbed.addPlainDevice(1, "046d", "c52b");
    testbed.addPrinter(2, "1209", "0001", 0, "01a0");

    UdevPlatform platform;
    const Result<std::vector<UsbDevice>> devices = platform.listDevices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    const UsbDevice& plain = (*devices)[0];
    EXPECT_TRUE(plain.idsKnown);
    EXPECT_EQ(plain.vendorId, 0x046D);
    EXPECT_EQ(plain.productId, 0xC52B);
    EXPECT_EQ(plain.port, "1-1");
    EXPECT_TRUE(plain.printerPaths.empty());
    const UsbDevice& printer = (*devices)[1];
    EXPECT_EQ(printer.vendorId, 0x1209);
    EXPECT_EQ(printer.productId, 0x0001);
    EXPECT_EQ(printer.port, "1-2");
    EXPECT_EQ(printer.attachment, "1:2");
    EXPECT_EQ(printer.printerPaths, Paths{"/dev/usb/lp0"});
}

TEST(UdevPlatform, FindsOnlyTheModelsPrintersAndForgetsUnpluggedOnes) {
    MockedTestbed testbed;
    const auto first = testbed.addPrinter(1, "1209", "0001", 0);
    testbed.addPrinter(2, "1209", "0002", 1);   // the other model
    testbed.addPlainDevice(3, "1209", "0001");  // no usblp interface bound
    testbed.addPrinter(4, "1209", "0001", 2);

    UdevPlatform platform;
    Discovery found = discoverPrinters(platform, 0x1209, 0x0001);
    EXPECT_EQ(found.printerPaths, (Paths{"/dev/usb/lp0", "/dev/usb/lp2"}));
    EXPECT_EQ(found.devicesWithoutPrinterPath, 1u);

    testbed.unplug(first);
    found = discoverPrinters(platform, 0x1209, 0x0001);
    EXPECT_EQ(found.printerPaths, Paths{"/dev/usb/lp2"});
}

// One model printer on its node's pty, answered by the simulated printer,
// and the program's own discovery having found it.
class UdevPlatformExchange : public testing::Test {
protected:
    UdevPlatformExchange()
        : simulated(std::make_shared<SimulatedPrinter>()),
          node(testbed.addPrinter(1, "1209", "0001", 0)),
          server(testbed.masterFd(node.node), simulated) {
        simulated->setSerialNumber("A1B2C3");
        simulated->setStatus("00000");
        simulated->setUsbSerialEnabled(true);
    }
    void SetUp() override {
        ASSERT_EQ(server.start(), 0);
        const Discovery found = discoverPrinters(platform, 0x1209, 0x0001);
        ASSERT_EQ(found.printerPaths, Paths{node.node});
        channel = platform.makeChannel(node.node);
    }

    MockedTestbed testbed;
    std::shared_ptr<SimulatedPrinter> simulated;
    Testbed::Printer node;
    PtyPrinterServer server;
    UdevPlatform platform;
    std::unique_ptr<DeviceChannel> channel;
};

TEST_F(UdevPlatformExchange, QueriesAndWritesThroughTheRealNode) {
    EXPECT_EQ(askPrinter(*channel, PrinterQuery::kSerialNumber).value(), "A1B2C3");
    EXPECT_EQ(askPrinter(*channel, PrinterQuery::kUsbSerialSetting).value(), "01");
    EXPECT_TRUE(writeUsbSerialSetting(*channel, false));
    // The frame and block are in the pty; give the server a moment to take them.
    for (int i = 0; i < 200 && simulated->log().size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.stop();

    const auto log = simulated->log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].command, "MNT_WT");
    EXPECT_EQ(log[2].argument, "USB_ISERI_SET");
    ASSERT_GE(log[2].data.size(), 3u);
    EXPECT_EQ(std::string(log[2].data.begin(), log[2].data.begin() + 3), "00\r");
    EXPECT_EQ(simulated->pendingUsbSerialEnabled(), false);
}

TEST_F(UdevPlatformExchange, UnpluggedPrinterIsGoneAndNotFoundAgain) {
    server.stop();
    testbed.unplug(node);
    const Result<std::string> status = askPrinter(*channel, PrinterQuery::kStatus);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), DeviceError::kGone);
    EXPECT_FALSE(writeUsbSerialSetting(*channel, true));
    EXPECT_TRUE(discoverPrinters(platform, 0x1209, 0x0001).printerPaths.empty());
}

TEST_F(UdevPlatformExchange, PrinterThatNeverAnswersTimesOutAndTheNextQueryWorks) {
    simulated->injectFault("STATUS", "", SimulatedPrinter::Fault::noAnswer(1));
    const Result<std::string> status = askPrinter(*channel, PrinterQuery::kStatus);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), DeviceError::kTimeout);
    EXPECT_EQ(askPrinter(*channel, PrinterQuery::kSerialNumber).value(), "A1B2C3");
}

// The two ways to a printer: its usblp node, whose pty keeps what nobody
// read, or libusb on its USB device node, where a reply nobody fetched
// stays in the printer.
enum class PrinterPath { kUsblpNode, kLibusb };

// One Ready printer, SN-REAL, on the path the parameter names.
class UdevPlatformSession : public testing::TestWithParam<PrinterPath> {
protected:
    void SetUp() override {
        if (GetParam() == PrinterPath::kUsblpNode) {
            const Testbed::Printer node = testbed.addPrinter(1, "1209", "0001", 0);
            ptyServer = std::make_unique<PtyPrinterServer>(testbed.masterFd(node.node), printer);
            ASSERT_EQ(ptyServer->start(), 0);
        } else {
            const Testbed::UsbfsPrinter device = testbed.addUsbfsPrinter(1, "1209", "0001");
            usbfsServer = std::make_unique<UsbfsPrinterServer>(testbed, device, printer);
            ASSERT_TRUE(usbfsServer->attached());
        }
    }
    void TearDown() override {
        if (ptyServer) ptyServer->stop();
    }

    static ModelProfile testProfile() {
        ModelProfile profile = profiles::qmVt840();
        profile.vendorId = 0x1209;
        profile.productId = 0x0001;
        return profile;
    }

    static constexpr int kTimeoutMs = 300;
    // The fake USB printer answers from umockdev's thread, which a loaded
    // machine may keep from answering within the bus's few milliseconds.
    static constexpr unsigned int kPatientDiscardMs = 100;

    MockedTestbed testbed;
    std::shared_ptr<SimulatedPrinter> printer = test_printers::readyPrinter("SN-REAL");
    std::unique_ptr<PtyPrinterServer> ptyServer;
    std::unique_ptr<UsbfsPrinterServer> usbfsServer;
    UdevPlatform platform{std::make_shared<UsblpTransport>(),
                          std::make_shared<LibusbTransport>(kPatientDiscardMs), kTimeoutMs};
    const ModelProfile profile = testProfile();
};

// A reply longer than the host reads, or one that comes after the host gave
// up, never passes for a later question's answer.
TEST_P(UdevPlatformSession, LeftoverAndLateRepliesNeverBecomeAnotherAnswer) {
    PrinterSession session(profile, platform);

    // An overlong status reply: its tail is still in the pty when the next
    // question goes out.
    std::string overlong = "\x1BR000006" + std::string("00000\r") + std::string(40, 'X');
    printer->injectFault("STATUS", "",
                         SimulatedPrinter::Fault::raw({overlong.begin(), overlong.end()}, 1));
    session.scan();
    ASSERT_EQ(session.rows().size(), 1u);
    EXPECT_EQ(session.rows()[0].serialNumber, "SN-REAL");
    EXPECT_EQ(session.rows()[0].status, RowStatus::kReady);

    // A status that comes after the limit: the printer is asked nothing
    // more in that pass, so the late reply cannot pass for its serial
    // number; by the next pass it has come and is dropped.
    PrinterSession fresh(profile, platform);
    printer->injectFault("STATUS", "", SimulatedPrinter::Fault::slowReply(kTimeoutMs + 200, 1));
    fresh.scan();
    EXPECT_TRUE(fresh.rows().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs + 400));
    fresh.scan();
    ASSERT_EQ(fresh.rows().size(), 1u);
    EXPECT_EQ(fresh.rows()[0].serialNumber, "SN-REAL");
    EXPECT_EQ(fresh.rows()[0].status, RowStatus::kReady);
}

// Every answer of a row comes from one printer, not from a printer put in
// its place between two questions.
TEST_P(UdevPlatformSession, RowsAndWritesTakeAnswersOfOnePrinterOnly) {
    // Another printer, disabled, takes the node between the serial number
    // and the later questions: no row.
    auto seen = std::make_shared<int>(0);
    printer->setCommandObserver([raw = printer.get(), seen](const CommandRecord& r) {
        if (r.command == "INFO" && r.argument == "SERIAL_NUMBER" && ++*seen == 1) {
            raw->setSerialNumber("SN-OTHER");
            raw->setUsbSerialEnabled(false);
        }
    });
    PrinterSession swapped(profile, platform);
    swapped.scan();
    EXPECT_TRUE(swapped.rows().empty());
    printer->setCommandObserver({});
}

// A printer that sends every reply twice, the copy a little after the
// reply, so that copies meet later questions. Its answers cannot be told
// apart from the answers to other questions: it gets no row (and a word on
// why) and no write (its row says the identity check failed), however the
// replies fall.
TEST_P(UdevPlatformSession, RepliesSentTwiceNeverPassForAnotherQuestionsAnswer) {
    const auto saysWhy = [](const std::vector<DeviceProblem>& problems) {
        return problems.size() == 1 && (problems[0].error == DeviceError::kNotOnePrinter ||
                                        problems[0].error == DeviceError::kBadReply);
    };
    struct Timing {
        int latencyMs;
        int repeatMs;
    };
    for (const Timing timing : {Timing{30, 20}, Timing{5, 40}, Timing{0, 10}}) {
        SCOPED_TRACE("latency " + std::to_string(timing.latencyMs) + " ms, copy after " +
                     std::to_string(timing.repeatMs) + " ms");
        printer->setRepeatRepliesAfterMs(0);
        printer->setReplyLatencyMs(timing.latencyMs);
        PrinterSession session(profile, platform);
        session.scan();
        ASSERT_EQ(session.rows().size(), 1u);

        printer->setRepeatRepliesAfterMs(timing.repeatMs);
        session.switchSetting(session.rows()[0].id);
        EXPECT_EQ(session.rows()[0].status, RowStatus::kConnectionFailed);
        EXPECT_EQ(test_printers::writtenSettings(*printer, test_printers::Blocks::kWithDigits),
                  std::vector<std::string>{});

        // Copies left by one pass are still on their way into the next.
        PrinterSession fresh(profile, platform);
        for (int pass = 0; pass < 3; ++pass) {
            fresh.scan();
            EXPECT_TRUE(fresh.rows().empty()) << fresh.rows()[0].serialNumber;
            EXPECT_TRUE(saysWhy(fresh.problems()));
        }
    }
    printer->setRepeatRepliesAfterMs(0);
}

INSTANTIATE_TEST_SUITE_P(Paths, UdevPlatformSession,
                         testing::Values(PrinterPath::kUsblpNode, PrinterPath::kLibusb),
                         [](const testing::TestParamInfo<PrinterPath>& path) {
                             return path.param == PrinterPath::kUsblpNode ? "UsblpNode" : "Libusb";
                         });

}  // namespace
}  // namespace iserial
