#include "com_device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "access_notice.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never negative.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes, and gives the
// events seen (0 on timeout or error). A hang-up or error without the wanted
// event means the printer is gone or unusable: fail at once instead of
// waiting out the deadline.
short WaitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, RemainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (n == 0) return 0;
        if (p.revents & events) return p.revents;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return 0;
    }
}

}  // namespace

CComDevice::~CComDevice() {
    if (exchangeHandle_ != kInvalidHandle) ::close(exchangeHandle_);
}

void CComDevice::SetDevicePath(const std::string& path) { devicePath_ = path; }

const std::string& CComDevice::GetDevicePath() const { return devicePath_; }

int CComDevice::Read(void* buffer, std::size_t count) {
    if (exchangeHandle_ != kInvalidHandle) return ReadFrom(exchangeHandle_, buffer, count);
    const Handle handle = Open();
    if (handle == kInvalidHandle) return -1;
    const int result = ReadFrom(handle, buffer, count);
    Close(handle);
    return result;
}

int CComDevice::Write(const void* buffer, std::size_t count) {
    if (exchangeHandle_ != kInvalidHandle) return WriteTo(exchangeHandle_, buffer, count);
    const Handle handle = Open();
    if (handle == kInvalidHandle) return -1;
    const int result = WriteTo(handle, buffer, count);
    Close(handle);
    return result;
}

CComDevice::Handle CComDevice::Open() {
    if (devicePath_.empty()) return kInvalidHandle;
    // Non-blocking so that every wait goes through poll() and its deadline;
    // no controlling terminal in case the node is a tty (as under umockdev).
    Handle handle;
    do {
        handle = ::open(devicePath_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        if (errno == EACCES || errno == EPERM) NoticeAccessDenied(devicePath_);
        return kInvalidHandle;
    }
    return handle;
}

void CComDevice::Close(Handle handle) {
    if (handle == kInvalidHandle) return;
    // Linux releases the descriptor even when close() reports EINTR; retrying
    // could close a descriptor another part of the program has just opened.
    ::close(handle);
}

int CComDevice::BeginExchange() {
    if (exchangeHandle_ != kInvalidHandle) return 0;
    const Handle handle = Open();
    if (handle == kInvalidHandle) return -1;
    exchangeHandle_ = handle;
    return 0;
}

void CComDevice::EndExchange() {
    const Handle handle = exchangeHandle_;
    exchangeHandle_ = kInvalidHandle;
    Close(handle);
}

int CComDevice::ReadFrom(Handle handle, void* buffer, std::size_t count) {
    if (count == 0) return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
    for (;;) {
        const short seen = WaitReady(handle, POLLIN, deadline);
        if (seen == 0) return -1;
        const ssize_t n = ::read(handle, buffer, count);
        // One read, like one ReadFile: whatever the printer has sent so far is
        // the reply, however short. End of file with a hang-up is an unplug.
        if (n == 0 && (seen & POLLHUP)) return -1;
        if (n >= 0) return 0;
        if (errno == EINTR || errno == EAGAIN) continue;
        return -1;
    }
}

int CComDevice::WriteTo(Handle handle, const void* buffer, std::size_t count) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (WaitReady(handle, POLLOUT, deadline) == 0) return -1;
        const ssize_t n = ::write(handle, bytes + done, count - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        return -1;
    }
    return 0;
}
