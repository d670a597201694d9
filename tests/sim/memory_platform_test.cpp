#include "memory_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_bytes.h"
#include "memory_channel.h"

namespace {

using host_bytes::Bytes;
using host_bytes::Frame;
using host_bytes::Text;
using Fault = SimulatedPrinter::Fault;
using Transfer = SimulatedPrinter::Transfer;

constexpr char kLp0[] = "/dev/usb/lp0";
constexpr char kLp1[] = "/dev/usb/lp1";

class MemoryPlatformTest : public ::testing::Test {
protected:
    MemoryPlatformTest() {
        printer_ = platform_.AddPrinter("1209", "0001", kLp0);
        printer_->SetStatus("00000");
        channel_ = Channel(kLp0);
    }

    std::unique_ptr<CComDevice> Channel(const std::string& path) {
        std::unique_ptr<CComDevice> channel = platform_.MakeChannel();
        channel->SetDevicePath(path);
        return channel;
    }

    // Frame write, header read, body read; the body text up to CR.
    std::string Query(CComDevice& channel, const Bytes& frame) {
        if (channel.Write(frame.data(), frame.size()) != 0) return "write failed";
        Bytes header(8, 0);
        if (channel.Read(header.data(), header.size()) != 0) return "header failed";
        Bytes body(32, 0);
        if (channel.Read(body.data(), body.size()) != 0) return "body failed";
        const std::string text = Text(body);
        return text.substr(0, text.find_first_of(std::string("\r\0", 2)));
    }

    std::vector<std::string> ListedPaths() {
        std::vector<PresentUsbDevice> devices;
        EXPECT_EQ(platform_.ListPresentDevices(devices), 0);
        std::vector<std::string> paths;
        for (const auto& device : devices) {
            paths.insert(paths.end(), device.interfacePaths.begin(), device.interfacePaths.end());
        }
        return paths;
    }

    MemoryPlatform platform_;
    std::shared_ptr<SimulatedPrinter> printer_;
    std::unique_ptr<CComDevice> channel_;
};

TEST_F(MemoryPlatformTest, ReplyIsLostWhenTheNodeIsReopenedBeforeTheReads) {
    // Each lone transfer opens the node anew: the reply is thrown away.
    EXPECT_EQ(Query(*channel_, Frame("STATUS")), "");
    EXPECT_EQ(platform_.OpenCount(kLp0), 3);
    EXPECT_EQ(platform_.CloseCount(kLp0), 3);

    // One open for the whole exchange keeps it.
    {
        const ExchangeScope scope(*channel_);
        ASSERT_TRUE(scope.opened());
        EXPECT_EQ(Query(*channel_, Frame("STATUS")), "00000");
        EXPECT_EQ(platform_.OpenHandles(kLp0), 1);
    }
    EXPECT_EQ(platform_.OpenCount(kLp0), 4);
    EXPECT_EQ(platform_.CloseCount(kLp0), 4);
    EXPECT_EQ(platform_.OpenHandles(), 0);
}

TEST_F(MemoryPlatformTest, RecordsEveryTransfer) {
    {
        const ExchangeScope scope(*channel_);
        Query(*channel_, Frame("STATUS"));
    }
    const auto& transfers = platform_.Transfers();
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_EQ(transfers[0].direction, MemoryPlatform::Direction::kWrite);
    EXPECT_EQ(transfers[0].path, kLp0);
    EXPECT_EQ(transfers[0].bytes, Frame("STATUS"));
    EXPECT_TRUE(transfers[0].ok);
    EXPECT_EQ(transfers[1].direction, MemoryPlatform::Direction::kRead);
    EXPECT_EQ(transfers[1].requested, 8u);
    EXPECT_EQ(transfers[1].bytes.size(), 8u);
    EXPECT_EQ(transfers[2].requested, 32u);
    EXPECT_EQ(Text(transfers[2].bytes), "00000\r");
    platform_.ClearTransfers();
    EXPECT_TRUE(platform_.Transfers().empty());
}

TEST_F(MemoryPlatformTest, ShortReadLeavesTheRestOfTheBufferAlone) {
    const ExchangeScope scope(*channel_);
    const Bytes frame = Frame("STATUS");
    channel_->Write(frame.data(), frame.size());
    Bytes header(8);
    channel_->Read(header.data(), header.size());
    Bytes body(32, 0xAA);
    EXPECT_EQ(channel_->Read(body.data(), body.size()), 0);
    EXPECT_EQ(Text(Bytes(body.begin(), body.begin() + 6)), "00000\r");
    EXPECT_EQ(Bytes(body.begin() + 6, body.end()), Bytes(26, 0xAA));
}

TEST_F(MemoryPlatformTest, NodesThatCannotBeOpened) {
    platform_.AddDevice({"USB\\VID_1209&PID_0001"}, {kLp1});
    platform_.Attach(kLp1, std::make_shared<SimulatedPrinter>());
    struct Case {
        const char* name;
        std::string path;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"no such node", "/dev/usb/lp9", [] {}},
        {"empty path", "", [] {}},
        {"unplugged", kLp1, [&] { platform_.Unplug(kLp1); }},
        {"permission denied", kLp1, [&] { platform_.SetPermissionDenied(kLp1, true); }},
        {"printer unplugged itself", kLp1,
         [&] {
             auto printer = std::make_shared<SimulatedPrinter>();
             printer->Unplug();
             platform_.Attach(kLp1, printer);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto channel = Channel(c.path);
        Bytes buffer(8);
        EXPECT_EQ(channel->Write(buffer.data(), buffer.size()), -1);
        EXPECT_EQ(channel->Read(buffer.data(), buffer.size()), -1);
        EXPECT_EQ(channel->BeginExchange(), -1);
        EXPECT_EQ(platform_.OpenCount(c.path), 0);
        EXPECT_EQ(platform_.OpenHandles(), 0);
        EXPECT_TRUE(platform_.Transfers().empty());

        platform_.Replug(kLp1);
        platform_.SetPermissionDenied(kLp1, false);
    }
    // Once let back in, the node works.
    const auto channel = Channel(kLp1);
    const ExchangeScope scope(*channel);
    EXPECT_EQ(Query(*channel, Frame("STATUS")), "00000");
}

TEST_F(MemoryPlatformTest, SecondOpenOfABusyNodeFails) {
    const ExchangeScope scope(*channel_);
    const auto other = Channel(kLp0);
    EXPECT_EQ(other->BeginExchange(), -1);
    Bytes buffer(8);
    EXPECT_EQ(other->Read(buffer.data(), buffer.size()), -1);
    EXPECT_EQ(platform_.OpenCount(kLp0), 1);
}

TEST_F(MemoryPlatformTest, UnplugDuringAnOpenExchangeFailsItsTransfers) {
    const ExchangeScope scope(*channel_);
    const Bytes frame = Frame("STATUS");
    ASSERT_EQ(channel_->Write(frame.data(), frame.size()), 0);
    platform_.Unplug(kLp0);
    Bytes header(8);
    EXPECT_EQ(channel_->Read(header.data(), header.size()), -1);
    EXPECT_EQ(channel_->Write(frame.data(), frame.size()), -1);
    EXPECT_FALSE(platform_.Transfers().back().ok);
}

TEST_F(MemoryPlatformTest, FaultsOfThePrinterBecomeFailedTransfers) {
    struct Case {
        const char* name;
        Fault fault;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"fail frame", Fault::Fail(Transfer::kFrameWrite, 1), "write failed"},
        {"fail header", Fault::Fail(Transfer::kHeaderRead, 1), "header failed"},
        {"fail body", Fault::Fail(Transfer::kBodyRead, 1), "body failed"},
        // The real channel would wait out its timeout first.
        {"no answer", Fault::NoAnswer(1), "header failed"},
        {"short", Fault::ShortReply(8 + 3, 1), "000"},
        {"unplug", Fault::Unplug(Transfer::kBodyRead), "body failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printer_->InjectFault("STATUS", "", c.fault);
        {
            const ExchangeScope scope(*channel_);
            EXPECT_EQ(Query(*channel_, Frame("STATUS")), c.result);
        }
        EXPECT_EQ(platform_.OpenHandles(), 0);
        printer_->PowerCycle();
    }
}

TEST_F(MemoryPlatformTest, NodeServedByNothingTakesWritesButNeverAnswers) {
    platform_.AddDevice({"USB\\VID_1209&PID_0001"}, {kLp1});
    const auto channel = Channel(kLp1);
    const ExchangeScope scope(*channel);
    EXPECT_EQ(Query(*channel, Frame("STATUS")), "header failed");
}

TEST_F(MemoryPlatformTest, ListsPresentDevicesInOrder) {
    platform_.AddDevice({"USB\\VID_046D&PID_C52B&REV_1201", "USB\\VID_046D&PID_C52B"}, {});
    platform_.AddDevice({"USB\\VID_1209&PID_0001&REV_0100"}, {kLp1, "/dev/usb/lp2"});
    std::vector<PresentUsbDevice> devices;
    ASSERT_EQ(platform_.ListPresentDevices(devices), 0);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].hardwareIds, (std::vector<std::string>{"USB\\VID_1209&PID_0001&REV_0100",
                                                                "USB\\VID_1209&PID_0001"}));
    EXPECT_TRUE(devices[1].interfacePaths.empty());
    EXPECT_EQ(devices[2].interfacePaths, (std::vector<std::string>{kLp1, "/dev/usb/lp2"}));

    // A device that lost one node shows the rest; one that lost all is gone;
    // one that never had any stays.
    platform_.Unplug(kLp1);
    EXPECT_EQ(ListedPaths(), (std::vector<std::string>{kLp0, "/dev/usb/lp2"}));
    printer_->Unplug();
    platform_.Unplug("/dev/usb/lp2");
    ASSERT_EQ(platform_.ListPresentDevices(devices), 0);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].interfacePaths.empty());

    platform_.Replug(kLp0);
    EXPECT_EQ(ListedPaths(), (std::vector<std::string>{kLp0}));
}

TEST_F(MemoryPlatformTest, ListingCanBeMadeToFail) {
    platform_.SetListFails(true);
    std::vector<PresentUsbDevice> devices(2);
    EXPECT_EQ(platform_.ListPresentDevices(devices), -1);
    EXPECT_TRUE(devices.empty());
    platform_.SetListFails(false);
    EXPECT_EQ(ListedPaths(), (std::vector<std::string>{kLp0}));
}

TEST_F(MemoryPlatformTest, ChannelDestroyedInsideAnExchangeClosesItsHandle) {
    auto channel = Channel(kLp0);
    ASSERT_EQ(channel->BeginExchange(), 0);
    channel.reset();
    EXPECT_EQ(platform_.OpenHandles(), 0);
    EXPECT_EQ(platform_.CloseCount(kLp0), 1);
}

}  // namespace
