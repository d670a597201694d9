/*
 * Carries bytes between the master side of a pty and the simulated printer. handleEvents() reads
 * what the host has written, hands it to the printer and lets flush() write the reply; what the
 * pty has no room for waits in unsent_. run() drives these steps from a thread with poll(), and a
 * byte in the wake-up pipe ends it. Once stopped_ is set, handleEvents() does nothing more and
 * start() fails.
 */
#include "pty_printer_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace iserial {

namespace {

constexpr std::size_t kChunkBytes = 256;

}  // namespace

PtyPrinterServer::PtyPrinterServer(int masterFd, std::shared_ptr<SimulatedPrinter> printer)
    : fd_(masterFd), printer_(std::move(printer)) {
    // Termios set through the master applies to the slave the host opens.
    termios mode{};
    if (tcgetattr(fd_, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(fd_, TCSANOW, &mode);
    }
    // The read loop in handleEvents() goes on until read() finds nothing, which on a blocking
    // descriptor would hang the thread.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

PtyPrinterServer::~PtyPrinterServer() {
    stop();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

// POLLOUT is asked for only while bytes wait: a pty with room reports it at once, and poll() would
// never sleep.
short PtyPrinterServer::pollEvents() const {
    return static_cast<short>(unsent_.empty() ? POLLIN : POLLIN | POLLOUT);
}

PtyPrinterServer::Step PtyPrinterServer::handleEvents(short revents) {
    if (stopped_) return Step::kStopped;
    if (revents & POLLNVAL) {
        stopped_ = true;
        return Step::kStopped;
    }
    bool tookBytes = false;
    if (revents & POLLIN) {
        unsigned char chunk[kChunkBytes];
        for (;;) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                tookBytes = true;
                const auto outcome = printer_->receive(chunk, static_cast<std::size_t>(n));
                if (outcome == SimulatedPrinter::Outcome::kUnplugged) {
                    stopped_ = true;
                    return Step::kStopped;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: all taken; EIO or 0: the host has closed the node.
            break;
        }
    }
    if (flush() == Step::kStopped) return Step::kStopped;
    // With POLLIN and POLLHUP together the host wrote and then closed: taking its bytes counts as
    // served, and a later poll reports the hang-up alone.
    if ((revents & (POLLHUP | POLLERR)) && !tookBytes) return Step::kHungUp;
    return Step::kServed;
}

PtyPrinterServer::Step PtyPrinterServer::flush() {
    for (;;) {
        // The printer is asked for more only when the last chunk is fully written, so a partial
        // write loses nothing: of 200 bytes with 120 taken, 80 stay for the next round.
        if (unsent_.empty()) {
            unsigned char chunk[kChunkBytes];
            const SimulatedPrinter::Sent sent = printer_->send(chunk, sizeof chunk);
            if (sent.outcome == SimulatedPrinter::Outcome::kUnplugged) {
                stopped_ = true;
                return Step::kStopped;
            }
            // A failed or never-answered read: the host hears nothing.
            if (sent.outcome != SimulatedPrinter::Outcome::kOk || sent.bytes == 0) {
                return Step::kServed;
            }
            unsent_.assign(chunk, chunk + sent.bytes);
        }
        const ssize_t n = ::write(fd_, unsent_.data(), unsent_.size());
        if (n > 0) {
            unsent_.erase(unsent_.begin(), unsent_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: the pty is full; POLLOUT brings us back.
        if (n < 0 && errno == EAGAIN) return Step::kServed;
        stopped_ = true;
        return Step::kStopped;
    }
}

// A second call while the thread runs changes nothing and gives 0. A thread that ended with
// stopped_ set is joined before -1 is returned.
int PtyPrinterServer::start() {
    if (thread_.joinable()) {
        if (!stopped_) return 0;
        thread_.join();
    }
    if (stopped_) return -1;
    if (wakeRead_ < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
    thread_ = std::thread([this] { run(); });
    return 0;
}

void PtyPrinterServer::stop() {
    if (!thread_.joinable()) return;
    const unsigned char wake = 1;
    while (::write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    // Emptied after the join, or the byte left over would end the thread of a later start() at
    // once.
    unsigned char drain[16];
    while (::read(wakeRead_, drain, sizeof drain) > 0) {
    }
}

int PtyPrinterServer::pollTimeoutMs() const {
    const std::optional<std::chrono::milliseconds> due = printer_->replyDueIn();
    return due ? static_cast<int>(due->count()) : -1;
}

void PtyPrinterServer::run() {
    bool hungUp = false;
    for (;;) {
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {fd_, pollEvents(), 0}};
        // While the node is closed only the wake-up pipe is watched, for a
        // short while, before the master is looked at again.
        const int due = pollTimeoutMs();
        const int wait = hungUp ? kHangupRetryMs : due;
        // While the node is closed, a reply due in 3 ms shortens the wait to 3 ms; with one due in
        // 40 ms, or none, it is kHangupRetryMs.
        const int n = poll(fds, hungUp ? 1 : 2, due >= 0 && due < wait ? due : wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if (hungUp) {
            hungUp = false;
            continue;
        }
        // A reply that has come due goes out even when nothing else happened.
        const Step step = handleEvents(fds[1].revents);
        if (step == Step::kStopped) return;
        hungUp = step == Step::kHungUp;
    }
}

}  // namespace iserial
