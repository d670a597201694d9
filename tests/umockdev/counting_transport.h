/*
 * Forwards each call to a wrapped transport and tallies opens, closes, reads and writes on the
 * way. A successful open ties the handle to its path, through which later calls find their tally.
 * The mutex guards both maps but is never held during a forwarded call, so a waiting read does not
 * block other threads' counting.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "device_channel.h"

namespace iserial {

// Counts, per printer path, what a channel asks of a real transport.
class CountingTransport : public Transport {
public:
    struct Counts {
        int opens = 0;
        int closes = 0;
        int reads = 0;
        int writes = 0;
        bool operator==(const Counts&) const = default;
    };

    explicit CountingTransport(std::shared_ptr<Transport> real) : real_(std::move(real)) {}

    Counts counts(const std::string& path) const {
        const std::lock_guard lock(mutex_);
        const auto it = counts_.find(path);
        return it == counts_.end() ? Counts{} : it->second;
    }
    // Handles keep their paths, so one opened earlier still counts afterwards, from zero.
    void clear() {
        const std::lock_guard lock(mutex_);
        counts_.clear();
    }

    Result<Handle> open(const std::string& path) override {
        Result<Handle> handle = real_->open(path);
        const std::lock_guard lock(mutex_);
        // Failed opens count too: two tries with one success give 2.
        ++counts_[path].opens;
        if (handle) paths_[*handle] = path;
        return handle;
    }
    void close(Handle handle) override {
        // Counted first, because once really closed the handle value could be reused for another
        // path.
        count(handle, &Counts::closes);
        real_->close(handle);
    }
    Result<std::size_t> read(Handle handle, unsigned char* buffer, std::size_t count,
                             int timeoutMs) override {
        this->count(handle, &Counts::reads);
        return real_->read(handle, buffer, count, timeoutMs);
    }
    Result<void> write(Handle handle, const unsigned char* bytes, std::size_t count,
                       int timeoutMs) override {
        this->count(handle, &Counts::writes);
        return real_->write(handle, bytes, count, timeoutMs);
    }
    void discardInput(Handle handle) override { real_->discardInput(handle); }

private:
    void count(Handle handle, int Counts::*which) {
        const std::lock_guard lock(mutex_);
        const auto it = paths_.find(handle);
        // A handle that no open returned goes uncounted.
        if (it != paths_.end()) ++(counts_[it->second].*which);
    }

    std::shared_ptr<Transport> real_;
    mutable std::mutex mutex_;
    std::map<Handle, std::string> paths_;
    std::map<std::string, Counts> counts_;
};

}  // namespace iserial
