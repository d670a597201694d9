/*
 * Chooses the device platform and monitor at compile time by _WIN32, so callers see only the
 * interfaces.
 */
#include "system_platform.h"

#ifdef _WIN32
#include "setupapi_platform.h"
#include "windows_device_monitor.h"
#else
#include "udev_monitor.h"
#include "udev_platform.h"
#endif
#include "listing_monitor.h"

namespace iserial {

std::unique_ptr<DevicePlatform> makeSystemPlatform() {
#ifdef _WIN32
    return std::make_unique<SetupApiPlatform>();
#else
    return std::make_unique<UdevPlatform>();
#endif
}

std::unique_ptr<DeviceMonitor> makeSystemDeviceMonitor() {
#ifdef _WIN32
    return std::make_unique<WindowsDeviceMonitor>();
#else
    auto monitor = std::make_unique<UdevMonitor>();
    // If udev gives no working monitor, this one is destroyed and the listing below takes its
    // place.
    if (monitor->ok()) return monitor;
#endif
    return std::make_unique<ListingMonitor>();
}

}  // namespace iserial
