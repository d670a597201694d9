#include "gadget_printer_server.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace iserial {

namespace {

// More than one transfer of the host ever carries: a frame or a block.
constexpr std::size_t kReadBytes = 512;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool startsFrame(const unsigned char* bytes, std::size_t count) {
    return count == SimulatedPrinter::kFrameBytes && bytes[0] == 0x1B && bytes[1] == 'P';
}

}  // namespace

GadgetPrinterServer::GadgetPrinterServer(int fd, std::shared_ptr<SimulatedPrinter> printer,
                                         Options options, std::function<bool()> cutPower)
    : fd_(fd),
      printer_(std::move(printer)),
      options_(options),
      cutPower_(std::move(cutPower)) {}

void GadgetPrinterServer::tell(Event event) const {
    if (observer_) observer_(event);
}

void GadgetPrinterServer::cut() {
    powerCut_ = true;
    printer_->discardOutput();
    unsent_.clear();
    if (cutPower_) cutPower_();
    tell(Event::kPowerCut);
}

int GadgetPrinterServer::waitMs(Clock::time_point now) const {
    if (holding_) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(holdUntil_ - now).count();
        return static_cast<int>(std::clamp<long long>(left, 0, kPollMs));
    }
    const auto due = printer_->replyDueIn();
    if (!due) return kPollMs;
    return static_cast<int>(std::clamp<long long>(due->count(), 0, kPollMs));
}

int GadgetPrinterServer::run(const std::atomic<bool>& stop) {
    while (!stop) {
        const Clock::time_point now = Clock::now();
        if (holding_) {
            // Neither read() nor poll(): either would hand the function a
            // buffer, and the transfer held on the wire would go through.
            if (now < holdUntil_) {
                pause(waitMs(now));
                continue;
            }
            holding_ = false;
            if (cutWhenHoldEnds_) cut();
        }
        if (powerCut_) {
            // The printer stays off the bus until the test restarts it.
            pause(kPollMs);
            continue;
        }
        pollfd p{fd_, static_cast<short>(unsent_.empty() ? POLLIN : POLLIN | POLLOUT), 0};
        const int n = poll(&p, 1, waitMs(now));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (p.revents & POLLNVAL) return -1;
        if (p.revents & (POLLHUP | POLLERR)) {
            if (!hostGone_) {
                hostGone_ = true;
                unsent_.clear();
                printer_->discardOutput();
                tell(Event::kHostGone);
            }
            pause(kHostGoneRetryMs);
            continue;
        }
        if (hostGone_) {
            hostGone_ = false;
            tell(Event::kHostBack);
        }
        if ((p.revents & POLLIN) && !takeInput()) return -1;
        if (!powerCut_ && !flush()) return -1;
    }
    return 0;
}

bool GadgetPrinterServer::takeInput() {
    unsigned char chunk[kReadBytes];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN: all taken. Anything else is the host going away
            // between poll() and read(); poll() says so next.
            return true;
        }
        if (n == 0) return true;
        const std::size_t before = printer_->log().size();
        printer_->receive(chunk, static_cast<std::size_t>(n));
        const int taken = static_cast<int>(printer_->log().size());
        if (options_.cutPowerAtCommand > 0 && taken >= options_.cutPowerAtCommand) {
            cut();
            return true;
        }
        if (taken == static_cast<int>(before) && startsFrame(chunk, static_cast<std::size_t>(n)) &&
            (options_.slowBlockMs != 0 || options_.cutPowerInBlock)) {
            // The frame announced a data block: stop here, before another
            // read() hands the function the buffer the block would land in.
            holding_ = true;
            cutWhenHoldEnds_ = options_.cutPowerInBlock;
            const int holdMs = options_.cutPowerInBlock ? kCutDelayMs : options_.slowBlockMs;
            holdUntil_ = holdMs < 0 ? Clock::time_point::max()
                                    : Clock::now() + std::chrono::milliseconds(holdMs);
            tell(Event::kBlockHeld);
            return true;
        }
        if (options_.cutPowerBeforeCommand > 0 && taken == options_.cutPowerBeforeCommand - 1) {
            // Answer this one without poll(), then leave the next frame on
            // the wire.
            for (int tries = 0; tries < 100 && !flushed(); ++tries) pause(10);
            holding_ = true;
            cutWhenHoldEnds_ = true;
            holdUntil_ = Clock::now() + std::chrono::milliseconds(kCutDelayMs);
            return true;
        }
    }
}

bool GadgetPrinterServer::flushed() {
    if (!flush()) return true;
    return unsent_.empty() && printer_->queuedOutputBytes() == 0 && !printer_->replyDueIn();
}

bool GadgetPrinterServer::flush() {
    for (;;) {
        if (unsent_.empty()) {
            unsigned char chunk[kReadBytes];
            const SimulatedPrinter::Sent sent = printer_->send(chunk, sizeof chunk);
            // A failed or never-answered reply: the host hears nothing.
            if (sent.outcome != SimulatedPrinter::Outcome::kOk || sent.bytes == 0) return true;
            unsent_.assign(chunk, chunk + sent.bytes);
        }
        const ssize_t n = ::write(fd_, unsent_.data(), unsent_.size());
        if (n > 0) {
            unsent_.erase(unsent_.begin(), unsent_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: the function's IN buffer is still the host's to read;
        // ENODEV and the like: the host is gone, which poll() says next.
        return n < 0 && errno != EBADF;
    }
}

}  // namespace iserial
