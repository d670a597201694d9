#include "device_channel.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "printer_end.h"

// The channel over this system's own transport, against a printer end that
// the transport opens as it opens a printer: the same cases on every system.

namespace iserial {
namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// Counts opens and closes while keeping the real transport, and runs
// `afterOpen` between an open and whatever the channel does next with it.
class CountingTransport : public NodeTransport {
public:
    Result<Handle> open(const std::string& path) override {
        ++opens;
        Result<Handle> handle = NodeTransport::open(path);
        if (handle && afterOpen) afterOpen();
        return handle;
    }
    void close(Handle handle) override {
        ++closes;
        NodeTransport::close(handle);
    }
    std::function<void()> afterOpen;
    int opens = 0;
    int closes = 0;
};

// A reply that comes long after the time limit, unless the test is over
// first: a read that does not keep to its limit returns with it instead of
// hanging the test.
class LateReply {
public:
    LateReply(PrinterEnd& printer, Bytes bytes, milliseconds delay)
        : thread_([this, &printer, bytes, delay] {
              std::unique_lock lock(mutex_);
              if (!over_.wait_for(lock, delay, [this] { return cancelled_; })) {
                  lock.unlock();
                  printer.send(bytes);
              }
          }) {}
    ~LateReply() {
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        over_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable over_;
    bool cancelled_ = false;
    std::thread thread_;
};

std::string textOf(const std::array<unsigned char, 32>& buffer, std::size_t count) {
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

TEST(DeviceChannel, NodeThatIsNotThereIsGoneAndLeavesNothingOpen) {
    const int before = openHandleCount();
    for (const std::string& path : missingNodePaths()) {
        SCOPED_TRACE(path);
        DeviceChannel channel(path, std::make_shared<NodeTransport>());
        std::array<unsigned char, 8> buffer{};
        const Result<std::size_t> read = channel.read(buffer.data(), buffer.size());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), DeviceError::kGone);
        const Result<void> written = channel.write(buffer.data(), buffer.size());
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), DeviceError::kGone);
        const Exchange exchange(channel);
        ASSERT_FALSE(exchange.opened());
        EXPECT_EQ(exchange.opened().error(), DeviceError::kGone);
    }
    EXPECT_EQ(openHandleCount(), before);
}

TEST(DeviceChannel, ShortReadSucceedsAndLeavesTheRestOfTheBuffer) {
    PrinterEnd printer;
    DeviceChannel channel(printer.path(), std::make_shared<NodeTransport>());
    const int before = openHandleCount();

    std::array<unsigned char, 32> buffer;
    buffer.fill(0xAA);
    Result<std::size_t> read = DeviceError::kIo;
    {
        const Exchange exchange(channel);
        ASSERT_TRUE(exchange.opened());
        printer.send({'0', '1', '1', '0', '0'});
        read = channel.read(buffer.data(), buffer.size());
    }
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, 5u);
    EXPECT_EQ(textOf(buffer, 5), "01100");
    for (std::size_t i = 5; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAA) << "byte " << i;
    printer.settle();
    EXPECT_EQ(openHandleCount(), before);
}

TEST(DeviceChannel, WriteDeliversEveryByteAndClosesTheNode) {
    PrinterEnd printer;
    DeviceChannel channel(printer.path(), std::make_shared<NodeTransport>());
    const int before = openHandleCount();
    Bytes frame(32);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 7);

    EXPECT_TRUE(channel.write(frame.data(), frame.size()));
    EXPECT_EQ(printer.received(frame.size()), frame);
    printer.settle();
    EXPECT_EQ(openHandleCount(), before);
}

TEST(DeviceChannel, ExchangeOpensOnceAndClosesAtItsEnd) {
    PrinterEnd printer;
    auto transport = std::make_shared<CountingTransport>();
    DeviceChannel channel(printer.path(), transport);
    std::array<unsigned char, 8> buffer{};
    {
        const Exchange exchange(channel);
        ASSERT_TRUE(exchange.opened());
        EXPECT_TRUE(channel.write(buffer.data(), buffer.size()));
        printer.send({1, 2, 3});
        EXPECT_TRUE(channel.read(buffer.data(), buffer.size()));
        EXPECT_EQ(transport->opens, 1);
        EXPECT_EQ(transport->closes, 0);
    }
    EXPECT_EQ(transport->closes, 1);

    // Outside an exchange each transfer stands alone again.
    EXPECT_TRUE(channel.write(buffer.data(), buffer.size()));
    EXPECT_EQ(transport->opens, 2);
    EXPECT_EQ(transport->closes, 2);
}

// What the printer sent before the exchange began (a reply that came after
// the host gave up on it) must not pass for the exchange's own reply.
TEST(DeviceChannel, ExchangeDropsWhatThePrinterSentBeforeIt) {
    PrinterEnd printer;
    auto transport = std::make_shared<CountingTransport>();
    transport->afterOpen = [&] { printer.send({'L', 'A', 'T', 'E', 0x0D}); };
    DeviceChannel channel(printer.path(), transport);
    const Exchange exchange(channel);
    ASSERT_TRUE(exchange.opened());
    printer.send({'N', 'E', 'W', 0x0D});
    std::array<unsigned char, 32> buffer{};
    const Result<std::size_t> read = channel.read(buffer.data(), buffer.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(textOf(buffer, *read), "NEW\r");
}

TEST(DeviceChannel, PrinterThatNeverAnswersTimesOutWithinTheLimit) {
    PrinterEnd printer;
    DeviceChannel channel(printer.path(), std::make_shared<NodeTransport>());
    channel.setTransferTimeoutMs(200);
    std::array<unsigned char, 8> buffer{};
    const LateReply late(printer, {'L', 'A', 'T', 'E'}, milliseconds(3000));
    const auto start = std::chrono::steady_clock::now();
    const Result<std::size_t> read = channel.read(buffer.data(), buffer.size());
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(read) << "read " << *read << " bytes after "
                       << std::chrono::duration_cast<milliseconds>(waited).count() << " ms";
    EXPECT_EQ(read.error(), DeviceError::kTimeout);
    EXPECT_GE(waited, milliseconds(150));
    EXPECT_LT(waited, milliseconds(2000));
}

// The read that ran out of time is over when it returns: it neither writes
// into its buffer afterwards nor takes bytes meant for the next read.
TEST(DeviceChannel, ReadThatTimedOutLeavesTheLaterReplyToTheNextRead) {
    PrinterEnd printer;
    DeviceChannel channel(printer.path(), std::make_shared<NodeTransport>());
    channel.setTransferTimeoutMs(200);
    const Exchange exchange(channel);
    ASSERT_TRUE(exchange.opened());

    std::array<unsigned char, 32> abandoned;
    abandoned.fill(0xAA);
    const Result<std::size_t> timedOut = channel.read(abandoned.data(), abandoned.size());
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(), DeviceError::kTimeout);

    // The reply comes while the next read waits for it.
    channel.setTransferTimeoutMs(2000);
    std::thread replier([&] {
        std::this_thread::sleep_for(milliseconds(100));
        printer.send({'N', 'E', 'W', 0x0D});
    });
    std::array<unsigned char, 32> buffer{};
    const Result<std::size_t> read = channel.read(buffer.data(), buffer.size());
    replier.join();
    ASSERT_TRUE(read) << describe(read.error());
    EXPECT_EQ(textOf(buffer, *read), "NEW\r");
    for (std::size_t i = 0; i < abandoned.size(); ++i) {
        EXPECT_EQ(abandoned[i], 0xAA) << "byte " << i;
    }
}

TEST(DeviceChannel, HangUpIsGoneAtOnceAndTheNodeIsStillClosed) {
    auto printer = std::make_unique<PrinterEnd>();
    auto transport = std::make_shared<CountingTransport>();
    DeviceChannel channel(printer->path(), transport);
    {
        const Exchange exchange(channel);
        ASSERT_TRUE(exchange.opened());
        printer->hangUp();
        std::array<unsigned char, 8> buffer{};
        const auto start = std::chrono::steady_clock::now();
        const Result<std::size_t> read = channel.read(buffer.data(), buffer.size());
        const Result<void> written = channel.write(buffer.data(), buffer.size());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), DeviceError::kGone);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), DeviceError::kGone);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  milliseconds(DeviceChannel::kTransferTimeoutMs));
    }
    EXPECT_EQ(transport->opens, 1);
    EXPECT_EQ(transport->closes, 1);
    // Gone for good: the next open finds nothing.
    std::array<unsigned char, 8> buffer{};
    const Result<std::size_t> again = channel.read(buffer.data(), buffer.size());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), DeviceError::kGone);
}

}  // namespace
}  // namespace iserial
