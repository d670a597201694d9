#pragma once

#include <memory>

#include "device_monitor.h"
#include "device_platform.h"

namespace iserial {

// The printers of the system the program runs on: libudev with the usblp
// nodes and libusb on Linux (UdevPlatform), SetupAPI and the file API on
// Windows (SetupApiPlatform). The one place that knows which operating
// system that is; a port adds its platform here. Programs link
// iserial_system_platform for it.
std::unique_ptr<DevicePlatform> makeSystemPlatform();

// How the same system reports USB devices coming and going: a udev monitor
// on Linux; on Windows the USB printer interface notifications, with a
// listing once a second as well.
std::unique_ptr<DeviceMonitor> makeSystemDeviceMonitor();

}  // namespace iserial
