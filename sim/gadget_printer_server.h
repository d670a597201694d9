#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simulated_printer.h"

namespace iserial {

// Serves one SimulatedPrinter on the gadget side of a USB printer made with
// the kernel's configfs printer function: /dev/g_printerN, where read()
// gives what the host wrote to the bulk OUT endpoint and write() queues what
// the host's next bulk IN transfer gets.
//
// The gadget's node is opened non-blocking and only ever waited on in
// poll(), at most kPollMs at a time: a read() blocked there is not woken when
// the host goes away, while poll() reports POLLHUP|POLLERR for as long as the
// host is gone and POLLIN again once it is back, on the same descriptor.
//
// The function hands the host's writes over only while the gadget side has
// buffers queued, and it queues them only from read() or poll(). With the
// function's q_len at 1, not calling either holds the host's next write on
// the wire: that is how a printer slow to take its data block is played,
// and why the server reads no further than the frame that announces one.
//
// Faults of the wire itself (the printer gone at a given moment) are played
// with the root-hub port's power: the server cuts it through the callback it
// is given. Faults of the printer (no answer, slow replies) are the
// SimulatedPrinter's own.
class GadgetPrinterServer {
public:
    static constexpr int kPollMs = 200;
    // While the host is gone poll() reports it at once; the loop looks again
    // this much later instead of spinning.
    static constexpr int kHostGoneRetryMs = 50;
    // How long a transfer is left waiting on the wire before the power goes,
    // so that the host is in the middle of it.
    static constexpr int kCutDelayMs = 300;

    struct Options {
        // How long the frame of a setting write waits before its data block
        // is taken; 0 takes it at once. Negative: never.
        int slowBlockMs = 0;
        // Cut the power when the Nth command (from 1) arrives, instead of
        // answering it; 0: never.
        int cutPowerAtCommand = 0;
        // Once N-1 commands are answered, take nothing more and cut the power
        // kCutDelayMs later, while the Nth command's frame waits; 0: never.
        int cutPowerBeforeCommand = 0;
        // Cut the power kCutDelayMs after a setting write's frame, before its
        // data block is taken.
        bool cutPowerInBlock = false;
    };

    enum class Event {
        // The host went away or came back.
        kHostGone,
        kHostBack,
        // A setting write's frame came and its data block is not taken yet.
        kBlockHeld,
        kPowerCut,
    };

    GadgetPrinterServer(int fd, std::shared_ptr<SimulatedPrinter> printer, Options options,
                        std::function<bool()> cutPower);
    GadgetPrinterServer(const GadgetPrinterServer&) = delete;
    GadgetPrinterServer& operator=(const GadgetPrinterServer&) = delete;

    // Told of every event, on the serving thread.
    void setEventObserver(std::function<void(Event)> observer) { observer_ = std::move(observer); }

    // Serves until `stop` is set (checked at least every kPollMs) or the
    // descriptor fails. 0 when stopped, -1 on a descriptor that failed.
    int run(const std::atomic<bool>& stop);

private:
    using Clock = std::chrono::steady_clock;

    // One pass of the loop: how long the next poll may sleep.
    int waitMs(Clock::time_point now) const;
    bool takeInput();
    bool flush();
    // Flushes without poll(); true once every reply due has gone out (or
    // the descriptor failed).
    bool flushed();
    void cut();
    void tell(Event event) const;

    const int fd_;
    const std::shared_ptr<SimulatedPrinter> printer_;
    const Options options_;
    const std::function<bool()> cutPower_;
    std::function<void(Event)> observer_;

    std::vector<unsigned char> unsent_;
    bool hostGone_ = false;
    bool powerCut_ = false;
    // While set, the node is neither read nor polled until then.
    bool holding_ = false;
    Clock::time_point holdUntil_{};
    bool cutWhenHoldEnds_ = false;
};

}  // namespace iserial
