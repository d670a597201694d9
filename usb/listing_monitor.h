#pragma once

#include "device_monitor.h"

namespace iserial {

// For a system that reports no changes (Wine's device registry): says
// "look" once a second, so that discovery finds what came or went.
class ListingMonitor : public DeviceMonitor {
public:
    static constexpr std::chrono::milliseconds kListEveryMs{1000};

    std::vector<DeviceChange> wait(std::chrono::milliseconds timeout,
                                   const std::stop_token& stop) override;
    std::string_view source() const override { return "a listing once a second"; }
};

}  // namespace iserial
