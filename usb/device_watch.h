#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device_monitor.h"

namespace iserial {

// Waits on a device monitor on a thread of its own, for a window whose own
// thread must not wait: what the monitor reports is kept until the window's
// thread takes it, and `heard` is called on the watch's thread each time
// something came, to wake the window's thread (a posted message, a queued
// signal). Stops, and joins its thread, when it goes.
class DeviceWatch {
public:
    DeviceWatch(std::unique_ptr<DeviceMonitor> monitor, std::function<void()> heard);
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // What came since the last take; any thread.
    std::vector<DeviceChange> take();

private:
    std::unique_ptr<DeviceMonitor> monitor_;
    std::function<void()> heard_;
    std::mutex mutex_;
    std::vector<DeviceChange> pending_;
    // Last, so that it stops before what it uses goes.
    std::jthread thread_;
};

}  // namespace iserial
