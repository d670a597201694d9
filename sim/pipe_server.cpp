#include "pipe_server.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "windows_text.h"

namespace iserial {
namespace {

constexpr DWORD kPipeBufferBytes = 4096;

}  // namespace

// One instance of the pipe: waiting for the host to open it, then the
// host's connection, with its overlapped connect and read.
class PipeServer::Instance {
public:
    // Nothing when the instance cannot be made.
    static std::unique_ptr<Instance> listen(const std::wstring& path, bool first) {
        auto instance = std::unique_ptr<Instance>(new Instance());
        if (!instance->connectEvent_ || !instance->readEvent_) return nullptr;
        const DWORD openMode =
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        instance->pipe_ = CreateNamedPipeW(
            path.c_str(), openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
            PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
        if (instance->pipe_ == INVALID_HANDLE_VALUE) return nullptr;
        instance->connect_.hEvent = instance->connectEvent_;
        if (ConnectNamedPipe(instance->pipe_, &instance->connect_)) {
            SetEvent(instance->connectEvent_);
        } else if (GetLastError() == ERROR_IO_PENDING) {
            instance->connectPending_ = true;
        } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
            // The host came between CreateNamedPipeW and ConnectNamedPipe.
            SetEvent(instance->connectEvent_);
        } else {
            return nullptr;
        }
        return instance;
    }

    ~Instance() {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            // The kernel owns the OVERLAPPEDs and the buffer until the
            // cancelled operations are over.
            CancelIoEx(pipe_, nullptr);
            DWORD ignored = 0;
            if (connectPending_) GetOverlappedResult(pipe_, &connect_, &ignored, TRUE);
            if (reading_) GetOverlappedResult(pipe_, &read_, &ignored, TRUE);
            CloseHandle(pipe_);
        }
        if (connectEvent_) CloseHandle(connectEvent_);
        if (readEvent_) CloseHandle(readEvent_);
    }

    HANDLE pipe() const { return pipe_; }
    HANDLE connectEvent() const { return connectEvent_; }
    HANDLE readEvent() const { return readEvent_; }
    const unsigned char* bytes() const { return buffer_.data(); }

    // After connectEvent() is set: whether a host is connected.
    bool connected() {
        if (!connectPending_) return true;
        connectPending_ = false;
        DWORD ignored = 0;
        return GetOverlappedResult(pipe_, &connect_, &ignored, FALSE) != FALSE;
    }

    // False when the host has closed its end.
    bool startRead() {
        read_ = OVERLAPPED{};
        read_.hEvent = readEvent_;
        if (!ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &read_) &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        reading_ = true;
        return true;
    }

    // After readEvent() is set: how many bytes came, or nothing when the
    // host has closed its end.
    std::optional<std::size_t> finishRead() {
        reading_ = false;
        DWORD got = 0;
        if (!GetOverlappedResult(pipe_, &read_, &got, FALSE)) return std::nullopt;
        return std::size_t{got};
    }

private:
    Instance()
        : connectEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE connectEvent_;
    HANDLE readEvent_;
    OVERLAPPED connect_{};
    OVERLAPPED read_{};
    bool connectPending_ = false;
    bool reading_ = false;
    std::array<unsigned char, 512> buffer_{};
};

PipeServer::PipeServer(const std::string& name, Handler handler)
    : path_("\\\\.\\pipe\\" + name),
      widePath_(toWide(path_).value_or(std::wstring())),
      handler_(std::move(handler)),
      stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      wakeEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

PipeServer::~PipeServer() {
    stop();
    if (stopEvent_) CloseHandle(stopEvent_);
    if (wakeEvent_) CloseHandle(wakeEvent_);
}

bool PipeServer::start() {
    if (started_ || !stopEvent_ || !wakeEvent_) return false;
    // Made here rather than on the thread, so that the host can open the
    // pipe as soon as start() returns.
    std::unique_ptr<Instance> first = Instance::listen(widePath_, true);
    if (!first) return false;
    started_ = true;
    thread_ =
        std::thread([this, listening = std::move(first)]() mutable { run(std::move(listening)); });
    return true;
}

void PipeServer::stop() {
    if (!thread_.joinable()) return;
    SetEvent(stopEvent_);
    thread_.join();
}

void PipeServer::send(const std::vector<unsigned char>& bytes) {
    {
        const std::lock_guard lock(mutex_);
        outbox_.insert(outbox_.end(), bytes.begin(), bytes.end());
    }
    SetEvent(wakeEvent_);
}

bool PipeServer::drain(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return outbox_.empty(); });
}

bool PipeServer::waitIdle(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return !connected_ || stopped_; });
}

void PipeServer::setConnected(bool connected) {
    {
        const std::lock_guard lock(mutex_);
        connected_ = connected;
    }
    changed_.notify_all();
}

void PipeServer::run(std::unique_ptr<Instance> listening) {
    std::unique_ptr<Instance> active;
    for (;;) {
        if (!active) {
            const HANDLE waits[] = {stopEvent_, listening->connectEvent()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
            const bool connected = listening->connected();
            if (connected) {
                active = std::move(listening);
                setConnected(true);
            }
            // The next opener finds an instance waiting for it, also while
            // this connection is still being served.
            listening = Instance::listen(widePath_, false);
            if (!listening) break;
            if (!connected) continue;
            if (!active->startRead() || !flush(*active)) {
                active.reset();
                setConnected(false);
            }
            continue;
        }
        const HANDLE waits[] = {stopEvent_, active->readEvent(), wakeEvent_};
        const DWORD woken = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0 + 1) {
            const std::optional<std::size_t> got = active->finishRead();
            const Answer answer = got ? handler_(active->bytes(), *got) : Answer{};
            if (answer.hangUp) break;
            if (!answer.bytes.empty()) send(answer.bytes);
            if (got && active->startRead()) continue;
        } else if (woken == WAIT_OBJECT_0 + 2) {
            if (flush(*active)) continue;
        } else {
            break;
        }
        // The host has closed its end.
        active.reset();
        setConnected(false);
    }
    active.reset();
    listening.reset();
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool PipeServer::flush(Instance& active) {
    for (;;) {
        std::vector<unsigned char> bytes;
        {
            const std::lock_guard lock(mutex_);
            if (outbox_.empty()) return true;
            bytes = outbox_;
        }
        // A host that closed the pipe and opened it again is on the next
        // instance already: this one must not swallow what is meant for it.
        if (!PeekNamedPipe(active.pipe(), nullptr, 0, nullptr, nullptr, nullptr)) return false;
        HANDLE written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!written) return false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = written;
        bool ok = WriteFile(active.pipe(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                            &overlapped) != FALSE;
        DWORD put = 0;
        if (ok || GetLastError() == ERROR_IO_PENDING) {
            // A host that stopped reading fills the pipe; stop() still ends
            // the wait.
            const HANDLE waits[] = {written, stopEvent_};
            if (!ok && WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(active.pipe(), &overlapped);
            }
            ok = GetOverlappedResult(active.pipe(), &overlapped, &put, TRUE) != FALSE;
        }
        CloseHandle(written);
        if (!ok) return false;
        {
            const std::lock_guard lock(mutex_);
            outbox_.erase(outbox_.begin(), outbox_.begin() + static_cast<std::ptrdiff_t>(put));
        }
        changed_.notify_all();
    }
}

}  // namespace iserial
