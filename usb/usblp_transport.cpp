#include "usblp_transport.h"

#include <fcntl.h>
#include <linux/lp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "errno_error.h"

namespace iserial {
namespace {

using Clock = std::chrono::steady_clock;

// usblp fails a transfer with EIO as the printer goes, and hangs up the node
// (then ENODEV) 30 to 200 ms later; an EIO that sees no hang-up within this
// is an I/O error of a printer that is still there.
constexpr int kHangUpAfterEioMs = 500;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

int fd(Transport::Handle handle) { return static_cast<int>(handle); }

// Waits until the descriptor is ready for `events` and answers the events
// seen. A hang-up or error without the wanted event means the printer is
// gone: that fails at once instead of waiting out the deadline.
Result<short> waitReady(NodeSystem& system, int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = system.poll(&p, 1, remainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errorFromErrno(errno);
        }
        if (n == 0) return DeviceError::kTimeout;
        if (p.revents & events) return p.revents;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return DeviceError::kGone;
    }
}

// Why a read or write failed with `error` after poll() saw `seen`. An EIO
// is the printer going away when the node hangs up with it or soon after.
DeviceError failureAfter(NodeSystem& system, int fd, short seen, int error,
                         Clock::time_point deadline) {
    if (error != EIO) return errorFromErrno(error);
    if (seen & POLLHUP) return DeviceError::kGone;
    const auto grace =
        std::min(deadline, Clock::now() + std::chrono::milliseconds(kHangUpAfterEioMs));
    // No events asked for: poll() reports only a hang-up or an error.
    const Result<short> hungUp = waitReady(system, fd, 0, grace);
    if (!hungUp && hungUp.error() == DeviceError::kGone) return DeviceError::kGone;
    return DeviceError::kIo;
}

// A transfer that failed as the printer went completes too, and a
// non-blocking write never says how it ended; usblp hangs the node up only
// later. The printer that took the write still answers a status request;
// usblp sends it over the control pipe, which fails once the printer has
// gone. A node that does not know the request (a pty) completes a write
// when write() returns, and has nothing to ask.
Result<void> stillThere(NodeSystem& system, int fd, Clock::time_point deadline) {
    int status = 0;
    if (system.ioctl(fd, LPGETSTATUS, &status) == 0) return {};
    if (errno == ENOTTY || errno == EINVAL) return {};
    return failureAfter(system, fd, 0, errno, deadline);
}

}  // namespace

UsblpTransport::UsblpTransport(std::shared_ptr<NodeSystem> system) : system_(std::move(system)) {}

Result<Transport::Handle> UsblpTransport::open(const std::string& path) {
    if (path.empty()) return DeviceError::kGone;
    // No controlling terminal in case the node is a tty (as under umockdev).
    int fd;
    do {
        fd = system_->open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errorFromErrno(errno);
    return Handle{fd};
}

void UsblpTransport::close(Handle handle) {
    if (handle == kInvalidHandle) return;
    // Linux releases the descriptor even when close() reports EINTR; retrying
    // could close a descriptor another thread has just opened.
    system_->close(fd(handle));
}

Result<std::size_t> UsblpTransport::read(Handle handle, unsigned char* buffer, std::size_t count,
                                         int timeoutMs) {
    if (count == 0) return std::size_t{0};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Result<short> seen = waitReady(*system_, fd(handle), POLLIN, deadline);
        if (!seen) return seen.error();
        const ssize_t n = system_->read(fd(handle), buffer, count);
        // One read, as one ReadFile: whatever the printer has sent so far is
        // the reply, however short.
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            // End of file with a hang-up is an unplug. Without one it is a
            // zero-length packet, which usblp reads as 0 in mid-stream: the
            // reply is still to come.
            if (*seen & POLLHUP) return DeviceError::kGone;
            continue;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        return failureAfter(*system_, fd(handle), *seen, errno, deadline);
    }
}

Result<void> UsblpTransport::write(Handle handle, const unsigned char* bytes, std::size_t count,
                                   int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < count) {
        const Result<short> seen = waitReady(*system_, fd(handle), POLLOUT, deadline);
        if (!seen) return seen.error();
        const ssize_t n = system_->write(fd(handle), bytes + done, count - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        return failureAfter(*system_, fd(handle), *seen, errno, deadline);
    }
    // Queued is not taken: usblp reports POLLOUT again once its last
    // transfer has completed. A gone printer reports POLLOUT with its
    // hang-up, which took nothing.
    const Result<short> completed = waitReady(*system_, fd(handle), POLLOUT, deadline);
    if (!completed) return completed.error();
    if (*completed & (POLLHUP | POLLERR)) return DeviceError::kGone;
    return stillThere(*system_, fd(handle), deadline);
}

void UsblpTransport::discardInput(Handle handle) {
    // Bounded, so that a printer that never stops talking cannot hold the
    // exchange here; what it sends later is simply not this exchange's.
    // A read of 0 is a zero-length packet, not the end of what is there.
    constexpr int kMaxReads = 64;
    std::array<unsigned char, 512> sink;
    for (int i = 0; i < kMaxReads; ++i) {
        const ssize_t n = system_->read(fd(handle), sink.data(), sink.size());
        if (n >= 0) continue;
        if (errno == EINTR) continue;
        return;
    }
}

}  // namespace iserial
