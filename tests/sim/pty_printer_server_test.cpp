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

#include "com_device.h"
#include "host_bytes.h"

namespace {

using host_bytes::Block;
using host_bytes::Bytes;
using host_bytes::Frame;
using host_bytes::Text;
using Fault = SimulatedPrinter::Fault;
using Transfer = SimulatedPrinter::Transfer;

// A pty pair whose slave side plays the printer node. The slave descriptor
// openpty() hands out is closed at once: the host opens the node by its path.
class Pty {
public:
    Pty() {
        int slave = -1;
        char name[128] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        ::close(slave);
        path_ = name;
    }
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
std::string Query(CComDevice& node, const Bytes& frame) {
    const ExchangeScope scope(node);
    if (!scope.opened()) return "open failed";
    if (node.Write(frame.data(), frame.size()) != 0) return "write failed";
    Bytes header(8, 0);
    if (node.Read(header.data(), header.size()) != 0) return "header failed";
    Bytes body(32, 0);
    if (node.Read(body.data(), body.size()) != 0) return "body failed";
    const std::string text = Text(body);
    return text.substr(0, text.find_first_of(std::string("\r\0", 2)));
}

bool WaitUntil(const std::function<bool()>& done) {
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
        ASSERT_GE(pty_.master(), 0);
        printer_->SetSerialNumber("PTY0001");
        printer_->SetStatus("00000");
        printer_->SetUsbISerial(true);
        node_.SetDevicePath(pty_.path());
    }

    Pty pty_;
    std::shared_ptr<SimulatedPrinter> printer_ = std::make_shared<SimulatedPrinter>();
    CComDevice node_;
};

TEST_F(PtyPrinterServerTest, ServesQueriesAndASettingWriteFromItsThread) {
    PtyPrinterServer server(pty_.master(), printer_);
    ASSERT_EQ(server.Start(), 0);

    EXPECT_EQ(Query(node_, Frame("STATUS")), "00000");
    EXPECT_EQ(Query(node_, Frame("INFO", "SERIAL_NUMBER")), "PTY0001");
    EXPECT_EQ(Query(node_, Frame("MNT_RD", "USB_ISERI_SET")), "01");
    {
        const ExchangeScope scope(node_);
        ASSERT_TRUE(scope.opened());
        const Bytes frame = Frame("MNT_WT", "USB_ISERI_SET", "00000004");
        const Bytes block = Block("00\r");
        EXPECT_EQ(node_.Write(frame.data(), frame.size()), 0);
        EXPECT_EQ(node_.Write(block.data(), block.size()), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return printer_->PendingUsbISerial().has_value(); }));
    EXPECT_EQ(printer_->PendingUsbISerial(), false);
    printer_->PowerCycle();
    EXPECT_EQ(Query(node_, Frame("MNT_RD", "USB_ISERI_SET")), "00");

    server.Stop();
    server.Stop();
    const auto log = printer_->Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3].Text("lp0"), "lp0  MNT_WT  USB_ISERI_SET  data 30 30 0D");
}

TEST_F(PtyPrinterServerTest, RepliesKeepTheirCrAndBytesAboveAscii) {
    // openpty() gives a cooked pty with echo; the server makes it raw.
    PtyPrinterServer server(pty_.master(), printer_);
    Bytes raw(8, '#');
    for (const unsigned char c : Bytes{'A', '\r', '\n', 0x03, 0xFF, 0x7F}) raw.push_back(c);
    printer_->InjectFault("INFO", "FVER", Fault::RawReply(raw));
    ASSERT_EQ(server.Start(), 0);

    const ExchangeScope scope(node_);
    const Bytes frame = Frame("INFO", "FVER");
    ASSERT_EQ(node_.Write(frame.data(), frame.size()), 0);
    Bytes header(8, 0);
    ASSERT_EQ(node_.Read(header.data(), header.size()), 0);
    Bytes body(32, 0);
    ASSERT_EQ(node_.Read(body.data(), body.size()), 0);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 6), Bytes(raw.begin() + 8, raw.end()));
    EXPECT_EQ(printer_->Log().size(), 1u) << "nothing was echoed back as a command";
}

TEST_F(PtyPrinterServerTest, FaultsComeOutAsSilenceOrPartReplies) {
    PtyPrinterServer server(pty_.master(), printer_);
    printer_->InjectFault("STATUS", "", Fault::ShortReply(8 + 2, 1));
    printer_->InjectFault("INFO", "FVER", Fault::NoAnswer(1));
    ASSERT_EQ(server.Start(), 0);

    EXPECT_EQ(Query(node_, Frame("STATUS")), "00");
    // The host's read runs into its own timeout.
    EXPECT_EQ(Query(node_, Frame("INFO", "FVER")), "header failed");
    // The silence ends with the next command.
    EXPECT_EQ(Query(node_, Frame("STATUS")), "00000");
}

TEST_F(PtyPrinterServerTest, StopsServingWhenThePrinterUnplugs) {
    PtyPrinterServer server(pty_.master(), printer_);
    printer_->InjectFault("STATUS", "", Fault::Unplug(Transfer::kFrameWrite));
    ASSERT_EQ(server.Start(), 0);
    {
        const ExchangeScope scope(node_);
        const Bytes frame = Frame("STATUS");
        ASSERT_EQ(node_.Write(frame.data(), frame.size()), 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return server.Stopped(); }));
    EXPECT_EQ(server.Start(), -1);
    server.Stop();
    EXPECT_TRUE(printer_->Log().empty());
}

TEST_F(PtyPrinterServerTest, StepsFromTheCallersPollLoop) {
    PtyPrinterServer server(pty_.master(), printer_);
    EXPECT_EQ(server.fd(), pty_.master());

    // Nobody has the node open.
    pollfd p{server.fd(), server.PollEvents(), 0};
    ASSERT_EQ(poll(&p, 1, 0), 1);
    EXPECT_EQ(server.HandleEvents(p.revents), PtyPrinterServer::Step::kHungUp);

    const int host = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    const Bytes frame = Frame("STATUS");
    ASSERT_EQ(::write(host, frame.data(), frame.size()), 32);
    p = {server.fd(), server.PollEvents(), 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(server.HandleEvents(p.revents), PtyPrinterServer::Step::kServed);

    Bytes reply(64, 0);
    pollfd h{host, POLLIN, 0};
    ASSERT_EQ(poll(&h, 1, 5000), 1);
    const ssize_t n = ::read(host, reply.data(), reply.size());
    ASSERT_EQ(n, 8 + 6);
    EXPECT_EQ(Text(Bytes(reply.begin() + 8, reply.begin() + n)), "00000\r");
    ::close(host);

    p = {server.fd(), server.PollEvents(), 0};
    ASSERT_EQ(poll(&p, 1, 0), 1);
    EXPECT_EQ(server.HandleEvents(p.revents), PtyPrinterServer::Step::kHungUp);

    printer_->Unplug();
    EXPECT_EQ(server.HandleEvents(POLLIN), PtyPrinterServer::Step::kStopped);
}

TEST_F(PtyPrinterServerTest, ReplyWrittenWhileTheNodeIsClosedWaitsForTheHost) {
    PtyPrinterServer server(pty_.master(), printer_);
    const int host = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    const Bytes frame = Frame("STATUS");
    ASSERT_EQ(::write(host, frame.data(), frame.size()), 32);
    ::close(host);

    // The frame is still there to read after the host closed, and the reply
    // goes out although nobody has the node open.
    pollfd p{server.fd(), server.PollEvents(), 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(server.HandleEvents(p.revents), PtyPrinterServer::Step::kServed);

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
        PtyPrinterServer server(pty_.master(), printer_);
        ASSERT_EQ(server.Start(), 0);
        EXPECT_EQ(server.Start(), 0) << "already running";
    }
    // The master is free for another server.
    PtyPrinterServer next(pty_.master(), printer_);
    ASSERT_EQ(next.Start(), 0);
    EXPECT_EQ(Query(node_, Frame("STATUS")), "00000");
}

}  // namespace
