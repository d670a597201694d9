/*
 * Passes what the host writes to the pipe on to the simulated printer and queues the printer's
 * replies for the way back. The pipe server's thread runs answer() for what it has read, while a
 * second thread polls for replies that come due later. Both empty the printer through collect()
 * and queue the bytes while holding delivering_, so replies keep the order in which the printer
 * gives them out.
 */
#include "pipe_printer_server.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace iserial {

PipePrinterServer::PipePrinterServer(const std::string& pipeName,
                                     std::shared_ptr<SimulatedPrinter> printer)
    : printer_(std::move(printer)),
      server_(pipeName, [this](const unsigned char* bytes, std::size_t count) {
          return answer(bytes, count);
      }) {}

bool PipePrinterServer::start() {
    if (!server_.start()) return false;
    lateReplies_ = std::jthread([this](std::stop_token stop) { deliverLateReplies(stop); });
    return true;
}

// Reads on past full chunks: a 300-byte reply comes as 256, 44 and then 0 bytes, which ends the
// loop. A failed or unanswered read ends it too, and the bytes before it are returned.
std::optional<std::vector<unsigned char>> PipePrinterServer::collect() {
    std::vector<unsigned char> bytes;
    for (;;) {
        unsigned char chunk[256];
        const SimulatedPrinter::Sent sent = printer_->send(chunk, sizeof chunk);
        if (sent.outcome == SimulatedPrinter::Outcome::kUnplugged) return std::nullopt;
        if (sent.outcome != SimulatedPrinter::Outcome::kOk || sent.bytes == 0) return bytes;
        bytes.insert(bytes.end(), chunk, chunk + sent.bytes);
    }
}

PipeServer::Answer PipePrinterServer::answer(const unsigned char* bytes, std::size_t count) {
    PipeServer::Answer answer;
    // Queued under the lock, so that a reply due meanwhile cannot overtake it.
    const std::lock_guard lock(delivering_);
    if (printer_->receive(bytes, count) == SimulatedPrinter::Outcome::kUnplugged) {
        answer.hangUp = true;
        return answer;
    }
    const std::optional<std::vector<unsigned char>> ready = collect();
    if (!ready) {
        answer.hangUp = true;
    } else if (!ready->empty()) {
        server_.send(*ready);
    }
    return answer;
}

void PipePrinterServer::deliverLateReplies(std::stop_token stop) {
    // A few milliseconds late at most, which no printer's timing relies on.
    constexpr auto kPoll = std::chrono::milliseconds(5);
    while (!stop.stop_requested()) {
        const std::optional<std::chrono::milliseconds> due = printer_->replyDueIn();
        if (due && due->count() == 0) {
            const std::lock_guard lock(delivering_);
            const std::optional<std::vector<unsigned char>> ready = collect();
            if (ready && !ready->empty()) server_.send(*ready);
            // Held up behind a reply not yet taken: look again shortly.
        }
        // A reply due in 3 ms is slept for 3 ms, one due in 40 ms for 5 ms at a time, so that a
        // stop request is seen soon.
        std::this_thread::sleep_for(due && due->count() > 0 ? std::min(*due, kPoll) : kPoll);
    }
}

}  // namespace iserial
