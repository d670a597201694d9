/*
 * Drives an in-memory platform of USB devices through device channels, with simulated printers
 * behind the node paths. A channel asked for a lone transfer opens and closes the node around it,
 * while an Exchange keeps one open for its whole scope, and a waiting reply does not outlive the
 * open it belongs to. The platform keeps open and close counts, live handles and a record of
 * transfers. The tests arrange delays, faults or unplugging first, run an exchange, then compare
 * the returned text or error with those records and the printer's log.
 */
#include "memory_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_bytes.h"

namespace iserial {
namespace {

using host_bytes::Bytes;
using host_bytes::frameBytes;
using host_bytes::textOf;
using Fault = SimulatedPrinter::Fault;
using Transfer = SimulatedPrinter::Transfer;

// The fixture puts its printer behind kLp0. kLp1 does not exist until a test adds it, so tests
// that need a second or an unserved node can shape it freely.
constexpr char kLp0[] = "/dev/usb/lp0";
constexpr char kLp1[] = "/dev/usb/lp1";

class MemoryPlatformTest : public ::testing::Test {
protected:
    // The channel is made here but not opened, so the open and close counts still start from zero
    // in the test body. The status is fixed so that a STATUS reply has a known body of six bytes,
    // five digits and a CR.
    MemoryPlatformTest() {
        printer_ = platform_.addPrinter(0x1209, 0x0001, kLp0);
        printer_->setStatus("00000");
        channel_ = platform_.makeChannel(kLp0);
    }

    // Frame write, header read, body read; the body text up to CR.
    std::string query(DeviceChannel& channel, const Bytes& frame) {
        // Each step that fails returns its own text and ends the query, so the string alone tells
        // which transfer broke and that the later ones were not tried.
        if (!channel.write(frame.data(), frame.size())) return "write failed";
        Bytes header(8, 0);
        if (!channel.read(header.data(), header.size())) return "header failed";
        // Filled with zeros because a reply may be shorter than 32 bytes and may have lost its CR;
        // the first untouched zero then ends the text.
        Bytes body(32, 0);
        if (!channel.read(body.data(), body.size())) return "body failed";
        const std::string text = textOf(body);
        // The length 2 is given because the set holds a NUL, at which a plain C string would end.
        // With neither CR nor NUL in the body, find_first_of() gives npos and the whole 32
        // characters are returned.
        return text.substr(0, text.find_first_of(std::string("\r\0", 2)));
    }

    // Joins the node paths of the listed devices in listing order. A device without nodes adds
    // nothing, so tests that care about such devices look at listDevices() itself.
    std::vector<std::string> listedPaths() {
        const Result<std::vector<UsbDevice>> devices = platform_.listDevices();
        EXPECT_TRUE(devices);
        std::vector<std::string> paths;
        for (const auto& device : *devices) {
            paths.insert(paths.end(), device.printerPaths.begin(), device.printerPaths.end());
        }
        return paths;
    }

    // Declared ahead of the channel so that it is destroyed after it: a channel that is still open
    // closes its handle when it goes, and that close is counted by the platform.
    MemoryPlatform platform_;
    // Shared with the platform, which lets a test change the status, inject faults or read the log
    // of the same printer the channel is talking to.
    std::shared_ptr<SimulatedPrinter> printer_;
    std::unique_ptr<DeviceChannel> channel_;
};

// Compares the same query with and without an Exchange around it, since losing the reply between
// opens is what makes the Exchange necessary.
TEST_F(MemoryPlatformTest, ReplyIsLostWhenTheNodeIsReopenedBeforeTheReads) {
    // Each lone transfer opens the node anew: the reply is thrown away, and
    // the read for it waits out its time.
    EXPECT_EQ(query(*channel_, frameBytes("STATUS")), "header failed");
    EXPECT_EQ(platform_.transfers().back().timedOut, true);
    // One open for the write and one for the header read. The body read is not reached, so there
    // is no third.
    EXPECT_EQ(platform_.openCount(kLp0), 2);
    EXPECT_EQ(platform_.closeCount(kLp0), 2);

    // One open for the whole exchange keeps it.
    {
        // The inner scope matters: the Exchange closes the node at the brace, and the counts below
        // are read after that.
        const Exchange exchange(*channel_);
        ASSERT_TRUE(exchange.opened());
        EXPECT_EQ(query(*channel_, frameBytes("STATUS")), "00000");
        EXPECT_EQ(platform_.openHandles(kLp0), 1);
    }
    EXPECT_EQ(platform_.openCount(kLp0), 3);
    EXPECT_EQ(platform_.closeCount(kLp0), 3);
    EXPECT_EQ(platform_.openHandles(), 0);
}

TEST_F(MemoryPlatformTest, RecordsEveryTransfer) {
    {
        const Exchange exchange(*channel_);
        query(*channel_, frameBytes("STATUS"));
    }
    const auto transfers = platform_.transfers();
    // Fatal on a mismatch, because the lines below index the three entries: the frame, the header
    // read and the body read, in that order.
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_EQ(transfers[0].direction, MemoryPlatform::Direction::kWrite);
    EXPECT_EQ(transfers[0].path, kLp0);
    EXPECT_EQ(transfers[0].bytes, frameBytes("STATUS"));
    EXPECT_TRUE(transfers[0].ok);
    EXPECT_EQ(transfers[1].direction, MemoryPlatform::Direction::kRead);
    EXPECT_EQ(transfers[1].requested, 8u);
    EXPECT_EQ(transfers[1].bytes.size(), 8u);
    // A record keeps the size that was asked for apart from the bytes that came. The body read
    // asked for 32 and got 6.
    EXPECT_EQ(transfers[2].requested, 32u);
    EXPECT_EQ(textOf(transfers[2].bytes), "00000\r");
    platform_.clearTransfers();
    EXPECT_TRUE(platform_.transfers().empty());
}

TEST_F(MemoryPlatformTest, ShortReadLeavesTheRestOfTheBufferAlone) {
    const Exchange exchange(*channel_);
    const Bytes frame = frameBytes("STATUS");
    ASSERT_TRUE(channel_->write(frame.data(), frame.size()));
    Bytes header(8);
    ASSERT_TRUE(channel_->read(header.data(), header.size()));
    // The filler 0xAA does not occur in the ASCII reply, so a byte written past the reply's end
    // would show. Six bytes are replaced and 32 - 6 = 26 must keep the filler.
    Bytes body(32, 0xAA);
    const Result<std::size_t> read = channel_->read(body.data(), body.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, 6u);
    EXPECT_EQ(textOf(Bytes(body.begin(), body.begin() + 6)), "00000\r");
    EXPECT_EQ(Bytes(body.begin() + 6, body.end()), Bytes(26, 0xAA));
}

// Runs one table of obstacles over a single platform, so each case has to leave kLp1 usable for
// the next. Write, read and open are tried separately, as each has to open the node by itself.
TEST_F(MemoryPlatformTest, NodesThatCannotBeOpenedSayWhy) {
    platform_.addDevice(0x1209, 0x0001, {kLp1});
    platform_.attach(kLp1, std::make_shared<SimulatedPrinter>());
    struct Case {
        const char* name;
        std::string path;
        std::function<void()> arrange;
        DeviceError error;
    };
    // The first two cases name paths the platform does not know, and they give the same error as
    // an unplugged node. The last one puts a new printer behind kLp1, and that printer stays there
    // for the query after the loop.
    const std::vector<Case> cases = {
        {"no such node", "/dev/usb/lp9", [] {}, DeviceError::kGone},
        {"empty path", "", [] {}, DeviceError::kGone},
        {"unplugged", kLp1, [&] { platform_.unplug(kLp1); }, DeviceError::kGone},
        {"permission denied", kLp1, [&] { platform_.setPermissionDenied(kLp1, true); },
         DeviceError::kAccessDenied},
        {"held by another program", kLp1, [&] { platform_.setHeldElsewhere(kLp1, true); },
         DeviceError::kBusy},
        {"printer unplugged itself", kLp1,
         [&] {
             auto printer = std::make_shared<SimulatedPrinter>();
             printer->unplug();
             platform_.attach(kLp1, printer);
         },
         DeviceError::kGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto channel = platform_.makeChannel(c.path);
        Bytes buffer(8);
        const Result<void> written = channel->write(buffer.data(), buffer.size());
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.error);
        const Result<std::size_t> read = channel->read(buffer.data(), buffer.size());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
        EXPECT_FALSE(channel->open());
        // An open that was refused is not counted, leaves no handle and records no transfer. This
        // differs from a transfer that fails on a node already open, which is recorded with ok set
        // to false.
        EXPECT_EQ(platform_.openCount(c.path), 0);
        EXPECT_EQ(platform_.openHandles(), 0);
        EXPECT_TRUE(platform_.transfers().empty());

        // Undoes every arrangement whichever case ran. Replugging the node also brings back a
        // printer that was unplugged through its own unplug(), which the last case needs.
        platform_.replug(kLp1);
        platform_.setPermissionDenied(kLp1, false);
        platform_.setHeldElsewhere(kLp1, false);
    }
    // Once let back in, the node works.
    const auto channel = platform_.makeChannel(kLp1);
    // The printer behind kLp1 was given no status, so the expected text is the one a new printer
    // starts with.
    const Exchange exchange(*channel);
    EXPECT_EQ(query(*channel, frameBytes("STATUS")), "00000");
}

// The Exchange holds kLp0 while a second channel for the same path tries to open it. The refusal
// is kBusy, the same error as for a node held by another program, and the open count stays at 1.
TEST_F(MemoryPlatformTest, SecondOpenOfAnOpenNodeIsBusy) {
    const Exchange exchange(*channel_);
    const auto other = platform_.makeChannel(kLp0);
    const Result<void> opened = other->open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), DeviceError::kBusy);
    EXPECT_EQ(platform_.openCount(kLp0), 1);
}

// A write is done when the printer has taken it; one it takes past the
// limit fails, and the printer never gets it.
TEST_F(MemoryPlatformTest, WriteWaitsForThePrinterToTakeItWithinTheLimit) {
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;
        const char* reply;
        std::size_t commandsTaken;
    };
    // The delays of 2500 and 3500 ms lie on either side of the channel's default write limit. A
    // changed default outside that span would break one of the two cases.
    const Case cases[] = {
        {"at once", std::chrono::milliseconds(0), "00000", 1},
        {"late, within the limit", std::chrono::milliseconds(2500), "00000", 1},
        {"past the limit", std::chrono::milliseconds(3500), "write failed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The printer is shared by the cases, so its log is emptied to make the count below belong
        // to this case alone.
        printer_->clearLog();
        // The hook refers to the current case and stays installed after the pass. The next pass
        // replaces it before it starts a transfer.
        platform_.setTakeDelay(
            [&c](const std::string&, const unsigned char*, std::size_t) { return c.delay; });
        {
            const Exchange exchange(*channel_);
            EXPECT_EQ(query(*channel_, frameBytes("STATUS")), c.reply);
        }
        EXPECT_EQ(printer_->log().size(), c.commandsTaken);
    }
}

TEST_F(MemoryPlatformTest, UnplugDuringAnOpenExchangeFailsItsTransfers) {
    const Exchange exchange(*channel_);
    const Bytes frame = frameBytes("STATUS");
    ASSERT_TRUE(channel_->write(frame.data(), frame.size()));
    // The reply to the frame is already waiting when the node goes. The read must still report
    // kGone, neither handing out that reply nor turning into a timeout.
    platform_.unplug(kLp0);
    Bytes header(8);
    const Result<std::size_t> read = channel_->read(header.data(), header.size());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), DeviceError::kGone);
    EXPECT_FALSE(channel_->write(frame.data(), frame.size()));
    EXPECT_FALSE(platform_.transfers().back().ok);
}

TEST_F(MemoryPlatformTest, FaultsOfThePrinterBecomeFailedTransfers) {
    struct Case {
        const char* name;
        Fault fault;
        std::string result;
    };
    // Each fault names the transfer it spoils, and the query's text must name the same one. In the
    // short case 8 + 3 bytes are sent: the header read takes 8, and the 3 left over come back as
    // "000".
    const std::vector<Case> cases = {
        {"fail frame", Fault::fail(Transfer::kFrameWrite, 1), "write failed"},
        {"fail header", Fault::fail(Transfer::kHeaderRead, 1), "header failed"},
        {"fail body", Fault::fail(Transfer::kBodyRead, 1), "body failed"},
        // The real channel would wait out its time limit first.
        {"no answer", Fault::noAnswer(1), "header failed"},
        {"short", Fault::shortReply(8 + 3, 1), "000"},
        {"unplug", Fault::unplug(Transfer::kBodyRead), "body failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printer_->injectFault("STATUS", "", c.fault);
        {
            const Exchange exchange(*channel_);
            EXPECT_EQ(query(*channel_, frameBytes("STATUS")), c.result);
        }
        EXPECT_EQ(platform_.openHandles(), 0);
        // Brings the printer back after the unplug case. The faults need no clearing here, since
        // each is used up by its own exchange.
        printer_->powerCycle();
    }
}

// A read waits for a slow reply up to the channel's limit; a later one is a
// timeout, and it arrives while the host does something else.
TEST_F(MemoryPlatformTest, SlowRepliesInTimeAndLate) {
    // The limit is set before a new channel is made, so the test does not rest on whether
    // channel_, made earlier, would pick it up.
    platform_.setTransferTimeoutMs(100);
    const auto channel = platform_.makeChannel(kLp0);
    printer_->injectFault("STATUS", "", Fault::slowReply(40, 1));
    {
        const Exchange exchange(*channel);
        EXPECT_EQ(query(*channel, frameBytes("STATUS")), "00000");
    }
    // A serial number unlike the status makes it visible which question a reply belongs to. The
    // first query gives up after 100 ms, so the 150 ms reply comes during the wait of the second
    // one and is taken as its answer.
    printer_->setSerialNumber("SN-LATE");
    printer_->injectFault("STATUS", "", Fault::slowReply(150, 1));
    {
        const Exchange exchange(*channel);
        EXPECT_EQ(query(*channel, frameBytes("STATUS")), "header failed");
        // Asked again at once, the late STATUS reply passes for this one.
        EXPECT_EQ(query(*channel, frameBytes("INFO", "SERIAL_NUMBER")), "00000");
    }
}

// A read that gets nothing waits out its limit, as poll() on a node does.
// On simulated time the wait passes on the printer's clock: a late reply
// comes after as much of the printer's time as it would on a node.
TEST_F(MemoryPlatformTest, AReadThatGetsNothingWaitsOutItsLimit) {
    platform_.setTransferTimeoutMs(100);
    const auto channel = platform_.makeChannel(kLp0);
    printer_->injectFault("STATUS", "", Fault::slowReply(150, 1));
    const Exchange exchange(*channel);
    EXPECT_EQ(query(*channel, frameBytes("STATUS")), "header failed");
    EXPECT_TRUE(platform_.transfers().back().timedOut);
    // Folds the result into three values: true for silence, false for bytes that came, and nullopt
    // for a failed call. A failure therefore cannot pass for either answer.
    const auto quiet = [&](int ms) -> std::optional<bool> {
        const Result<bool> silent = channel->staysQuiet(ms);
        return silent ? std::optional<bool>(*silent) : std::nullopt;
    };
    // 100 ms have gone by for the printer: 40 more are silent, and the
    // reply comes within the next 20.
    EXPECT_EQ(quiet(40), true);
    EXPECT_EQ(quiet(20), false);
    // Quiet again because the call before took the reply off the line as well as reporting it: 100
    // + 40 + 20 = 160 ms is past the 150 ms at which it was due.
    EXPECT_EQ(quiet(1000), true);
    EXPECT_EQ(printer_->replyDueIn(), std::nullopt);
}

// Does without the fixture, because the clock is chosen when the platform is constructed and this
// test needs the real one.
TEST(MemoryPlatformRealTime, AReadThatGetsNothingSleepsOutItsLimit) {
    MemoryPlatform platform(MemoryPlatform::Time::kReal);
    platform.addPrinter(0x1209, 0x0001, kLp0);
    const auto channel = platform.makeChannel(kLp0);
    const Exchange exchange(*channel);
    const auto start = std::chrono::steady_clock::now();
    const Result<bool> silent = channel->staysQuiet(50);
    ASSERT_TRUE(silent);
    EXPECT_TRUE(*silent);
    // Only a lower bound is checked; a busy machine may take longer than 50 ms. The steady clock
    // is used because it cannot be set back during the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(MemoryPlatformTest, NodeServedByNothingTakesWritesButNeverAnswers) {
    // The node exists but no printer is attached to it. Writes to it succeed and reads run out of
    // time, so a host cannot tell it from a printer that stays silent.
    platform_.addDevice(0x1209, 0x0001, {kLp1});
    const auto channel = platform_.makeChannel(kLp1);
    const Exchange exchange(*channel);
    EXPECT_EQ(query(*channel, frameBytes("STATUS")), "header failed");
    Bytes header(8);
    EXPECT_EQ(channel->read(header.data(), header.size()).error(), DeviceError::kTimeout);
}

TEST_F(MemoryPlatformTest, ListsPresentDevicesInOrder) {
    platform_.addDevice(0x046D, 0xC52B, {});
    platform_.addDevice(0x1209, 0x0001, {kLp1, "/dev/usb/lp2"});
    platform_.addUnidentifiedDevice({});
    const Result<std::vector<UsbDevice>> devices = platform_.listDevices();
    ASSERT_TRUE(devices);
    // The fixture's own printer is the first of the four, followed by the three added here in the
    // order of the calls.
    ASSERT_EQ(devices->size(), 4u);
    EXPECT_TRUE((*devices)[0].idsKnown);
    EXPECT_EQ((*devices)[0].vendorId, 0x1209);
    EXPECT_EQ((*devices)[0].productId, 0x0001);
    EXPECT_EQ((*devices)[1].vendorId, 0x046D);
    EXPECT_TRUE((*devices)[1].printerPaths.empty());
    EXPECT_EQ((*devices)[2].printerPaths, (std::vector<std::string>{kLp1, "/dev/usb/lp2"}));
    EXPECT_FALSE((*devices)[3].idsKnown);

    // A device that lost one node shows the rest; one that lost all is gone;
    // one that never had any stays.
    platform_.unplug(kLp1);
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{kLp0, "/dev/usb/lp2"}));
    // Unplugging through the printer object counts for the listing too, just like unplugging by
    // path. With kLp0 and both nodes of the third device gone, what remains is the two devices
    // that were added without nodes.
    printer_->unplug();
    platform_.unplug("/dev/usb/lp2");
    const Result<std::vector<UsbDevice>> left = platform_.listDevices();
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 2u);
    EXPECT_TRUE((*left)[0].printerPaths.empty());

    platform_.replug(kLp0);
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{kLp0}));
}

TEST_F(MemoryPlatformTest, ListingCanBeMadeToFail) {
    // The failure is a switch and not a single event: it lasts until it is turned off, and the
    // devices are still there afterwards.
    platform_.setListFails(true);
    EXPECT_FALSE(platform_.listDevices());
    platform_.setListFails(false);
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{kLp0}));
}

TEST_F(MemoryPlatformTest, ChannelDestroyedInsideAnExchangeClosesItsHandle) {
    auto channel = platform_.makeChannel(kLp0);
    ASSERT_TRUE(channel->open());
    // No Exchange and no close() call here, so the destructor is the one thing that can give the
    // handle back.
    channel.reset();
    EXPECT_EQ(platform_.openHandles(), 0);
    EXPECT_EQ(platform_.closeCount(kLp0), 1);
}

}  // namespace
}  // namespace iserial
