#pragma once

#include <memory>

#include "device_platform.h"

namespace iserial {

// The printers of the system the program runs on. The one place that knows
// which operating system that is; a port adds its platform here.
std::unique_ptr<DevicePlatform> makeSystemPlatform();

}  // namespace iserial
