/*
 * Turns a vendor and product ID into closed-form text, tests each listed USB device against it,
 * and collects a channel for each interface path of those that match. CollectChannels builds the
 * pattern once through MatchPattern and hands it to Matches for each device.
 */
#include "device_discovery.h"

#include <algorithm>
#include <cctype>

namespace device_discovery {
namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

std::string MatchPattern(const std::string& vendorId, const std::string& productId) {
    return Upper("USB\\Vid_" + vendorId + "&Pid_" + productId);
}

// `pattern` must already be upper case, as MatchPattern returns it: only the device's ID is folded
// here, so a lower-case letter in the pattern would never be found.
bool Matches(const PresentUsbDevice& device, const std::string& pattern) {
    if (device.hardwareIds.empty()) return false;
    // Only the first (most specific) ID counts, and only up to an embedded NUL,
    // as a multi-string list would end it there.
    const std::string& first = device.hardwareIds.front();
    const std::string id = Upper(first.substr(0, first.find('\0')));
    return id.find(pattern) != std::string::npos;
}

int CollectChannels(DevicePlatform& platform, const std::string& vendorId,
                    const std::string& productId,
                    std::vector<std::unique_ptr<CComDevice>>& channels) {
    channels.clear();
    std::vector<PresentUsbDevice> devices;
    if (platform.ListPresentDevices(devices) != 0) return -1;

    const std::string pattern = MatchPattern(vendorId, productId);
    for (const PresentUsbDevice& device : devices) {
        // Checked only between devices, so one device may carry the count past this limit: with 5
        // channels held, a device with 7 interfaces still adds 5 and stops at kMaxChannels.
        if (channels.size() >= kMaxDevicesBeforeNext) break;
        if (!Matches(device, pattern)) continue;
        for (const std::string& path : device.interfacePaths) {
            if (channels.size() >= kMaxChannels) break;
            std::unique_ptr<CComDevice> channel = platform.MakeChannel();
            if (!channel) continue;
            channel->SetDevicePath(path);
            channels.push_back(std::move(channel));
        }
    }
    return channels.empty() ? -1 : 0;
}

}  // namespace device_discovery
