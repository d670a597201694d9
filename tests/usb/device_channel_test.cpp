#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device_channel.h"
#include "usblp_transport.h"

namespace iserial {
namespace {

int OpenDescriptorCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;  // the directory stream's own descriptor
}

// The printer's end of a raw pty; the channel opens the other end by path,
// as it opens /dev/usb/lpN. Keeping one slave descriptor open ourselves would
// hide hang-ups, so the slave is only opened by the code under test.
class PtyPrinter {
public:
    PtyPrinter() {
        int slave = -1;
        EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        path_ = ptsname(master_);
        close(slave);
    }
    ~PtyPrinter() { hangUp(); }

    const std::string& path() const { return path_; }
    void send(const std::vector<unsigned char>& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<unsigned char> received(std::size_t count) const {
        std::vector<unsigned char> bytes(count);
        std::size_t got = 0;
        while (got < count) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            const ssize_t n = read(master_, bytes.data() + got, count - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
    void hangUp() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string path_;
};

// Counts opens and closes while keeping the real transport.
class CountingTransport : public UsblpTransport {
public:
    Result<Handle> open(const std::string& path) override {
        ++opens;
        return UsblpTransport::open(path);
    }
    void close(Handle handle) override {
        ++closes;
        UsblpTransport::close(handle);
    }
    int opens = 0;
    int closes = 0;
};

TEST(DeviceChannel, NodeThatIsNotThereIsGoneAndLeavesNothingOpen) {
    const int before = OpenDescriptorCount();
    for (const std::string path : {"/dev/usb/no-such-lp", "", "/nonexistent/dir/lp0"}) {
        SCOPED_TRACE(path);
        DeviceChannel channel(path, std::make_shared<UsblpTransport>());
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
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(DeviceChannel, ShortReadSucceedsAndLeavesTheRestOfTheBuffer) {
    PtyPrinter printer;
    DeviceChannel channel(printer.path(), std::make_shared<UsblpTransport>());
    const int before = OpenDescriptorCount();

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
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "01100");
    for (std::size_t i = 5; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAA) << "byte " << i;
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(DeviceChannel, WriteDeliversEveryByteAndClosesTheNode) {
    PtyPrinter printer;
    DeviceChannel channel(printer.path(), std::make_shared<UsblpTransport>());
    const int before = OpenDescriptorCount();
    std::vector<unsigned char> frame(32);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 7);

    EXPECT_TRUE(channel.write(frame.data(), frame.size()));
    EXPECT_EQ(printer.received(frame.size()), frame);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(DeviceChannel, ExchangeOpensOnceAndClosesAtItsEnd) {
    PtyPrinter printer;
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

// A pty keeps bytes nobody read, as usblp keeps a reply that came after the
// host gave up: the next exchange must not take them for its own reply.
TEST(DeviceChannel, ExchangeDropsWhatAnEarlierOneLeftUnread) {
    PtyPrinter printer;
    DeviceChannel channel(printer.path(), std::make_shared<UsblpTransport>());
    {
        const Exchange first(channel);
        ASSERT_TRUE(first.opened());
        printer.send({'L', 'A', 'T', 'E', 0x0D});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Exchange second(channel);
    ASSERT_TRUE(second.opened());
    printer.send({'N', 'E', 'W', 0x0D});
    std::array<unsigned char, 32> buffer{};
    const Result<std::size_t> read = channel.read(buffer.data(), buffer.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read)),
              "NEW\r");
}

TEST(DeviceChannel, PrinterThatNeverAnswersTimesOutWithinTheLimit) {
    PtyPrinter printer;
    DeviceChannel channel(printer.path(), std::make_shared<UsblpTransport>());
    channel.setTransferTimeoutMs(200);
    std::array<unsigned char, 8> buffer{};
    const auto start = std::chrono::steady_clock::now();
    const Result<std::size_t> read = channel.read(buffer.data(), buffer.size());
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), DeviceError::kTimeout);
    EXPECT_GE(waited, std::chrono::milliseconds(150));
}

TEST(DeviceChannel, HangUpIsGoneAtOnceAndTheNodeIsStillClosed) {
    auto printer = std::make_unique<PtyPrinter>();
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
                  std::chrono::milliseconds(DeviceChannel::kTransferTimeoutMs));
    }
    EXPECT_EQ(transport->opens, 1);
    EXPECT_EQ(transport->closes, 1);
}

void Ignore(int) {}

TEST(DeviceChannel, SignalDuringTheWaitDoesNotFailTheRead) {
    struct sigaction action {};
    action.sa_handler = Ignore;  // no SA_RESTART: poll() sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    PtyPrinter printer;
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

}  // namespace
}  // namespace iserial
