#include "usblp_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "errno_error.h"

namespace iserial {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the descriptor is ready for `events` and answers the events
// seen. A hang-up or error without the wanted event means the printer is
// gone: that fails at once instead of waiting out the deadline.
Result<short> waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, remainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errorFromErrno(errno);
        }
        if (n == 0) return DeviceError::kTimeout;
        if (p.revents & events) return p.revents;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return DeviceError::kGone;
    }
}

int fd(Transport::Handle handle) { return static_cast<int>(handle); }

// An I/O error on a node that has hung up is the printer going away.
DeviceError failureAfter(short seen, int error) {
    if (error == EIO && (seen & POLLHUP)) return DeviceError::kGone;
    return errorFromErrno(error);
}

}  // namespace

Result<Transport::Handle> UsblpTransport::open(const std::string& path) {
    if (path.empty()) return DeviceError::kGone;
    // No controlling terminal in case the node is a tty (as under umockdev).
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errorFromErrno(errno);
    return Handle{fd};
}

void UsblpTransport::close(Handle handle) {
    if (handle == kInvalidHandle) return;
    // Linux releases the descriptor even when close() reports EINTR; retrying
    // could close a descriptor another thread has just opened.
    ::close(fd(handle));
}

Result<std::size_t> UsblpTransport::read(Handle handle, unsigned char* buffer, std::size_t count,
                                         int timeoutMs) {
    if (count == 0) return std::size_t{0};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Result<short> seen = waitReady(fd(handle), POLLIN, deadline);
        if (!seen) return seen.error();
        const ssize_t n = ::read(fd(handle), buffer, count);
        // One read, as one ReadFile: whatever the printer has sent so far is
        // the reply, however short. End of file with a hang-up is an unplug.
        if (n == 0 && (*seen & POLLHUP)) return DeviceError::kGone;
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR || errno == EAGAIN) continue;
        return failureAfter(*seen, errno);
    }
}

Result<void> UsblpTransport::write(Handle handle, const unsigned char* bytes, std::size_t count,
                                   int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < count) {
        const Result<short> seen = waitReady(fd(handle), POLLOUT, deadline);
        if (!seen) return seen.error();
        const ssize_t n = ::write(fd(handle), bytes + done, count - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        return failureAfter(*seen, errno);
    }
    return {};
}

void UsblpTransport::discardInput(Handle handle) {
    // Bounded, so that a printer that never stops talking cannot hold the
    // exchange here; what it sends later is simply not this exchange's.
    constexpr int kMaxReads = 64;
    std::array<unsigned char, 512> sink;
    for (int i = 0; i < kMaxReads; ++i) {
        const ssize_t n = ::read(fd(handle), sink.data(), sink.size());
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

}  // namespace iserial
