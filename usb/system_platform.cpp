#include "system_platform.h"

#ifdef _WIN32
#include "setupapi_platform.h"
#else
#include "udev_platform.h"
#endif

namespace iserial {

std::unique_ptr<DevicePlatform> makeSystemPlatform() {
#ifdef _WIN32
    return std::make_unique<SetupApiPlatform>();
#else
    return std::make_unique<UdevPlatform>();
#endif
}

}  // namespace iserial
