/*
 * Implements the printer end of the channel tests on Windows with a named pipe server. Bytes from
 * the host reach the server's handler, which stores them under a mutex and wakes received(); bytes
 * for the host go out through send(). The calls that wait do so with a limit, so a host that
 * misbehaves fails the test instead of hanging it.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "pipe_server.h"
#include "printer_end.h"

namespace iserial {
namespace {

// Unique within the machine: the process ID keeps tests that run at once
// apart, the counter the printer ends of one test.
std::string uniquePipeName() {
    static int counter = 0;
    return "iserial-printer-end-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
}

}  // namespace

struct PrinterEnd::Impl {
    std::mutex mutex;
    std::condition_variable arrived;
    // Guarded by `mutex`: the server's handler appends, received() removes from the front.
    std::vector<unsigned char> received;
    // Made after the members its handler uses.
    std::optional<PipeServer> server;
};

PrinterEnd::PrinterEnd() : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->server.emplace(uniquePipeName(), [impl](const unsigned char* bytes, std::size_t count) {
        {
            const std::lock_guard lock(impl->mutex);
            impl->received.insert(impl->received.end(), bytes, bytes + count);
        }
        impl->arrived.notify_all();
        return PipeServer::Answer{};
    });
    EXPECT_TRUE(impl->server->start());
}

// A test may have hung up already, so stop() has to bear a second call.
PrinterEnd::~PrinterEnd() { hangUp(); }

const std::string& PrinterEnd::path() const { return impl_->server->path(); }

void PrinterEnd::send(const std::vector<unsigned char>& bytes) {
    impl_->server->send(bytes);
    EXPECT_TRUE(impl_->server->drain(2000)) << "the host did not hold the pipe open";
}

// Waits up to two seconds for `count` bytes, then takes what is there, perhaps fewer. Surplus
// stays for the next call: if 40 bytes came and 32 are asked for, 8 remain.
std::vector<unsigned char> PrinterEnd::received(std::size_t count) {
    std::unique_lock lock(impl_->mutex);
    impl_->arrived.wait_for(lock, std::chrono::seconds(2),
                            [&] { return impl_->received.size() >= count; });
    const std::size_t taken = std::min(count, impl_->received.size());
    std::vector<unsigned char> bytes(impl_->received.begin(),
                                     impl_->received.begin() + static_cast<std::ptrdiff_t>(taken));
    impl_->received.erase(impl_->received.begin(),
                          impl_->received.begin() + static_cast<std::ptrdiff_t>(taken));
    return bytes;
}

void PrinterEnd::hangUp() { impl_->server->stop(); }

void PrinterEnd::settle() { EXPECT_TRUE(impl_->server->waitIdle(2000)); }

std::vector<std::string> missingNodePaths() {
    return {
        "",
        "\\\\.\\pipe\\iserial-nobody-" + std::to_string(GetCurrentProcessId()),
        "\\\\?\\usb#vid_1209&pid_0001#gone#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
        "C:\\no\\such\\dir\\lp0",
        // Not UTF-8: no file has such a name.
        "\\\\.\\pipe\\\xff\xfe",
    };
}

// Covers every handle of the process, not just pipes, so only the difference between two calls
// means anything.
int openHandleCount() {
    DWORD count = 0;
    EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
    return static_cast<int>(count);
}

}  // namespace iserial
