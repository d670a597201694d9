/*
 * Models the usblp device node in memory, with one mutex over all state and one condition variable
 * for the blocked calls. Written bytes wait in a single pending transfer until due, then go to the
 * taken bytes and to the printer, if there is one; replies queue as read transfers that read()
 * consumes from the front. No thread runs in the background: time moves on only when a call runs
 * advanceLocked(), and waiting calls sleep until the next moment something is due. Methods ending
 * in Locked expect the mutex to be held already.
 */
#include "usblp_node_model.h"

#include <fcntl.h>
#include <linux/lp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace iserial {

UsblpNodeModel::UsblpNodeModel(std::string path, std::shared_ptr<SimulatedPrinter> printer)
    : path_(std::move(path)), printer_(std::move(printer)) {}

// Cuts the reply into chunks of at most 1024 bytes: 1500 bytes become 1024 and 476, while 2048
// become two full transfers and an empty one. Sending no bytes at all still queues one empty
// transfer, since 0 is also a multiple of 1024.
void UsblpNodeModel::send(const std::vector<unsigned char>& bytes) {
    const std::lock_guard lock(mutex_);
    for (std::size_t at = 0; at < bytes.size(); at += kReadTransferBytes) {
        const std::size_t n = std::min(kReadTransferBytes, bytes.size() - at);
        readTransfers_.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // A transfer that ends full does not end the reply: the packet that
    // does is empty.
    if (bytes.size() % kReadTransferBytes == 0) readTransfers_.emplace_back();
    changed_.notify_all();
}

void UsblpNodeModel::sendZeroLengthPacket() {
    const std::lock_guard lock(mutex_);
    readTransfers_.emplace_back();
    changed_.notify_all();
}

// The due time is fixed when a write is queued, so a new delay applies to later writes only and no
// waiter needs waking.
void UsblpNodeModel::setTakeDelay(std::optional<std::chrono::milliseconds> delay) {
    const std::lock_guard lock(mutex_);
    takeDelay_ = delay;
}

std::vector<unsigned char> UsblpNodeModel::taken() {
    const std::lock_guard lock(mutex_);
    // A non-blocking write may have come due with no call in the node since, so it has to be taken
    // before the copy is made.
    advanceLocked();
    return taken_;
}

std::size_t UsblpNodeModel::cancelledBytes() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

void UsblpNodeModel::unplug(std::chrono::milliseconds hangUpAfter) {
    const std::lock_guard lock(mutex_);
    // Only the first unplug counts; a repeated one neither moves the hang-up time nor counts
    // cancelled bytes again.
    if (failingSince_) return;
    failingSince_ = Clock::now();
    goneAt_ = *failingSince_ + hangUpAfter;
    if (pendingWrite_) cancelled_ += pendingWrite_->size();
    pendingWrite_.reset();
    // Without a pending write the due time must be max(), or nextChangeLocked() would keep
    // returning a moment already past.
    pendingDue_ = Clock::time_point::max();
    readTransfers_.clear();
    frontRead_ = 0;
    changed_.notify_all();
}

void UsblpNodeModel::interrupt() {
    const std::lock_guard lock(mutex_);
    // A counter rather than a flag: each waiter compares it with the value it saw on entry, so one
    // call wakes them all and nobody has to clear it.
    ++signals_;
    changed_.notify_all();
}

bool UsblpNodeModel::isOpen() const {
    const std::lock_guard lock(mutex_);
    return open_;
}

// Worked out from the clock each time, so the step from failing to gone needs no event. With a
// `hangUpAfter` of 0 the node is gone at once.
UsblpNodeModel::Presence UsblpNodeModel::presenceLocked() const {
    if (!failingSince_) return Presence::kThere;
    return Clock::now() >= goneAt_ ? Presence::kGone : Presence::kFailing;
}

void UsblpNodeModel::advanceLocked() {
    if (presenceLocked() != Presence::kThere) return;
    if (pendingWrite_ && Clock::now() >= pendingDue_) {
        // The transfer leaves the pending slot before the printer sees it, so the slot is free
        // whatever the outcome. The bytes count as taken even when they make the printer unplug
        // itself.
        const std::vector<unsigned char> bytes = std::move(*pendingWrite_);
        pendingWrite_.reset();
        pendingDue_ = Clock::time_point::max();
        taken_.insert(taken_.end(), bytes.begin(), bytes.end());
        if (printer_ && printer_->receive(bytes.data(), bytes.size()) ==
                            SimulatedPrinter::Outcome::kUnplugged) {
            failingSince_ = Clock::now();
            goneAt_ = *failingSince_ + std::chrono::milliseconds(50);
            return;
        }
    }
    if (!printer_) return;
    // Drains everything the printer has ready, one read transfer per answer, until it returns 0
    // bytes. Unlike send(), this adds no empty transfer after a full one.
    for (;;) {
        std::vector<unsigned char> transfer(kReadTransferBytes);
        const SimulatedPrinter::Sent sent = printer_->send(transfer.data(), transfer.size());
        if (sent.bytes == 0) break;
        transfer.resize(sent.bytes);
        readTransfers_.push_back(std::move(transfer));
    }
}

// Lets waitLocked() sleep exactly as long as needed: the earliest of the write's due time, the
// hang-up and the printer's next reply. Those not scheduled stand at max() and drop out of the
// minimum.
UsblpNodeModel::Clock::time_point UsblpNodeModel::nextChangeLocked() const {
    Clock::time_point next = std::min(pendingDue_, goneAt_);
    if (printer_ && presenceLocked() == Presence::kThere) {
        if (const auto due = printer_->replyDueIn()) next = std::min(next, Clock::now() + *due);
    }
    return next;
}

short UsblpNodeModel::readyLocked() const {
    switch (presenceLocked()) {
        case Presence::kGone:
            return POLLIN | POLLOUT | POLLHUP;
        case Presence::kFailing:
            // The failed transfers have completed; the hang-up is to come.
            return POLLIN | POLLOUT;
        case Presence::kThere:
            break;
    }
    short ready = 0;
    // An empty transfer counts as readable too; the read that follows returns 0.
    if (!readTransfers_.empty()) ready |= POLLIN;
    if (!pendingWrite_) ready |= POLLOUT;
    return ready;
}

bool UsblpNodeModel::failsLocked() const {
    switch (presenceLocked()) {
        case Presence::kFailing:
            errno = EIO;
            return true;
        case Presence::kGone:
            errno = ENODEV;
            return true;
        case Presence::kThere:
            break;
    }
    return false;
}

bool UsblpNodeModel::isOurs(int fd) const { return open_ && fd == kFd; }

template <class Done>
bool UsblpNodeModel::waitLocked(std::unique_lock<std::mutex>& lock, Done done,
                                Clock::time_point deadline) {
    // Only signals that arrive after this point interrupt the wait; earlier ones are not
    // remembered.
    const unsigned signals = signals_;
    for (;;) {
        advanceLocked();
        // Tested before the signal, so a call whose work is finished reports success even if
        // interrupted at the same time. A passed deadline also gives true, so a caller with a time
        // limit must check the state again.
        if (done() || Clock::now() >= deadline) return true;
        if (signals_ != signals) return false;
        changed_.wait_until(lock, std::min(deadline, nextChangeLocked()));
    }
}

int UsblpNodeModel::open(const char* path, int flags) {
    const std::lock_guard lock(mutex_);
    // A failing node can still be opened; only after the hang-up does the path stop existing.
    if (path_ != path || presenceLocked() == Presence::kGone) {
        errno = ENOENT;
        return -1;
    }
    if (open_) {
        errno = EBUSY;
        return -1;
    }
    open_ = true;
    // Blocking or not is settled here for as long as the node stays open; read() and write() both
    // go by it.
    nonBlocking_ = (flags & O_NONBLOCK) != 0;
    return kFd;
}

int UsblpNodeModel::close(int fd) {
    const std::lock_guard lock(mutex_);
    if (!isOurs(fd)) {
        errno = EBADF;
        return -1;
    }
    // A write already due goes to the printer first, so that only one truly still pending is
    // counted as cancelled.
    advanceLocked();
    // usblp kills every transfer it has anchored: the pending write with
    // its bytes, and the read whose data nobody took.
    if (pendingWrite_) cancelled_ += pendingWrite_->size();
    pendingWrite_.reset();
    pendingDue_ = Clock::time_point::max();
    // Just the front transfer is lost; those queued behind it stay for the next open.
    if (!readTransfers_.empty()) readTransfers_.pop_front();
    frontRead_ = 0;
    open_ = false;
    changed_.notify_all();
    return 0;
}

ssize_t UsblpNodeModel::read(int fd, void* buffer, std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!isOurs(fd)) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        advanceLocked();
        if (failsLocked()) return -1;
        if (!readTransfers_.empty()) {
            const std::vector<unsigned char>& front = readTransfers_.front();
            // A transfer can be read in pieces, but one read never crosses into the next: with
            // 1024 bytes at the front and a count of 600, two reads give 600 and 424. An empty
            // transfer gives 0 and is removed.
            const std::size_t n = std::min(count, front.size() - frontRead_);
            std::copy_n(front.begin() + static_cast<std::ptrdiff_t>(frontRead_), n,
                        static_cast<unsigned char*>(buffer));
            frontRead_ += n;
            if (frontRead_ == front.size()) {
                readTransfers_.pop_front();
                frontRead_ = 0;
            }
            return static_cast<ssize_t>(n);
        }
        if (nonBlocking_) {
            errno = EAGAIN;
            return -1;
        }
        const bool woken = waitLocked(
            lock,
            [this] { return !readTransfers_.empty() || presenceLocked() != Presence::kThere; },
            Clock::time_point::max());
        if (!woken) {
            errno = EINTR;
            return -1;
        }
    }
}

ssize_t UsblpNodeModel::write(int fd, const void* bytes, std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!isOurs(fd)) {
        errno = EBADF;
        return -1;
    }
    // Also true once the printer is going, so a blocked write wakes up to report the failure
    // instead of waiting for a transfer that will never be taken.
    const auto settled = [this] { return !pendingWrite_ || presenceLocked() != Presence::kThere; };
    advanceLocked();
    if (failsLocked()) return -1;
    if (pendingWrite_) {
        if (nonBlocking_) {
            errno = EAGAIN;
            return -1;
        }
        if (!waitLocked(lock, settled, Clock::time_point::max())) {
            errno = EINTR;
            return -1;
        }
        if (failsLocked()) return -1;
    }
    // Longer writes are cut short: of 10000 bytes 8192 are queued and returned, and the caller
    // must write the other 1808 itself.
    const std::size_t n = std::min(count, kWriteTransferBytes);
    const auto* first = static_cast<const unsigned char*>(bytes);
    pendingWrite_.emplace(first, first + n);
    pendingDue_ = takeDelay_ ? Clock::now() + *takeDelay_ : Clock::time_point::max();
    changed_.notify_all();
    if (nonBlocking_) return static_cast<ssize_t>(n);
    // Interrupted before the printer took it, the transfer stays queued.
    if (!waitLocked(lock, settled, Clock::time_point::max())) {
        errno = EINTR;
        return -1;
    }
    // The wait also ends on an unplug, including one the printer makes on receiving these very
    // bytes; the write then fails although taken() lists them.
    if (failsLocked()) return -1;
    return static_cast<ssize_t>(n);
}

int UsblpNodeModel::poll(pollfd* fds, nfds_t count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    if (count != 1 || !isOurs(fds[0].fd)) {
        errno = EINVAL;
        return -1;
    }
    const auto deadline = timeoutMs < 0 ? Clock::time_point::max()
                                        : Clock::now() + std::chrono::milliseconds(timeoutMs);
    // As in poll(2), hang-up and error are reported whether asked for or not, so a poll with no
    // events still wakes at the hang-up.
    const short wanted = static_cast<short>(fds[0].events | POLLHUP | POLLERR);
    const bool woken = waitLocked(
        lock, [&] { return (readyLocked() & wanted) != 0; }, deadline);
    if (!woken) {
        errno = EINTR;
        return -1;
    }
    // Computed afresh because waitLocked() also returns true on a timeout; then nothing matches
    // and the result is 0.
    fds[0].revents = static_cast<short>(readyLocked() & wanted);
    return fds[0].revents != 0 ? 1 : 0;
}

int UsblpNodeModel::ioctl(int fd, unsigned long request, void* argument) {
    const std::lock_guard lock(mutex_);
    if (!isOurs(fd)) {
        errno = EBADF;
        return -1;
    }
    if (request != LPGETSTATUS) {
        errno = ENOTTY;
        return -1;
    }
    if (failsLocked()) return -1;
    // Selected, no error, paper in.
    *static_cast<int*>(argument) = LP_PSELECD | LP_PERRORP;
    return 0;
}

}  // namespace iserial
