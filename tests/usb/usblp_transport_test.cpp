#include "usblp_transport.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_channel.h"
#include "printer_end.h"
#include "usblp_node_model.h"

namespace iserial {
namespace {

void ignore(int) {}

TEST(UsblpTransport, SignalDuringTheWaitDoesNotFailTheRead) {
    struct sigaction action {};
    action.sa_handler = ignore;  // no SA_RESTART: poll() sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    PrinterEnd printer;
    DeviceChannel channel(printer.path(), std::make_shared<UsblpTransport>());
    const Exchange exchange(channel);
    ASSERT_TRUE(exchange.opened());
    const pthread_t reader = pthread_self();
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printer.send({'0', '0', '0', '0', '0', 0x0D});
    });
    std::array<unsigned char, 32> buffer{};
    const Result<std::size_t> read = channel.read(buffer.data(), buffer.size());
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "00000");
}

// The transport over a model of usblp's node, for what a pty cannot show.
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

constexpr char kLp0[] = "/dev/usb/lp0";
constexpr int kLimitMs = 2000;

DeviceChannel channelTo(const std::shared_ptr<UsblpNodeModel>& node) {
    return DeviceChannel(kLp0, std::make_shared<UsblpTransport>(node));
}

// A frame and its data block on one open of the node, as a setting write
// sends them; the node is closed right behind the block.
struct TwoWrites {
    Result<void> frame = DeviceError::kIo;
    Result<void> block = DeviceError::kIo;
};

TwoWrites frameAndBlock(const std::shared_ptr<UsblpNodeModel>& node) {
    DeviceChannel channel = channelTo(node);
    channel.setTransferTimeoutMs(kLimitMs);
    const Exchange exchange(channel);
    EXPECT_TRUE(exchange.opened());
    const Bytes frame(32, 'F');
    const Bytes block(32, 'B');
    TwoWrites writes;
    writes.frame = channel.write(frame.data(), frame.size());
    if (writes.frame) writes.block = channel.write(block.data(), block.size());
    return writes;
}

// usblp's write returns once queued and its close cancels what is pending:
// a write is reported only once the printer has taken it, and one it has
// not taken by the limit fails, never passes for written.
TEST(UsblpTransportOnUsblp, WriteIsDoneOnlyWhenThePrinterHasTakenIt) {
    struct Case {
        const char* name;
        std::optional<milliseconds> takeDelay;
        bool written;
        std::size_t takenBytes;
    };
    const Case cases[] = {
        {"at once", milliseconds(0), true, 64},
        {"half a second late", milliseconds(500), true, 64},
        {"never", std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = std::make_shared<UsblpNodeModel>(kLp0);
        node->setTakeDelay(c.takeDelay);
        const TwoWrites writes = frameAndBlock(node);
        EXPECT_EQ(writes.frame.ok() && writes.block.ok(), c.written);
        if (!c.written) {
            EXPECT_EQ(writes.frame.error(), DeviceError::kTimeout);
        }
        EXPECT_EQ(node->taken().size(), c.takenBytes);
        EXPECT_FALSE(node->isOpen());
    }
}

TEST(UsblpTransportOnUsblp, ZeroLengthPacketIsNotTheReply) {
    auto node = std::make_shared<UsblpNodeModel>(kLp0);
    DeviceChannel channel = channelTo(node);
    channel.setTransferTimeoutMs(kLimitMs);
    const Exchange exchange(channel);
    ASSERT_TRUE(exchange.opened());
    node->send({0x1B, 'R', '0', '0', '0', '0', '0', '6'});
    node->sendZeroLengthPacket();
    std::thread printer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        node->send({'0', '0', '0', '0', '0', 0x0D});
    });
    std::array<unsigned char, 8> header{};
    const Result<std::size_t> gotHeader = channel.read(header.data(), header.size());
    std::array<unsigned char, 32> body{};
    const Result<std::size_t> gotBody = channel.read(body.data(), body.size());
    printer.join();
    ASSERT_TRUE(gotHeader);
    EXPECT_EQ(*gotHeader, 8u);
    ASSERT_TRUE(gotBody);
    EXPECT_EQ(std::string(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(*gotBody)),
              "00000\r");
}

std::optional<DeviceError> transferError(DeviceChannel& channel, bool write) {
    std::array<unsigned char, 32> bytes{};
    if (write) {
        const Result<void> r = channel.write(bytes.data(), bytes.size());
        return r ? std::nullopt : std::optional(r.error());
    }
    const Result<std::size_t> r = channel.read(bytes.data(), bytes.size());
    return r ? std::nullopt : std::optional(r.error());
}

// usblp fails the transfer with EIO first and hangs up the node a little
// later: the printer is gone, not an I/O error, wherever the host waits.
TEST(UsblpTransportOnUsblp, UnplugDuringATransferIsGone) {
    for (const bool duringWrite : {false, true}) {
        SCOPED_TRACE(duringWrite ? "while the printer takes a write" : "while a read waits");
        auto node = std::make_shared<UsblpNodeModel>(kLp0);
        node->setTakeDelay(std::nullopt);
        DeviceChannel channel = channelTo(node);
        channel.setTransferTimeoutMs(2000);
        const Exchange exchange(channel);
        ASSERT_TRUE(exchange.opened());
        std::thread unplug([&] {
            std::this_thread::sleep_for(milliseconds(100));
            node->unplug(milliseconds(150));
        });
        const std::optional<DeviceError> error = transferError(channel, duringWrite);
        unplug.join();
        EXPECT_EQ(error, DeviceError::kGone);
    }
}

}  // namespace
}  // namespace iserial
