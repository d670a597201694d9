#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace iserial {

// The far end of a named pipe that stands in for a printer's device path on
// Windows. The host opens the pipe by path with the file API, as often as it
// likes, one open after another; each open is a byte stream both ways. What
// the host writes goes to the handler on the server's thread; what the
// handler answers, and what send() hands over, goes back to the host.
//
// Bytes for the host wait until the host holds the pipe open, and stay
// queued when it closes the pipe before reading them, as a printer keeps a
// reply nobody fetched. A pipe cannot fail a single transfer: the server can
// only hang up, and then the pipe is gone for every opener.
class PipeServer {
public:
    struct Answer {
        std::vector<unsigned char> bytes;
        // The printer has gone: the server hangs up as stop() does.
        bool hangUp = false;
    };
    using Handler = std::function<Answer(const unsigned char* bytes, std::size_t count)>;

    // `name` is what follows \\.\pipe\ in the path.
    PipeServer(const std::string& name, Handler handler);
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    ~PipeServer();

    // \\.\pipe\<name>
    const std::string& path() const { return path_; }

    // Makes the pipe and serves it on a thread of its own; the pipe can be
    // opened once this returns. False when the pipe cannot be made (the name
    // is taken, for one) or the server has run before.
    bool start();
    // Closes the pipe: a host that holds it open sees it break, and opening
    // it fails as for a device that is not there. Safe to call more than once.
    void stop();

    // Queues bytes for the host.
    void send(const std::vector<unsigned char>& bytes);

    // For tests that must know where the bytes are. drain() waits until
    // everything queued is in the pipe, for the host to read; false when it
    // is not within timeoutMs. waitIdle() waits until the server holds no
    // connection the host has closed: the server's own handles are then
    // back to what they were before the host opened the pipe.
    bool drain(int timeoutMs);
    bool waitIdle(int timeoutMs);

private:
    class Instance;

    void run(std::unique_ptr<Instance> listening);
    void setConnected(bool connected);
    // Writes what is queued to `active`; false when that connection is over.
    bool flush(Instance& active);

    std::string path_;
    std::wstring widePath_;
    Handler handler_;
    // Manual-reset: once set, every wait of the thread sees it.
    void* stopEvent_ = nullptr;
    // Auto-reset: one wake-up per send().
    void* wakeEvent_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<unsigned char> outbox_;
    bool connected_ = false;
    std::atomic<bool> stopped_ = false;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace iserial
