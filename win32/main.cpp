#include <windows.h>

#include <memory>

#include "model_profiles.h"
#include "system_platform.h"
#include "window_program.h"

// ISERIAL_PROFILE names the model this program is built for (CMake sets it).
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    const std::unique_ptr<iserial::DevicePlatform> platform = iserial::makeSystemPlatform();
    return iserial::runWindowProgram(iserial::profiles::ISERIAL_PROFILE(), *platform, instance,
                                     showCommand, iserial::makeSystemDeviceMonitor());
}
