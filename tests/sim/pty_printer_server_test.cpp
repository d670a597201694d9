/*
 * Tests a server that plays a simulated printer on the master side of a pseudo-terminal, while the
 * host side opens the slave by its path as it would a printer node. The server runs either on its
 * own thread, between start() and stop(), or one step at a time from a caller's poll loop. Bytes
 * travel from the host's write through the pty to the server, into the printer, and back the same
 * way. The tests hold the same printer object as the server, so they can inject faults beforehand
 * and read settings and the log afterwards.
 */
#include "pty_printer_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "device_channel.h"
#include "host_bytes.h"
#include "usblp_transport.h"

namespace iserial {
namespace {

using host_bytes::blockBytes;
using host_bytes::Bytes;
using host_bytes::frameBytes;
using host_bytes::textOf;
using Fault = SimulatedPrinter::Fault;
using Transfer = SimulatedPrinter::Transfer;

// A pty pair whose slave side plays the printer node. The slave descriptor
// openpty() hands out is closed at once: the host opens the node by its path.
class Pty {
public:
    // When openpty() fails the object is left with an empty path and no usable master. The
    // fixture's SetUp() checks for that, as a constructor has no way to fail the test.
    Pty() {
        int slave = -1;
        char name[128] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        ::close(slave);
        path_ = name;
    }
    // The master is closed here and not by the servers, which merely borrow it. A server must be
    // gone before its Pty is.
    ~Pty() {
        if (master_ >= 0) ::close(master_);
    }
    int master() const { return master_; }
    const std::string& path() const { return path_; }

private:
    int master_ = -1;
    std::string path_;
};

// The host's side of one query on one open of the node: frame, 8-byte header,
// 32-byte body. The body text up to CR, or which transfer failed.
std::string query(DeviceChannel& node, const Bytes& frame) {
    // Holds the node open from the frame to the body read and closes it on return, so that each
    // call is one full open and close as the server sees it.
    const Exchange exchange(node);
    if (!exchange.opened()) return "open failed";
    if (!node.write(frame.data(), frame.size())) return "write failed";
    Bytes header(8, 0);
    if (!node.read(header.data(), header.size())) return "header failed";
    Bytes body(32, 0);
    if (!node.read(body.data(), body.size())) return "body failed";
    const std::string text = textOf(body);
    // The set contains a real NUL, hence the explicit length. A reply cut to "00" without its CR
    // ends at the zero fill of the buffer.
    return text.substr(0, text.find_first_of(std::string("\r\0", 2)));
}

// Checks the condition every 5 ms for up to 10 seconds. It is needed where the host gets no reply
// to wait for: a write returns once the pty has the bytes, which may be before the server's thread
// has handled them.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PtyPrinterServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() keeps the test body from running, so no test works with a pty
        // that was not made.
        ASSERT_GE(pty_.master(), 0);
        printer_->setSerialNumber("PTY0001");
        printer_->setStatus("00000");
        printer_->setUsbSerialEnabled(true);
    }

    // Must stay ahead of node_, whose initializer reads the path from it.
    Pty pty_;
    std::shared_ptr<SimulatedPrinter> printer_ = std::make_shared<SimulatedPrinter>();
    DeviceChannel node_{pty_.path(), std::make_shared<UsblpTransport>()};
};

TEST_F(PtyPrinterServerTest, ServesQueriesAndASettingWriteFromItsThread) {
    PtyPrinterServer server(pty_.master(), printer_);
    ASSERT_EQ(server.start(), 0);

    EXPECT_EQ(query(node_, frameBytes("STATUS")), "00000");
    EXPECT_EQ(query(node_, frameBytes("INFO", "SERIAL_NUMBER")), "PTY0001");
    EXPECT_EQ(query(node_, frameBytes("MNT_RD", "USB_ISERI_SET")), "01");
    {
        const Exchange exchange(node_);
        ASSERT_TRUE(exchange.opened());
        // The length field is what makes the printer expect a block after the frame. The full 32
        // bytes of the block are sent although the payload is three.
        const Bytes frame = frameBytes("MNT_WT", "USB_ISERI_SET", "00000004");
        const Bytes block = blockBytes("00\r");
        EXPECT_TRUE(node_.write(frame.data(), frame.size()));
        EXPECT_TRUE(node_.write(block.data(), block.size()));
    }
    // A setting write is not answered, so the test waits until the server's thread has passed the
    // block on before it looks at the value.
    ASSERT_TRUE(waitUntil([&] { return printer_->pendingUsbSerialEnabled().has_value(); }));
    EXPECT_EQ(printer_->pendingUsbSerialEnabled(), false);
    // The written value is held back until a power cycle, after which the same query reads "00" in
    // place of "01".
    printer_->powerCycle();
    EXPECT_EQ(query(node_, frameBytes("MNT_RD", "USB_ISERI_SET")), "00");

    server.stop();
    // Calling stop() a second time on a stopped server has to be harmless.
    server.stop();
    const auto log = printer_->log();
    // Five records for six host writes: the setting frame and its block form one record, the
    // fourth.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3].text("lp0"), "lp0  MNT_WT  USB_ISERI_SET  data 30 30 0D");
}

TEST_F(PtyPrinterServerTest, RepliesKeepTheirCrAndBytesAboveAscii) {
    // openpty() gives a cooked pty with echo; the server makes it raw.
    PtyPrinterServer server(pty_.master(), printer_);
    Bytes raw(8, '#');
    // These bytes are ones a terminal in its usual mode would act on: it may translate CR and LF,
    // raise an interrupt on 0x03 and erase on 0x7F. They arrive unchanged only if the line is raw.
    for (const unsigned char c : Bytes{'A', '\r', '\n', 0x03, 0xFF, 0x7F}) raw.push_back(c);
    printer_->injectFault("INFO", "FVER", Fault::raw(raw));
    ASSERT_EQ(server.start(), 0);

    const Exchange exchange(node_);
    const Bytes frame = frameBytes("INFO", "FVER");
    ASSERT_TRUE(node_.write(frame.data(), frame.size()));
    Bytes header(8, 0);
    ASSERT_TRUE(node_.read(header.data(), header.size()));
    Bytes body(32, 0);
    ASSERT_TRUE(node_.read(body.data(), body.size()));
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 6), Bytes(raw.begin() + 8, raw.end()));
    // With echo left on, the reply would come back to the master as input to the printer.
    EXPECT_EQ(printer_->log().size(), 1u) << "nothing was echoed back as a command";
}

TEST_F(PtyPrinterServerTest, FaultsComeOutAsSilenceOrPartReplies) {
    PtyPrinterServer server(pty_.master(), printer_);
    // Both faults are injected before the thread starts. The first lets the 8 header bytes and 2
    // body bytes through, so the query yields "00" and not an error.
    printer_->injectFault("STATUS", "", Fault::shortReply(8 + 2, 1));
    printer_->injectFault("INFO", "FVER", Fault::noAnswer(1));
    ASSERT_EQ(server.start(), 0);

    EXPECT_EQ(query(node_, frameBytes("STATUS")), "00");
    // The host's read runs into its own timeout.
    EXPECT_EQ(query(node_, frameBytes("INFO", "FVER")), "header failed");
    // The silence ends with the next command.
    EXPECT_EQ(query(node_, frameBytes("STATUS")), "00000");
}

TEST_F(PtyPrinterServerTest, StopsServingWhenThePrinterUnplugs) {
    PtyPrinterServer server(pty_.master(), printer_);
    printer_->injectFault("STATUS", "", Fault::unplug(Transfer::kFrameWrite));
    ASSERT_EQ(server.start(), 0);
    {
        const Exchange exchange(node_);
        const Bytes frame = frameBytes("STATUS");
        // The write succeeds even though the printer vanishes on this frame: the host has merely
        // handed its bytes to the pty, and the fault strikes when the server passes them on.
        ASSERT_TRUE(node_.write(frame.data(), frame.size()));
    }
    EXPECT_TRUE(waitUntil([&] { return server.stopped(); }));
    // A server whose printer has gone cannot be started again, but stop() may still be called on
    // it. The log is empty because the frame was never taken.
    EXPECT_EQ(server.start(), -1);
    server.stop();
    EXPECT_TRUE(printer_->log().empty());
}

TEST_F(PtyPrinterServerTest, StepsFromTheCallersPollLoop) {
    PtyPrinterServer server(pty_.master(), printer_);
    EXPECT_EQ(server.fd(), pty_.master());

    // Nobody has the node open.
    pollfd p{server.fd(), server.pollEvents(), 0};
    // A zero timeout is enough, since a master whose slave side was opened and closed reports the
    // hang-up at once.
    ASSERT_EQ(poll(&p, 1, 0), 1);
    EXPECT_EQ(server.handleEvents(p.revents), PtyPrinterServer::Step::kHungUp);

    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
    const int host = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    const Bytes frame = frameBytes("STATUS");
    ASSERT_EQ(::write(host, frame.data(), frame.size()), 32);
    p = {server.fd(), server.pollEvents(), 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(server.handleEvents(p.revents), PtyPrinterServer::Step::kServed);

    Bytes reply(64, 0);
    pollfd h{host, POLLIN, 0};
    ASSERT_EQ(poll(&h, 1, 5000), 1);
    const ssize_t n = ::read(host, reply.data(), reply.size());
    // Eight header bytes, five status digits and the CR come in one read, as the server had
    // written the whole reply before handleEvents() returned.
    ASSERT_EQ(n, 8 + 6);
    EXPECT_EQ(textOf(Bytes(reply.begin() + 8, reply.begin() + n)), "00000\r");
    ::close(host);

    p = {server.fd(), server.pollEvents(), 0};
    ASSERT_EQ(poll(&p, 1, 0), 1);
    // Hanging up is not an end state: the same server went from hung up to served and back. A
    // caller's loop should go on after kHungUp and leave off at kStopped.
    EXPECT_EQ(server.handleEvents(p.revents), PtyPrinterServer::Step::kHungUp);

    printer_->unplug();
    // Once the printer is unplugged the step reports kStopped, even when it is told there is
    // input.
    EXPECT_EQ(server.handleEvents(POLLIN), PtyPrinterServer::Step::kStopped);
}

TEST_F(PtyPrinterServerTest, ReplyWrittenWhileTheNodeIsClosedWaitsForTheHost) {
    PtyPrinterServer server(pty_.master(), printer_);
    const int host = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    const Bytes frame = frameBytes("STATUS");
    ASSERT_EQ(::write(host, frame.data(), frame.size()), 32);
    ::close(host);

    // The frame is still there to read after the host closed, and the reply
    // goes out although nobody has the node open.
    pollfd p{server.fd(), server.pollEvents(), 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    // Waiting input comes before the hang-up: the closed slave must not make the server drop a
    // frame that was written in full.
    EXPECT_EQ(server.handleEvents(p.revents), PtyPrinterServer::Step::kServed);

    const int again = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    Bytes reply(64, 0);
    pollfd h{again, POLLIN, 0};
    ASSERT_EQ(poll(&h, 1, 5000), 1);
    EXPECT_EQ(::read(again, reply.data(), reply.size()), 8 + 6);
    ::close(again);
}

TEST_F(PtyPrinterServerTest, DestructorStopsARunningServer) {
    {
        // Left running at the end of the scope, so the destructor has to end the thread by itself.
        // It must not close the master, which the next server takes over.
        PtyPrinterServer server(pty_.master(), printer_);
        ASSERT_EQ(server.start(), 0);
        EXPECT_EQ(server.start(), 0) << "already running";
    }
    // The master is free for another server.
    PtyPrinterServer next(pty_.master(), printer_);
    ASSERT_EQ(next.start(), 0);
    EXPECT_EQ(query(node_, frameBytes("STATUS")), "00000");
}

}  // namespace
}  // namespace iserial
