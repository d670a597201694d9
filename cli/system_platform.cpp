/*
 * Supplies a UdevPlatform as the DevicePlatform of the running system.
 */
#include "system_platform.h"

#include "udev_platform.h"

namespace iserial {

std::unique_ptr<DevicePlatform> makeSystemPlatform() { return std::make_unique<UdevPlatform>(); }

}  // namespace iserial
