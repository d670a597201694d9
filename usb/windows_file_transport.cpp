#include "windows_file_transport.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "windows_text.h"

namespace iserial {
namespace {

using Clock = std::chrono::steady_clock;

DeviceError fromWin32Error(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        // A named pipe whose other end went away; tests play printers so.
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED:
        case ERROR_NO_DATA:
            return DeviceError::kGone;
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
        case ERROR_PIPE_BUSY:
            return DeviceError::kBusy;
        case ERROR_ACCESS_DENIED:
            return DeviceError::kAccessDenied;
        case ERROR_SEM_TIMEOUT:
        case ERROR_TIMEOUT:
            return DeviceError::kTimeout;
        default:
            return DeviceError::kIo;
    }
}

HANDLE fileOf(Transport::Handle handle) { return reinterpret_cast<HANDLE>(handle); }

DWORD remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

class Event {
public:
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle_) CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// One overlapped ReadFile or WriteFile (`start` issues it), waited for at
// most `waitMs`. On timeout the transfer is cancelled and then waited for
// without a limit: until the driver completes it, the buffer and the
// OVERLAPPED are the driver's, and both live on the caller's stack. A
// transfer that completed before the cancel took hold keeps its bytes.
template <class Start>
Result<DWORD> overlappedTransfer(HANDLE file, DWORD waitMs, Start start) {
    const Event done;
    if (!done.get()) return DeviceError::kIo;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    if (!start(&overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return fromWin32Error(error);
        if (WaitForSingleObject(done.get(), waitMs) != WAIT_OBJECT_0) {
            CancelIoEx(file, &overlapped);
        }
    }
    DWORD transferred = 0;
    if (GetOverlappedResult(file, &overlapped, &transferred, TRUE)) return transferred;
    const DWORD error = GetLastError();
    // A byte stream never says this; a message pipe does when the message
    // is longer than the buffer, which is a short read for us.
    if (error == ERROR_MORE_DATA) return transferred;
    if (error == ERROR_OPERATION_ABORTED) return DeviceError::kTimeout;
    return fromWin32Error(error);
}

DWORD transferSize(std::size_t count) {
    return static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
}

}  // namespace

Result<Transport::Handle> WindowsFileTransport::open(const std::string& path) {
    if (path.empty()) return DeviceError::kGone;
    const std::optional<std::wstring> widePath = toWide(path);
    if (!widePath) return DeviceError::kGone;
    const HANDLE file = CreateFileW(widePath->c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fromWin32Error(GetLastError());
    return reinterpret_cast<Handle>(file);
}

void WindowsFileTransport::close(Handle handle) {
    // No transfer is pending here: each one is over before it returns.
    if (handle != kInvalidHandle) CloseHandle(fileOf(handle));
}

Result<std::size_t> WindowsFileTransport::read(Handle handle, unsigned char* buffer,
                                               std::size_t count, int timeoutMs) {
    if (count == 0) return std::size_t{0};
    const HANDLE file = fileOf(handle);
    const Result<DWORD> got = overlappedTransfer(
        file, static_cast<DWORD>(std::max(timeoutMs, 0)), [&](OVERLAPPED* overlapped) {
            return ReadFile(file, buffer, transferSize(count), nullptr, overlapped);
        });
    if (!got) return got.error();
    return std::size_t{*got};
}

Result<void> WindowsFileTransport::write(Handle handle, const unsigned char* bytes,
                                         std::size_t count, int timeoutMs) {
    const HANDLE file = fileOf(handle);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < count) {
        const Result<DWORD> put =
            overlappedTransfer(file, remainingMs(deadline), [&](OVERLAPPED* overlapped) {
                return WriteFile(file, bytes + done, transferSize(count - done), nullptr,
                                 overlapped);
            });
        if (!put) return put.error();
        done += *put;
        if (done < count && remainingMs(deadline) == 0) return DeviceError::kTimeout;
    }
    return {};
}

void WindowsFileTransport::discardInput(Handle handle) {
    // Bounded, so that a printer that never stops talking cannot hold the
    // exchange here; what it sends later is simply not this exchange's.
    constexpr int kMaxReads = 64;
    std::array<unsigned char, 512> sink;
    const HANDLE file = fileOf(handle);
    for (int i = 0; i < kMaxReads; ++i) {
        const Result<DWORD> got =
            overlappedTransfer(file, kDiscardWaitMs, [&](OVERLAPPED* overlapped) {
                return ReadFile(file, sink.data(), transferSize(sink.size()), nullptr, overlapped);
            });
        if (!got || *got == 0) return;
    }
}

}  // namespace iserial
