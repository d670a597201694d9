/*
 * A background thread appends what the monitor reports to a list under a mutex, and take() empties
 * that list under the same mutex.
 */
#include "device_watch.h"

#include <chrono>
#include <utility>

namespace iserial {

DeviceWatch::DeviceWatch(std::unique_ptr<DeviceMonitor> monitor, std::function<void()> heard)
    : monitor_(std::move(monitor)), heard_(std::move(heard)) {
    thread_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::vector<DeviceChange> changes = monitor_->wait(std::chrono::seconds(1), stop);
            if (changes.empty()) continue;
            {
                std::lock_guard lock(mutex_);
                pending_.insert(pending_.end(), changes.begin(), changes.end());
            }
            // Called after the lock is released, so the callback may itself call take() without
            // deadlocking.
            heard_();
        }
    });
}

std::vector<DeviceChange> DeviceWatch::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, {});
}

}  // namespace iserial
