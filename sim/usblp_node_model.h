#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node_system.h"
#include "simulated_printer.h"

namespace iserial {

// One /dev/usb/lpN node as the kernel's usblp serves it, behind the system
// calls UsblpTransport makes: the points a pty cannot show.
//
// - open(): one opener; a second gets EBUSY. What the printer sent while
//   the node was closed is read at once.
// - read(): at most what one 1024-byte transfer brought; a zero-length
//   packet reads as 0 in mid-stream. Nothing there: EAGAIN non-blocking,
//   else a wait with no time limit that only a signal (interrupt()) ends.
//   close() drops the unread rest of the current transfer only.
// - write(): one transfer of up to 8192 bytes. Non-blocking, it returns as
//   soon as the transfer is queued (EAGAIN while one is pending); blocking,
//   once the printer has taken it. An interrupted blocking write gives
//   EINTR but stays queued, and the printer takes it later. close() cancels
//   a transfer still pending: the printer never gets it.
// - poll(): POLLOUT whenever no write is pending, POLLIN once a read
//   transfer is there.
// - unplug(): the pending transfers fail and complete, and every call fails
//   with EIO, poll() reporting POLLIN|POLLOUT;
//   `hangUpAfter` later the node is gone: ENODEV on the open descriptor,
//   POLLIN|POLLOUT|POLLHUP, ENOENT for an open.
//
// The printer is either played by the test (send(), taken()) or a
// SimulatedPrinter that gets every transfer it takes and whose replies come
// back as read transfers. It takes each write transfer `takeDelay` after it
// was queued, or never.
//
// Safe to use from several threads.
class UsblpNodeModel : public NodeSystem {
public:
    static constexpr std::size_t kReadTransferBytes = 1024;
    static constexpr std::size_t kWriteTransferBytes = 8192;

    explicit UsblpNodeModel(std::string path, std::shared_ptr<SimulatedPrinter> printer = nullptr);

    const std::string& path() const { return path_; }

    // The printer sends `bytes`, split into read transfers; a send of a
    // whole number of transfers ends with a zero-length packet.
    void send(const std::vector<unsigned char>& bytes);
    void sendZeroLengthPacket();
    // nullopt: the printer never takes a write.
    void setTakeDelay(std::optional<std::chrono::milliseconds> delay);
    // What the printer took, in order.
    std::vector<unsigned char> taken();
    // Bytes of transfers that a close or an unplug cancelled.
    std::size_t cancelledBytes() const;
    void unplug(std::chrono::milliseconds hangUpAfter = std::chrono::milliseconds(50));
    // A signal to the calls blocked in the node: each returns EINTR (or, a
    // blocking write whose transfer was taken meanwhile, its count).
    void interrupt();
    bool isOpen() const;

    int open(const char* path, int flags) override;
    int close(int fd) override;
    ssize_t read(int fd, void* buffer, std::size_t count) override;
    ssize_t write(int fd, const void* bytes, std::size_t count) override;
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override;
    // LPGETSTATUS, a control transfer: fails with EIO once the printer is
    // unplugged, ENODEV once the node is gone; ENOTTY for anything else.
    int ioctl(int fd, unsigned long request, void* argument) override;

private:
    using Clock = std::chrono::steady_clock;
    enum class Presence { kThere, kFailing, kGone };

    // Brings the node up to now: a write that is due is taken, the
    // printer's replies arrive, a hang-up that is due happens.
    void advanceLocked();
    Presence presenceLocked() const;
    // When advanceLocked() next changes something; max() when nothing will.
    Clock::time_point nextChangeLocked() const;
    short readyLocked() const;
    // A call on the node fails while the printer goes (EIO) and once it is
    // gone (ENODEV): sets errno and answers true then.
    bool failsLocked() const;
    bool isOurs(int fd) const;
    // Waits until `done` holds, a signal comes or `deadline` passes; false
    // on a signal.
    template <class Done>
    bool waitLocked(std::unique_lock<std::mutex>& lock, Done done, Clock::time_point deadline);

    const std::string path_;
    const std::shared_ptr<SimulatedPrinter> printer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Far above any real descriptor, so that one handed to the real
    // close(2) by mistake fails instead of closing someone's file.
    static constexpr int kFd = 1 << 20;
    bool open_ = false;
    bool nonBlocking_ = false;
    std::deque<std::vector<unsigned char>> readTransfers_;
    // How much of the front read transfer was read.
    std::size_t frontRead_ = 0;
    std::optional<std::vector<unsigned char>> pendingWrite_;
    Clock::time_point pendingDue_ = Clock::time_point::max();
    std::optional<std::chrono::milliseconds> takeDelay_ = std::chrono::milliseconds(0);
    std::vector<unsigned char> taken_;
    std::size_t cancelled_ = 0;
    std::optional<Clock::time_point> failingSince_;
    Clock::time_point goneAt_ = Clock::time_point::max();
    unsigned signals_ = 0;
};

}  // namespace iserial
