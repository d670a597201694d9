#pragma once

#include <windows.h>

#include "device_platform.h"
#include "model_profile.h"

namespace iserial {

class MainWindow;

// Takes messages off the thread's queue and hands them on until the window
// ends the loop (WindowHost::finish) or the queue is told to quit.
void runMessageLoop(MainWindow& window);

// The window program of one model: one copy per user session. A second copy
// brings the first one's window to the front and ends. The exit status.
int runWindowProgram(const ModelProfile& profile, DevicePlatform& platform, HINSTANCE instance,
                     int showCommand);

// Per-monitor DPI awareness for a process without the manifest that asks
// for it (a test program); the window programs' manifest asks already.
void becomeDpiAware();

}  // namespace iserial
