#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "counting_transport.h"
#include "libusb_transport.h"
#include "mocked_testbed.h"
#include "printer_commands.h"
#include "printer_discovery.h"
#include "simulated_printer.h"
#include "udev_platform.h"
#include "usbfs_printer_server.h"

namespace iserial {
namespace {

using Clock = std::chrono::steady_clock;
using Paths = std::vector<std::string>;

// A printer of the model that no kernel driver serves, played behind its
// usbfs node, and a channel to it from the real platform.
class LibusbPrinter : public testing::Test {
public:
    LibusbPrinter()
        : simulated(std::make_shared<SimulatedPrinter>()),
          device(testbed.addUsbfsPrinter(2, "1209", "0001")),
          server(testbed, device, simulated),
          path(LibusbTransport::pathOfPort(device.port)) {
        simulated->setSerialNumber("A1B2C3");
        simulated->setStatus("00000");
        simulated->setUsbSerialEnabled(true);
    }
    void SetUp() override {
        ASSERT_TRUE(server.attached());
        channel = platform.makeChannel(path);
    }

    MockedTestbed testbed;
    std::shared_ptr<SimulatedPrinter> simulated;
    Testbed::UsbfsPrinter device;
    UsbfsPrinterServer server;
    std::string path;
    UdevPlatform platform;
    std::unique_ptr<DeviceChannel> channel;
};

TEST_F(LibusbPrinter, IsListedByItsPortBesideThePrintersWithUsblpNodes) {
    testbed.addPrinter(1, "1209", "0001", 0);
    testbed.addPlainDevice(3, "1209", "0001");

    const Result<std::vector<UsbDevice>> devices = platform.listDevices();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 3u);
    EXPECT_EQ((*devices)[0].printerPaths, Paths{"/dev/usb/lp0"});
    EXPECT_EQ((*devices)[1].port, "1-2");
    EXPECT_EQ((*devices)[1].printerPaths, Paths{"usb:1-2"});
    EXPECT_TRUE((*devices)[2].printerPaths.empty());

    const Discovery found = discoverPrinters(platform, 0x1209, 0x0001);
    EXPECT_EQ(found.printerPaths, (Paths{"/dev/usb/lp0", "usb:1-2"}));
    EXPECT_EQ(found.devicesWithoutPrinterPath, 1u);
}

TEST_F(LibusbPrinter, QueriesAndWritesWithOneClaimPerExchange) {
    EXPECT_EQ(askPrinter(*channel, PrinterQuery::kSerialNumber).value(), "A1B2C3");
    EXPECT_EQ(askPrinter(*channel, PrinterQuery::kUsbSerialSetting).value(), "01");
    EXPECT_TRUE(writeUsbSerialSetting(*channel, false));

    const auto log = simulated->log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].command, "INFO");
    EXPECT_EQ(log[0].argument, "SERIAL_NUMBER");
    EXPECT_EQ(log[2].command, "MNT_WT");
    EXPECT_EQ(log[2].argument, "USB_ISERI_SET");
    ASSERT_EQ(log[2].data.size(), 32u);
    EXPECT_EQ(std::string(log[2].data.begin(), log[2].data.begin() + 3), "00\r");
    EXPECT_EQ(simulated->pendingUsbSerialEnabled(), false);

    const UsbfsPrinterServer::Counts counts = server.counts();
    EXPECT_EQ(counts.claims, 3);
    EXPECT_EQ(counts.releases, 3);
    EXPECT_FALSE(server.claimed());
}

TEST_F(LibusbPrinter, ExchangeClaimsOnceAndReleasesAtItsEnd) {
    auto transport = std::make_shared<CountingTransport>(std::make_shared<LibusbTransport>());
    DeviceChannel counted(path, transport);
    std::array<unsigned char, 32> frame{};
    {
        const Exchange exchange(counted);
        ASSERT_TRUE(exchange.opened());
        EXPECT_TRUE(counted.write(frame.data(), frame.size()));
        EXPECT_TRUE(counted.write(frame.data(), frame.size()));
        EXPECT_TRUE(server.claimed());
        EXPECT_EQ(server.counts().claims, 1);
        EXPECT_EQ(server.counts().releases, 0);
    }
    EXPECT_FALSE(server.claimed());
    EXPECT_EQ(server.counts().releases, 1);
    EXPECT_EQ(server.counts().outTransfers, 2);

    // Outside an exchange each transfer stands alone again.
    EXPECT_TRUE(counted.write(frame.data(), frame.size()));
    EXPECT_EQ(server.counts().claims, 2);
    EXPECT_EQ(server.counts().releases, 2);
    EXPECT_EQ(transport->counts(path).opens, 2);
    EXPECT_EQ(transport->counts(path).closes, 2);
}

// A reply the host gave up on may still wait in the printer: the next
// exchange must not take it for its own. The fake printer answers from
// umockdev's thread, which a loaded machine may keep from answering within
// the bus's few milliseconds; the test gives it longer.
TEST_F(LibusbPrinter, ExchangeDropsWhatThePrinterStillHeldFromEarlier) {
    const std::string late = "\x1BR000007ZZZZZZ\r";
    server.queueEarlyOutput({late.begin(), late.end()});
    DeviceChannel patient(path, std::make_shared<LibusbTransport>(200));
    EXPECT_EQ(askPrinter(patient, PrinterQuery::kSerialNumber).value(), "A1B2C3");
}

// A bulk IN transfer that a zero-length packet ends brings nothing, and
// more follows it: neither the stale reply behind it nor the reply to come
// may be missed for it.
TEST_F(LibusbPrinter, ZeroLengthPacketIsNoEndOfWhatThePrinterSends) {
    const std::string late = "\x1BR000007ZZZZZZ\r";
    server.queueZeroLengthPacket();
    server.queueEarlyOutput({late.begin(), late.end()});
    DeviceChannel patient(path, std::make_shared<LibusbTransport>(200));
    EXPECT_EQ(askPrinter(patient, PrinterQuery::kSerialNumber).value(), "A1B2C3");

    // Opened first, so that the packet meets the reply's reads.
    const Exchange exchange(patient);
    ASSERT_TRUE(exchange.opened());
    server.queueZeroLengthPacket();
    EXPECT_EQ(askPrinter(patient, PrinterQuery::kStatus).value(), "00000");
}

TEST_F(LibusbPrinter, PrinterThatNeverAnswersTimesOutWithinTheLimitAndTheNextQueryWorks) {
    channel->setTransferTimeoutMs(300);
    simulated->injectFault("STATUS", "", SimulatedPrinter::Fault::noAnswer(1));
    const auto start = Clock::now();
    const Result<std::string> status = askPrinter(*channel, PrinterQuery::kStatus);
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), DeviceError::kTimeout);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_GE(server.counts().discarded, 1);

    EXPECT_EQ(askPrinter(*channel, PrinterQuery::kSerialNumber).value(), "A1B2C3");
    EXPECT_FALSE(server.claimed());
}

// A transfer the printer fails ends with a USB protocol error, which no
// other reason covers.
class LibusbPrinterTransferFault : public LibusbPrinter,
                                   public testing::WithParamInterface<SimulatedPrinter::Transfer> {
};

TEST_P(LibusbPrinterTransferFault, FailsTheExchangeAsAnIoErrorAndTheNextOneWorks) {
    simulated->injectFault("STATUS", "", SimulatedPrinter::Fault::fail(GetParam(), 1));
    const Result<std::string> status = askPrinter(*channel, PrinterQuery::kStatus);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), DeviceError::kIo);
    EXPECT_FALSE(server.claimed());
    EXPECT_EQ(askPrinter(*channel, PrinterQuery::kSerialNumber).value(), "A1B2C3");
}

std::string transferName(const testing::TestParamInfo<SimulatedPrinter::Transfer>& param) {
    switch (param.param) {
        case SimulatedPrinter::Transfer::kFrameWrite:
            return "FrameWrite";
        case SimulatedPrinter::Transfer::kDataWrite:
            return "DataWrite";
        case SimulatedPrinter::Transfer::kHeaderRead:
            return "HeaderRead";
        case SimulatedPrinter::Transfer::kBodyRead:
            return "BodyRead";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(At, LibusbPrinterTransferFault,
                         testing::Values(SimulatedPrinter::Transfer::kFrameWrite,
                                         SimulatedPrinter::Transfer::kHeaderRead,
                                         SimulatedPrinter::Transfer::kBodyRead),
                         transferName);

// However the host controller ends the transfer under way, an unplug is the
// printer gone: the kernel's shutdown of it, or a protocol error a moment
// before the disconnect is seen, as many controllers give.
class LibusbPrinterUnplug : public LibusbPrinter,
                            public testing::WithParamInterface<UsbfsPrinterServer::UnplugEnding> {};

TEST_P(LibusbPrinterUnplug, WhileAReadWaitsFailsAtOnceAndThePrinterIsGone) {
    // The printer takes the frame and says nothing: the read waits.
    simulated->injectFault("STATUS", "", SimulatedPrinter::Fault::noAnswer(1));
    std::thread puller([&] {
        for (int i = 0; i < 500 && simulated->log().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.unplug(GetParam());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        testbed.unplug(device);
    });
    const auto start = Clock::now();
    const Result<std::string> status = askPrinter(*channel, PrinterQuery::kStatus);
    const auto waited = Clock::now() - start;
    puller.join();

    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), DeviceError::kGone);
    EXPECT_LT(waited, std::chrono::milliseconds(DeviceChannel::kTransferTimeoutMs));
    const Result<std::string> again = askPrinter(*channel, PrinterQuery::kSerialNumber);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), DeviceError::kGone);
    EXPECT_TRUE(discoverPrinters(platform, 0x1209, 0x0001).printerPaths.empty());
}

INSTANTIATE_TEST_SUITE_P(Ending, LibusbPrinterUnplug,
                         testing::Values(UsbfsPrinterServer::UnplugEnding::kShutdown,
                                         UsbfsPrinterServer::UnplugEnding::kProtocolError),
                         [](const testing::TestParamInfo<UsbfsPrinterServer::UnplugEnding>& p) {
                             return p.param == UsbfsPrinterServer::UnplugEnding::kShutdown
                                        ? std::string("Shutdown")
                                        : std::string("ProtocolError");
                         });

// Root opens any node; the refused open is seen with the rights of an
// ordinary user, taken for as long as this lives.
class AsOrdinaryUser {
public:
    explicit AsOrdinaryUser(const std::string& testbedRoot) {
        if (geteuid() != 0) return;
        namespace fs = std::filesystem;
        // The testbed's root is private to its maker; the user must reach
        // the faked /sys and /dev below it. The preload also connects to a
        // node's ioctl socket when the open has failed, and ends the process
        // if it may not, so the sockets are opened to everyone as well.
        const fs::perms reachable = fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec;
        fs::permissions(testbedRoot, reachable);
        if (fs::exists(testbedRoot + "/ioctl")) {
            for (const auto& entry : fs::recursive_directory_iterator(testbedRoot + "/ioctl")) {
                if (entry.is_socket()) fs::permissions(entry.path(), fs::perms::all);
            }
        }
        switched_ = seteuid(kNobody) == 0;
    }
    ~AsOrdinaryUser() {
        if (switched_ && seteuid(0) != 0) ADD_FAILURE() << "cannot take root back";
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    bool switched_ = false;
};

TEST_F(LibusbPrinter, PrinterAnotherProgramHoldsIsBusyAndStaysWithIt) {
    // Another program: a transport of its own, holding the interface.
    DeviceChannel holder(path, std::make_shared<LibusbTransport>());
    const Exchange holding(holder);
    ASSERT_TRUE(holding.opened());

    const Result<std::string> serial = askPrinter(*channel, PrinterQuery::kSerialNumber);
    ASSERT_FALSE(serial);
    EXPECT_EQ(serial.error(), DeviceError::kBusy);
    EXPECT_EQ(server.counts().refusedClaims, 1);
    EXPECT_TRUE(simulated->log().empty());
    // Nothing was taken from the holder.
    EXPECT_EQ(askPrinter(holder, PrinterQuery::kStatus).value(), "00000");
}

struct OpenCase {
    const char* name;
    // Makes the situation and answers the path to open.
    std::function<std::string(LibusbPrinter&)> arrange;
    DeviceError expected;
};

class LibusbPrinterOpen : public LibusbPrinter, public testing::WithParamInterface<OpenCase> {};

TEST_P(LibusbPrinterOpen, FailsWithTheReasonAndClaimsNothing) {
    const std::string target = GetParam().arrange(*this);
    std::unique_ptr<DeviceChannel> other = platform.makeChannel(target);
    Result<void> opened;
    {
        const AsOrdinaryUser user(testbed.rootDir());
        const Exchange exchange(*other);
        opened = exchange.opened();
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), GetParam().expected);
    EXPECT_EQ(server.counts().claims, 0);
    EXPECT_FALSE(server.claimed());
}

const OpenCase kOpenCases[] = {
    {"NoDeviceAtThePort", [](LibusbPrinter&) { return std::string("usb:1-7"); },
     DeviceError::kGone},
    {"NotAPortName", [](LibusbPrinter&) { return std::string("usb:../1-2"); }, DeviceError::kGone},
    {"UnpluggedSinceListed",
     [](LibusbPrinter& t) {
         t.testbed.unplug(t.device);
         return t.path;
     },
     DeviceError::kGone},
    {"NodeTheUserMayNotOpen",
     [](LibusbPrinter& t) {
         std::filesystem::permissions(t.testbed.rootDir() + t.device.node,
                                      std::filesystem::perms::none);
         return t.path;
     },
     DeviceError::kAccessDenied},
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

std::string caseName(const testing::TestParamInfo<OpenCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, LibusbPrinterOpen, testing::ValuesIn(kOpenCases), caseName);

}  // namespace
}  // namespace iserial
