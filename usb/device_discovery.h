#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com_device.h"
#include "device_platform.h"

// Finding the attached printers of one model: a present USB device is one of
// them when its first hardware ID contains "USB\VID_<vendor>&PID_<product>"
// (compared in upper case); each of its printer interfaces becomes a channel.
namespace device_discovery {

inline constexpr std::size_t kMaxDevicesBeforeNext = 6;
inline constexpr std::size_t kMaxChannels = 10;

std::string MatchPattern(const std::string& vendorId, const std::string& productId);
bool Matches(const PresentUsbDevice& device, const std::string& pattern);

// Replaces `channels` with one channel per matching interface, in enumeration
// order. Stops taking further devices once 6 channels are collected and
// further interfaces once 10 are. 0 when at least one channel was collected,
// -1 otherwise (also when the platform cannot enumerate).
int CollectChannels(DevicePlatform& platform, const std::string& vendorId,
                    const std::string& productId,
                    std::vector<std::unique_ptr<CComDevice>>& channels);

}  // namespace device_discovery
