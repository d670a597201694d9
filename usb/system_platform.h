#pragma once

#include <memory>

#include "device_platform.h"

namespace iserial {

// The devices of the system the program runs on: libudev and the usblp
// nodes on Linux (UdevPlatform), SetupAPI and the file API on Windows
// (SetupApiPlatform). Programs link iserial_system_platform for it.
std::unique_ptr<DevicePlatform> makeSystemPlatform();

}  // namespace iserial
