/*
 * Runs one printer session against a faked bus with two printers of the same model: one answers on
 * the pty behind a usblp node, the other is served through its usbfs node and reached by libusb.
 * The scan test counts the opens, closes, reads and writes on both paths and compares them with
 * the same passes over an in-memory platform. The other tests hold the libusb interface through a
 * second transport, or change the printer's serial number between scan and Switch, and then check
 * rows, notices and the simulated printer's log. A Switch is given a row's id, so the tests that
 * switch scan first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "counting_transport.h"
#include "libusb_transport.h"
#include "memory_platform.h"
#include "mocked_testbed.h"
#include "model_profiles.h"
#include "printer_commands.h"
#include "printer_session.h"
#include "pty_printer_server.h"
#include "simulated_printer.h"
#include "udev_platform.h"
#include "usbfs_printer_server.h"
#include "usblp_transport.h"

namespace iserial {
namespace {

// Pads to four lower-case digits, so 0x1 becomes "0001", the form in which the testbed takes its
// ids. A 16-bit value needs at most four digits and the terminator, which the buffer holds.
std::string hex4(std::uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::shared_ptr<SimulatedPrinter> makePrinter(const std::string& serialNumber) {
    auto printer = std::make_shared<SimulatedPrinter>();
    printer->setSerialNumber(serialNumber);
    printer->setFirmwareVersion("QMVT840 01.21");
    printer->setStatus("00000");
    printer->setUsbSerialEnabled(true);
    return printer;
}

// Two printers of the model side by side: one that usblp serves, one that
// no kernel driver serves. The session sees them through the real platform,
// whose two transports are counted.
class MixedPrinters : public testing::Test {
protected:
    // Members are built in the order of their declaration, not of this list: the testbed comes up
    // before the nodes added to it, and the nodes before the servers that play them. Destruction
    // runs the other way, so the session and the servers go before the testbed.
    MixedPrinters()
        : profile(profiles::qmVt840()),
          onUsblp(makePrinter("QM8400001")),
          onLibusb(makePrinter("QM8400002")),
          usblpNode(testbed.addPrinter(1, hex4(profile.vendorId), hex4(profile.productId), 0)),
          usbfsDevice(testbed.addUsbfsPrinter(2, hex4(profile.vendorId), hex4(profile.productId))),
          ptyServer(testbed.masterFd(usblpNode.node), onUsblp),
          usbfsServer(testbed, usbfsDevice, onLibusb),
          usblp(std::make_shared<CountingTransport>(std::make_shared<UsblpTransport>())),
          libusb(std::make_shared<CountingTransport>(std::make_shared<LibusbTransport>())),
          platform(usblp, libusb),
          session(profile, platform) {}
    void SetUp() override {
        ASSERT_EQ(ptyServer.start(), 0);
        ASSERT_TRUE(usbfsServer.attached());
    }
    void TearDown() override { ptyServer.stop(); }

    // Answers null when the path has no row, which the tests check before they read fields. They
    // look the row up again, or copy it, instead of keeping the pointer across a scan or a Switch.
    const PrinterRow* rowAt(const std::string& path) const {
        for (const PrinterRow& r : session.rows()) {
            if (r.devicePath == path) return &r;
        }
        return nullptr;
    }

    // The testbed puts the usbfs printer on port 2 of bus 1, hence "1-2" behind the prefix.
    const std::string libusbPath = "usb:1-2";
    const ModelProfile& profile;
    MockedTestbed testbed;
    std::shared_ptr<SimulatedPrinter> onUsblp;
    std::shared_ptr<SimulatedPrinter> onLibusb;
    Testbed::Printer usblpNode;
    Testbed::UsbfsPrinter usbfsDevice;
    PtyPrinterServer ptyServer;
    UsbfsPrinterServer usbfsServer;
    // These are the same objects the platform was given, so the counts read here are those of the
    // session's own traffic. Channels that a test opens on a transport of its own are not in them.
    std::shared_ptr<CountingTransport> usblp;
    std::shared_ptr<CountingTransport> libusb;
    UdevPlatform platform;
    PrinterSession session;
};

// What the protocol asks of any transport in a first and a later pass over
// one such printer, counted on the in-memory platform.
struct ReferencePasses {
    CountingTransport::Counts first;
    CountingTransport::Counts later;
};

// Both passes run on one session, because the second is cheaper only if the first has already made
// the row.
ReferencePasses referencePasses(const ModelProfile& profile) {
    MemoryPlatform memory;
    const std::string path = "/dev/usb/lp9";
    memory.addDevice(profile.vendorId, profile.productId, {path});
    memory.attach(path, makePrinter("QM8400009"));
    PrinterSession reference(profile, memory);
    auto pass = [&] {
        // The open and close counts keep growing over the platform's life, so a pass is the
        // difference: 5 before and 7 after would make 2. The transfer log is cleared instead and
        // counted whole.
        const int opensBefore = memory.openCount(path);
        const int closesBefore = memory.closeCount(path);
        memory.clearTransfers();
        reference.scan();
        CountingTransport::Counts counts;
        counts.opens = memory.openCount(path) - opensBefore;
        counts.closes = memory.closeCount(path) - closesBefore;
        for (const MemoryPlatform::TransferRecord& t : memory.transfers()) {
            ++(t.direction == MemoryPlatform::Direction::kRead ? counts.reads : counts.writes);
        }
        return counts;
    };
    ReferencePasses passes;
    passes.first = pass();
    passes.later = pass();
    return passes;
}

TEST_F(MixedPrinters, ScanPassMakesARowOnEachPathWithTheSameTransfers) {
    session.scan();
    EXPECT_TRUE(session.problems().empty());
    ASSERT_EQ(session.rows().size(), 2u);
    const PrinterRow* viaUsblp = rowAt(usblpNode.node);
    const PrinterRow* viaLibusb = rowAt(libusbPath);
    ASSERT_NE(viaUsblp, nullptr);
    ASSERT_NE(viaLibusb, nullptr);
    EXPECT_EQ(viaUsblp->serialNumber, "QM8400001");
    EXPECT_EQ(viaLibusb->serialNumber, "QM8400002");
    EXPECT_EQ(viaLibusb->firmwareVersion, "QMVT840 01.21");
    EXPECT_EQ(viaLibusb->status, RowStatus::kReady);
    EXPECT_TRUE(viaLibusb->usbSerialEnabled);

    const ReferencePasses reference = referencePasses(profile);
    // Without this, two paths that did nothing at all would match the reference with zeros.
    ASSERT_GT(reference.first.opens, 0);
    const CountingTransport::Counts first = libusb->counts(libusbPath);
    EXPECT_EQ(first, reference.first);
    EXPECT_EQ(usblp->counts(usblpNode.node), reference.first);
    // Every open of the channel must take the interface once and give it back once, so both bus
    // counts equal the opens.
    EXPECT_EQ(usbfsServer.counts().claims, first.opens);
    EXPECT_EQ(usbfsServer.counts().releases, first.opens);
    // Each write of the channel is one bulk OUT transfer on the bus.
    EXPECT_EQ(usbfsServer.counts().outTransfers, first.writes);

    // A later pass only asks the known printers for their status.
    usblp->clear();
    libusb->clear();
    session.scan();
    ASSERT_EQ(session.rows().size(), 2u);
    EXPECT_TRUE(rowAt(libusbPath)->attached);
    // Shows that the reference itself tells the two passes apart; otherwise a later pass that
    // asked everything again could still match it.
    ASSERT_LT(reference.later.opens, reference.first.opens);
    EXPECT_EQ(libusb->counts(libusbPath), reference.later);
    EXPECT_EQ(usblp->counts(usblpNode.node), reference.later);
}

TEST_F(MixedPrinters, PrinterAnotherProgramHoldsIsBusyAndGetsNoRowUntilItIsFree) {
    // A transport of its own makes this channel a stranger to the session's, as another program
    // would be.
    auto holder = std::make_unique<DeviceChannel>(libusbPath, std::make_shared<LibusbTransport>());
    // The claim lasts as long as the exchange, which sits on the heap so that the test can end it
    // while the channel stays.
    auto holding = std::make_unique<Exchange>(*holder);
    ASSERT_TRUE(holding->opened());

    session.scan();
    ASSERT_EQ(session.rows().size(), 1u);
    EXPECT_EQ(session.rows()[0].devicePath, usblpNode.node);
    EXPECT_EQ(session.problems(), (std::vector<DeviceProblem>{{libusbPath, DeviceError::kBusy}}));
    // The holder still gets its answer after the scan, so the refused claim has not disturbed it.
    EXPECT_EQ(askPrinter(*holder, PrinterQuery::kStatus).value(), "00000");

    holding.reset();
    session.scan();
    EXPECT_TRUE(session.problems().empty());
    ASSERT_NE(rowAt(libusbPath), nullptr);
    EXPECT_EQ(rowAt(libusbPath)->serialNumber, "QM8400002");
}

// A Switch that finds the interface claimed by another program knows
// nothing new of the printer: the row stays as it was, Switch with it, the
// printer is sent nothing, and the notice says busy.
TEST_F(MixedPrinters, SwitchOnAPrinterAnotherProgramHoldsLeavesTheRowAndSaysBusy) {
    session.scan();
    ASSERT_NE(rowAt(libusbPath), nullptr);
    // A copy, so that the comparison below is with the row as it was before the Switch.
    const PrinterRow before = *rowAt(libusbPath);
    {
        auto holder =
            std::make_unique<DeviceChannel>(libusbPath, std::make_shared<LibusbTransport>());
        Exchange holding(*holder);
        ASSERT_TRUE(holding.opened());
        // Drops what the scan asked, so that an empty log below means the Switch sent nothing.
        onLibusb->clearLog();

        session.switchSetting(before.id);
        EXPECT_EQ(*session.row(before.id), before);
        EXPECT_EQ(session.row(before.id)->action(), RowAction::kSwitch);
        EXPECT_EQ(session.notices(), (std::vector<Notice>{{Notice::Kind::kBusy, libusbPath}}));
        EXPECT_TRUE(onLibusb->log().empty());
        EXPECT_EQ(onLibusb->pendingUsbSerialEnabled(), std::nullopt);
    }
    // The block's end has released the claim, so the same Switch now goes through: the setting was
    // on, false is written, and the busy notice is gone.
    session.switchSetting(before.id);
    EXPECT_EQ(session.row(before.id)->status, RowStatus::kPowerCycle);
    EXPECT_EQ(onLibusb->pendingUsbSerialEnabled(), false);
    EXPECT_TRUE(session.notices().empty());
}

struct SwitchCase {
    const char* name;
    // Another printer was plugged into the row's port since the pass.
    bool printerSwapped;
    RowStatus expected;
};

class MixedPrintersSwitch : public MixedPrinters, public testing::WithParamInterface<SwitchCase> {};

TEST_P(MixedPrintersSwitch, WritesOnlyToThePrinterTheRowNames) {
    session.scan();
    const PrinterRow* row = rowAt(libusbPath);
    ASSERT_NE(row, nullptr);
    const RowId id = row->id;
    // The same simulated printer answers under a new serial number, so path and port stay the same
    // and only the identity check can tell.
    if (GetParam().printerSwapped) onLibusb->setSerialNumber("QM8409999");
    onLibusb->clearLog();

    session.switchSetting(id);

    EXPECT_EQ(session.row(id)->status, GetParam().expected);
    const std::vector<CommandRecord> log = onLibusb->log();
    ASSERT_FALSE(log.empty());
    // The serial number is asked before anything is written. If it differs, the log ends with that
    // one question; if it matches, the write comes last.
    EXPECT_EQ(log.front().argument, "SERIAL_NUMBER");
    if (GetParam().printerSwapped) {
        EXPECT_EQ(log.size(), 1u);
        EXPECT_EQ(onLibusb->pendingUsbSerialEnabled(), std::nullopt);
    } else {
        EXPECT_EQ(log.back().command, "MNT_WT");
        EXPECT_EQ(onLibusb->pendingUsbSerialEnabled(), false);
    }
    EXPECT_FALSE(usbfsServer.claimed());
    // The printer on the usblp node is not written either way.
    EXPECT_EQ(onUsblp->pendingUsbSerialEnabled(), std::nullopt);
}

const SwitchCase kSwitchCases[] = {
    {"SamePrinter", false, RowStatus::kPowerCycle},
    {"AnotherPrinterAtThePort", true, RowStatus::kConnectionFailed},
};

// GoogleTest finds this by argument type and shows the case's name in place of its raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
std::string caseName(const testing::TestParamInfo<SwitchCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, MixedPrintersSwitch, testing::ValuesIn(kSwitchCases), caseName);

}  // namespace
}  // namespace iserial
