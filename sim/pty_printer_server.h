#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "simulated_printer.h"

namespace iserial {

// Serves one SimulatedPrinter on the master side of a pty whose slave side is
// the printer node the host opens (umockdev makes such a pty for a usblp node).
//
// The server puts the pty into raw mode (a cooked pty would echo the host's
// frames back and turn the reply's CR into LF) and makes the master
// non-blocking; it does not own the descriptor.
//
// A pty cannot fail a transfer or report an unplug, so the printer's faults
// come out as silence: a failing or never-answered read sends nothing and the
// host's read runs into its timeout; a short reply sends only its part. When
// the printer unplugs itself the server stops; taking the node away is the
// test's business. Unlike usblp a pty keeps reply bytes the host did not read,
// and the next exchange would read them first: a raw reply longer than the
// host reads leaves such bytes behind.
//
// Nor can a pty show these points of usblp, which UsblpNodeModel plays
// behind the transport's system calls instead: a second open failing with
// EBUSY, a read of 0 on a zero-length packet, a write that is only queued
// and that a close cancels, EIO and then ENODEV after an unplug (a pty whose
// master is closed gives EIO and a hang-up at once).
//
// Use either HandleEvents from one poll loop, or Start/Stop, never both.
class PtyPrinterServer {
public:
    // While nobody has the slave open the master reports POLLHUP at once on
    // every poll; a loop leaves it out this long instead of spinning.
    static constexpr int kHangupRetryMs = 10;

    enum class Step {
        // Took and answered what was there.
        kServed,
        // Nobody has the node open; nothing was there.
        kHungUp,
        // The printer is unplugged or the descriptor is unusable; this server
        // does nothing more.
        kStopped,
    };

    PtyPrinterServer(int masterFd, std::shared_ptr<SimulatedPrinter> printer);
    PtyPrinterServer(const PtyPrinterServer&) = delete;
    PtyPrinterServer& operator=(const PtyPrinterServer&) = delete;
    ~PtyPrinterServer();

    int fd() const { return fd_; }
    // Events to poll for: POLLIN, and POLLOUT while reply bytes wait for room.
    short pollEvents() const;
    // How long a poll loop may sleep before a reply on its way comes due (0:
    // it is due, call handleEvents); -1 when none is on its way.
    int pollTimeoutMs() const;
    // One step after poll reported `revents` on fd() (or none, when a
    // reply came due).
    Step handleEvents(short revents);

    // Serves on a thread of its own until stop() or the printer unplugs.
    // 0 on success, -1 when the thread cannot be set up.
    int start();
    // Returns once the thread has ended. Safe to call more than once.
    void stop();
    bool stopped() const { return stopped_; }

private:
    void run();
    // Moves the printer's reply into the pty as far as it has room.
    Step flush();

    const int fd_;
    const std::shared_ptr<SimulatedPrinter> printer_;
    std::vector<unsigned char> unsent_;
    std::atomic<bool> stopped_ = false;
    std::thread thread_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

}  // namespace iserial
