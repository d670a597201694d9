/*
 * Reports one unspecified change after each full listing interval waited, without looking at any
 * device itself.
 */
#include "listing_monitor.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace iserial {

std::vector<DeviceChange> ListingMonitor::wait(std::chrono::milliseconds timeout,
                                               const std::stop_token& stop) {
    const auto pause = std::min(timeout, kListEveryMs);
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is never true, so only the time limit or a stop request ends this.
    wake.wait_for(lock, stop, pause, [] { return false; });
    if (stop.stop_requested() || pause < kListEveryMs) return {};
    return {DeviceChange{}};
}

}  // namespace iserial
