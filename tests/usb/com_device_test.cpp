/*
 * Drives CComDevice against a pseudo-terminal whose master end plays the printer, while the
 * channel opens the slave end by its path. Transfers outside an exchange open and close the node
 * for themselves; those between BeginExchange and EndExchange, or within an ExchangeScope, share
 * one open. The tests check this by comparing the process's descriptor count before and after, or
 * by counting calls to the virtual Open and Close.
 */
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

#include "com_device.h"

namespace {

// Counts the entries of /proc/self/fd, so it works on Linux only. With descriptors 0, 1 and 2
// open, the listing shows four entries and the result is 3.
int OpenDescriptorCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        // Skips "." and "..", which are no descriptors.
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
        // A terminal that is not raw would echo the printer's bytes back, turn CR into NL and hold
        // a reply until a line end. The reply "01100" has no line end and would never reach the
        // reader.
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        path_ = ptsname(master_);
        close(slave);
    }
    ~PtyPrinter() { HangUp(); }

    const std::string& path() const { return path_; }
    // ASSERT_EQ returns from this function only: a short write marks the test as failed, but the
    // caller runs on.
    void Send(const std::vector<unsigned char>& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Gathers bytes until `count` have come, since one read may return only part of a frame. On
    // silence, hang-up or error it returns the shorter vector it has, and the caller's comparison
    // fails.
    std::vector<unsigned char> Received(std::size_t count) const {
        std::vector<unsigned char> bytes(count);
        std::size_t got = 0;
        while (got < count) {
            pollfd p{master_, POLLIN, 0};
            // The two seconds apply to each wait, not to the whole call.
            if (poll(&p, 1, 2000) <= 0) break;
            const ssize_t n = read(master_, bytes.data() + got, count - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
    // May be called twice, as the destructor follows a test's own hang-up. Without the reset to -1
    // the second call could close an unrelated descriptor that had been given the same number.
    void HangUp() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string path_;
};

// Counts opens and closes while keeping the real transport.
class CountingChannel : public CComDevice {
public:
    // Counts before the real open, so a failed attempt counts too.
    Handle Open() override {
        ++opens;
        return CComDevice::Open();
    }
    void Close(Handle handle) override {
        ++closes;
        CComDevice::Close(handle);
    }
    int opens = 0;
    int closes = 0;
};

TEST(ComDevice, PathOfNoDeviceFailsAndLeavesNothingOpen) {
    const int before = OpenDescriptorCount();
    for (const std::string path : {"/dev/usb/no-such-lp", "", "/nonexistent/dir/lp0"}) {
        SCOPED_TRACE(path);
        CComDevice channel;
        channel.SetDevicePath(path);
        std::array<unsigned char, 8> buffer{};
        EXPECT_EQ(channel.Read(buffer.data(), buffer.size()), -1);
        EXPECT_EQ(channel.Write(buffer.data(), buffer.size()), -1);
        EXPECT_EQ(channel.BeginExchange(), -1);
        EXPECT_EQ(channel.Open(), CComDevice::kInvalidHandle);
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(ComDevice, ShortReadSucceedsAndLeavesTheRestOfTheBuffer) {
    PtyPrinter printer;
    CComDevice channel;
    channel.SetDevicePath(printer.path());
    // Taken once the printer exists, so that its master descriptor is in both counts.
    const int before = OpenDescriptorCount();

    ASSERT_EQ(channel.BeginExchange(), 0);
    printer.Send({'0', '1', '1', '0', '0'});
    std::array<unsigned char, 32> buffer;
    // Read returns 0 for success, not the number of bytes. The fill value, which the reply does
    // not contain, shows where the received bytes end.
    buffer.fill(0xAA);
    EXPECT_EQ(channel.Read(buffer.data(), buffer.size()), 0);
    channel.EndExchange();

    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "01100");
    for (std::size_t i = 5; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAA) << "byte " << i;
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(ComDevice, WriteDeliversEveryByteAndClosesTheNode) {
    PtyPrinter printer;
    CComDevice channel;
    channel.SetDevicePath(printer.path());
    const int before = OpenDescriptorCount();
    std::vector<unsigned char> frame(32);
    // Gives 32 different values from 0 to 217, so a lost, repeated or swapped byte shows in the
    // comparison.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 7);

    EXPECT_EQ(channel.Write(frame.data(), frame.size()), 0);
    EXPECT_EQ(printer.Received(frame.size()), frame);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(ComDevice, ExchangeOpensOnceAndEndClosesIt) {
    PtyPrinter printer;
    CountingChannel channel;
    channel.SetDevicePath(printer.path());
    std::array<unsigned char, 8> buffer{};
    {
        const ExchangeScope scope(channel);
        ASSERT_TRUE(scope.opened());
        EXPECT_EQ(channel.Write(buffer.data(), buffer.size()), 0);
        printer.Send({1, 2, 3});
        EXPECT_EQ(channel.Read(buffer.data(), buffer.size()), 0);
        EXPECT_EQ(channel.opens, 1);
        EXPECT_EQ(channel.closes, 0);
    }
    EXPECT_EQ(channel.closes, 1);

    // Outside an exchange each transfer stands alone again.
    EXPECT_EQ(channel.Write(buffer.data(), buffer.size()), 0);
    // The lone write opened and closed the node for itself, raising both counts from 1 to 2.
    EXPECT_EQ(channel.opens, 2);
    EXPECT_EQ(channel.closes, 2);
}

// Nothing is ever sent, so the test ends only because Read gives up by itself.
TEST(ComDevice, PrinterThatNeverAnswersFailsTheRead) {
    PtyPrinter printer;
    CComDevice channel;
    channel.SetDevicePath(printer.path());
    std::array<unsigned char, 8> buffer{};
    EXPECT_EQ(channel.Read(buffer.data(), buffer.size()), -1);
}

TEST(ComDevice, HangUpFailsTheTransferAndTheNodeIsStillClosed) {
    auto printer = std::make_unique<PtyPrinter>();
    CountingChannel channel;
    channel.SetDevicePath(printer->path());
    ASSERT_EQ(channel.BeginExchange(), 0);
    // Closing the master hangs up the slave that the exchange holds. Neither failed transfer may
    // close or reopen the node: that is left to EndExchange, hence one open and one close below.
    printer->HangUp();
    std::array<unsigned char, 8> buffer{};
    EXPECT_EQ(channel.Read(buffer.data(), buffer.size()), -1);
    EXPECT_EQ(channel.Write(buffer.data(), buffer.size()), -1);
    channel.EndExchange();
    EXPECT_EQ(channel.opens, 1);
    EXPECT_EQ(channel.closes, 1);
}

TEST(ComDevice, CloseIgnoresTheInvalidHandle) {
    const int before = OpenDescriptorCount();
    CComDevice channel;
    channel.Close(CComDevice::kInvalidHandle);
    channel.EndExchange();  // nothing begun
    EXPECT_EQ(OpenDescriptorCount(), before);
    // Presumes that the test was started with descriptor 0 open.
    EXPECT_NE(fcntl(0, F_GETFD), -1) << "descriptor 0 is a valid handle and must stay open";
}

// An empty handler rather than SIG_IGN, because an ignored signal would not interrupt poll().
void Ignore(int) {}

TEST(ComDevice, SignalDuringTheWaitDoesNotFailTheRead) {
    struct sigaction action {};
    action.sa_handler = Ignore;  // no SA_RESTART: poll() sees EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    PtyPrinter printer;
    CComDevice channel;
    channel.SetDevicePath(printer.path());
    ASSERT_EQ(channel.BeginExchange(), 0);
    // The signal must reach the thread that waits in Read; one sent to the whole process could be
    // delivered to another thread.
    const pthread_t reader = pthread_self();
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printer.Send({'0', '0', '0', '0', '0', 0x0D});
    });
    std::array<unsigned char, 32> buffer{};
    const int result = channel.Read(buffer.data(), buffer.size());
    // Join before the old action is restored: if Read returned early, a SIGUSR1 still to come
    // would meet the default action and end the process.
    interrupter.join();
    channel.EndExchange();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "00000");
}

}  // namespace
