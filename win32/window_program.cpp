/*
 * Starts the window program or, when the instance lock is held elsewhere, raises the existing
 * window and returns 0. The lock is tested before a window is made. The first copy then creates
 * its window, hands it the monitor, shows it and runs the message loop.
 */
#include "window_program.h"

#include <commctrl.h>

#include <utility>

#include "instance_lock.h"
#include "main_window.h"

namespace iserial {
namespace {

// How long a second copy looks for the first one's window, which may be
// still in the making.
constexpr int kFindWindowTries = 20;
// With 20 tries the search gives up silently after about 2 seconds.
constexpr DWORD kFindWindowPauseMs = 100;

void bringFirstCopyToFront() {
    for (int tries = 0; tries < kFindWindowTries; ++tries) {
        const HWND other = FindWindowW(MainWindow::kClassName, nullptr);
        if (other != nullptr) {
            // SetForegroundWindow does not restore a minimized window, so that comes first.
            if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
            SetForegroundWindow(other);
            return;
        }
        Sleep(kFindWindowPauseMs);
    }
}

}  // namespace

void becomeDpiAware() { SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2); }

void runMessageLoop(MainWindow& window) {
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on failure; testing for > 0 ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (window.preTranslate(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

int runWindowProgram(const ModelProfile& profile, DevicePlatform& platform, HINSTANCE instance,
                     int showCommand, std::unique_ptr<DeviceMonitor> monitor) {
    // Declared before the window, so it is destroyed after it and spans the message loop.
    const InstanceLock lock(kInstanceLockName);
    if (lock.heldElsewhere()) {
        bringFirstCopyToFront();
        return 0;
    }
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    MainWindow window(profile, platform, instance);
    if (!window.create()) {
        MessageBoxW(nullptr, L"The window could not be made.", nullptr, MB_ICONERROR | MB_OK);
        return 1;
    }
    window.watchDevices(std::move(monitor));
    window.show(showCommand);
    runMessageLoop(window);
    return 0;
}

}  // namespace iserial
