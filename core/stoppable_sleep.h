#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace iserial {

// Sleeps for `duration` or until a stop is requested on `stop`, whichever
// comes first; false when the stop ended it. A pause between two looks at a
// printer must never keep a stopped run waiting.
template <class Rep, class Period>
bool sleepUnlessStopped(const std::stop_token& stop,
                        const std::chrono::duration<Rep, Period>& duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace iserial
