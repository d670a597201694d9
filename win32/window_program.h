#pragma once

#include <windows.h>

#include <memory>

#include "device_monitor.h"
#include "device_platform.h"
#include "model_profile.h"

namespace iserial {

class MainWindow;

// Takes messages off the thread's queue and hands them on until the window
// ends the loop (WindowHost::finish) or the queue is told to quit.
void runMessageLoop(MainWindow& window);

// The window program of one model: one copy per user session. A second copy
// brings the first one's window to the front and ends. The window watches
// `monitor` for printers plugged in or unplugged. The exit status.
int runWindowProgram(const ModelProfile& profile, DevicePlatform& platform, HINSTANCE instance,
                     int showCommand, std::unique_ptr<DeviceMonitor> monitor);

// Per-monitor DPI awareness for a process without the manifest that asks
// for it (a test program); the window programs' manifest asks already.
void becomeDpiAware();

}  // namespace iserial
