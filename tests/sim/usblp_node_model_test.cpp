/*
 * Drives a UsblpNodeModel through open, read, write, poll and close, and compares results, errno
 * and poll bits with fixed values. Small helpers reduce a call to its result and error, or to the
 * bits poll reported, so that one expression can check it. Each test builds a node of its own, so
 * nothing carries over between tests. Where a call has to block, a second thread sleeps 50 ms and
 * then interrupts or unplugs the node, well inside the 1000 ms that the model is told to wait.
 */
#include "usblp_node_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

// The model against what the kernel's usblp was seen to do: each case is a
// fact a pty cannot show.

namespace iserial {
namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kLp0[] = "/dev/usb/lp0";

// The error is 0 unless the result is negative, so a successful call, a read of 0 included, never
// shows a stale errno.
struct Call {
    ssize_t result;
    int error;
};

// The buffer's size is the length asked for; it is not shrunk to the result, so only the first
// `result` bytes are from this read.
Call readFrom(UsblpNodeModel& node, int fd, Bytes& buffer) {
    errno = 0;
    const ssize_t n = node.read(fd, buffer.data(), buffer.size());
    return {n, n < 0 ? errno : 0};
}

Call writeTo(UsblpNodeModel& node, int fd, const Bytes& bytes) {
    errno = 0;
    const ssize_t n = node.write(fd, bytes.data(), bytes.size());
    return {n, n < 0 ? errno : 0};
}

// A timeout and a failed poll both come back as 0, so an expected 0 says only that no event was
// reported.
short pollFor(UsblpNodeModel& node, int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    return node.poll(&p, 1, timeoutMs) > 0 ? p.revents : 0;
}

TEST(UsblpNodeModel, OneOpenerAtATime) {
    UsblpNodeModel node(kLp0);
    const int fd = node.open(kLp0, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(node.open(kLp0, O_RDWR | O_NONBLOCK), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(node.close(fd), 0);
    const int again = node.open(kLp0, O_RDWR | O_NONBLOCK);
    EXPECT_GE(again, 0);
    node.close(again);
    errno = 0;
    EXPECT_EQ(node.open("/dev/usb/lp1", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(UsblpNodeModel, ReadTakesOneTransferAndAZeroLengthPacketReadsAsZero) {
    UsblpNodeModel node(kLp0);
    const int fd = node.open(kLp0, O_RDWR | O_NONBLOCK);
    Bytes buffer(4096);
    EXPECT_EQ(readFrom(node, fd, buffer).error, EAGAIN) << "nothing sent yet";

    // 1034 bytes are read as 1024 and then 10, and the short read ends that transfer. Exactly 1024
    // bytes have no short part, so a read of 0 follows them.
    node.send(Bytes(1024 + 10, 'x'));
    node.send(Bytes(1024, 'y'));
    EXPECT_EQ(pollFor(node, fd, POLLIN | POLLOUT, 0), POLLIN | POLLOUT);
    EXPECT_EQ(readFrom(node, fd, buffer).result, 1024);
    EXPECT_EQ(readFrom(node, fd, buffer).result, 10);
    EXPECT_EQ(readFrom(node, fd, buffer).result, 1024);
    EXPECT_EQ(readFrom(node, fd, buffer).result, 0) << "a whole transfer ends with an empty one";
    EXPECT_EQ(readFrom(node, fd, buffer).error, EAGAIN) << "the 0 was no end of file";
    node.send({'a'});
    EXPECT_EQ(readFrom(node, fd, buffer).result, 1);
    node.close(fd);
}

TEST(UsblpNodeModel, CloseDropsTheRestOfTheCurrentTransferOnly) {
    UsblpNodeModel node(kLp0);
    node.send({'A', 'B'});
    node.send({'C', 'D'});
    int fd = node.open(kLp0, O_RDWR | O_NONBLOCK);
    // A buffer of one byte leaves 'B' unread in the first transfer, which is the rest that close
    // has to drop.
    Bytes one(1);
    ASSERT_EQ(readFrom(node, fd, one).result, 1);
    EXPECT_EQ(one[0], 'A');
    node.close(fd);
    fd = node.open(kLp0, O_RDWR | O_NONBLOCK);
    Bytes buffer(8);
    ASSERT_EQ(readFrom(node, fd, buffer).result, 2);
    EXPECT_EQ(buffer[0], 'C');
    node.close(fd);
}

TEST(UsblpNodeModel, NonBlockingWriteIsOnlyQueuedAndCloseCancelsIt) {
    UsblpNodeModel node(kLp0);
    // Long enough that a loaded machine does not reach the checks of a
    // pending write only after the printer took it.
    node.setTakeDelay(milliseconds(1000));
    const Bytes block(32, 'b');

    int fd = node.open(kLp0, O_RDWR | O_NONBLOCK);
    EXPECT_EQ(writeTo(node, fd, block).result, 32) << "returns once queued";
    EXPECT_EQ(pollFor(node, fd, POLLOUT, 0), 0) << "a write is pending";
    EXPECT_EQ(writeTo(node, fd, block).error, EAGAIN);
    node.close(fd);
    EXPECT_TRUE(node.taken().empty());
    EXPECT_EQ(node.cancelledBytes(), 32u);

    fd = node.open(kLp0, O_RDWR | O_NONBLOCK);
    ASSERT_EQ(writeTo(node, fd, block).result, 32);
    // The wait of 2000 ms is twice the take delay, and poll returns as soon as the pending write
    // is done.
    EXPECT_EQ(pollFor(node, fd, POLLOUT, 2000), POLLOUT) << "once the printer took it";
    node.close(fd);
    EXPECT_EQ(node.taken(), block);
    EXPECT_EQ(node.cancelledBytes(), 32u);
}

TEST(UsblpNodeModel, BlockingWriteWaitsAndAnInterruptedOneStillArrives) {
    UsblpNodeModel node(kLp0);
    node.setTakeDelay(milliseconds(1000));
    const int fd = node.open(kLp0, O_RDWR);
    const Bytes first(32, '1');
    const auto start = Clock::now();
    EXPECT_EQ(writeTo(node, fd, first).result, 32);
    EXPECT_GE(Clock::now() - start, milliseconds(1000)) << "waits until the printer took it";
    EXPECT_EQ(node.taken(), first);

    const Bytes second(32, '2');
    // The signal comes 50 ms into a wait of 1000 ms, so the write is still blocked when it is
    // interrupted.
    std::thread signal([&] {
        std::this_thread::sleep_for(milliseconds(50));
        node.interrupt();
    });
    const Call interrupted = writeTo(node, fd, second);
    signal.join();
    EXPECT_EQ(interrupted.error, EINTR);
    EXPECT_EQ(node.taken(), first) << "not yet";
    EXPECT_EQ(pollFor(node, fd, POLLOUT, 2000), POLLOUT);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(node.taken(), both) << "the interrupted transfer was not cancelled";
    node.close(fd);
}

TEST(UsblpNodeModel, UnplugGivesEioThenEnodevAndTheNodeGoes) {
    UsblpNodeModel node(kLp0);
    node.setTakeDelay(std::nullopt);
    const int fd = node.open(kLp0, O_RDWR);
    std::thread unplug([&] {
        std::this_thread::sleep_for(milliseconds(50));
        node.unplug(milliseconds(1000));
    });
    Bytes buffer(64);
    EXPECT_EQ(readFrom(node, fd, buffer).error, EIO) << "the blocked read";
    unplug.join();
    EXPECT_EQ(writeTo(node, fd, Bytes(32, 'x')).error, EIO);
    EXPECT_EQ(pollFor(node, fd, POLLIN | POLLOUT, 0), POLLIN | POLLOUT) << "no hang-up yet";
    // With no events asked for, poll can report just the hang-up. Asking for POLLIN or POLLOUT
    // would return at once, as the check above shows, and not wait for it.
    EXPECT_EQ(pollFor(node, fd, 0, 2000), POLLHUP);
    EXPECT_EQ(pollFor(node, fd, POLLIN | POLLOUT, 0), POLLIN | POLLOUT | POLLHUP);
    EXPECT_EQ(readFrom(node, fd, buffer).error, ENODEV);
    EXPECT_EQ(writeTo(node, fd, Bytes(32, 'x')).error, ENODEV);
    node.close(fd);
    errno = 0;
    // The descriptor was closed first, so the failure is ENOENT for a node that is gone and not
    // EBUSY.
    EXPECT_EQ(node.open(kLp0, O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace iserial
