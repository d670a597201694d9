// Holds Wine's desktop open for a test run: a process with a hidden window,
// so that Wine's desktop process (explorer.exe /desktop) is started once,
// by this process with its output going nowhere, and stays. Otherwise each
// test program that shows a window starts it anew with the test's output
// handles, and ctest waits on the desktop's copy of them for as long as it
// lingers after the test.
//   wine64 wine-desktop-keeper.exe &   (ended by wineserver -k)
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    const HWND window = CreateWindowExW(0, L"STATIC", L"desktop keeper", WS_OVERLAPPED, 0, 0, 10,
                                        10, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
