#include "console_close_events.h"

#include <atomic>
#include <chrono>

namespace iserial {
namespace {

// Windows ends the process once the handler returns from a console close,
// or after about five seconds: it waits a little less for the window's
// work to end.
constexpr auto kCloseWaitLimit = std::chrono::milliseconds(4500);
constexpr DWORD kClosePollMs = 20;

std::atomic<HWND> gWindow = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    const HWND window = gWindow;
    if (window == nullptr) return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            PostMessageW(window, WM_CLOSE, 0, 0);
            return TRUE;
        case CTRL_CLOSE_EVENT: {
            PostMessageW(window, WM_CLOSE, 0, 0);
            const auto deadline = std::chrono::steady_clock::now() + kCloseWaitLimit;
            while (gWindow != nullptr && std::chrono::steady_clock::now() < deadline) {
                Sleep(kClosePollMs);
            }
            return TRUE;
        }
        default:
            // A program with windows is not told of logoff and shutdown here.
            return FALSE;
    }
}

}  // namespace

ConsoleCloseEvents::ConsoleCloseEvents(HWND window) {
    gWindow = window;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

ConsoleCloseEvents::~ConsoleCloseEvents() {
    gWindow = nullptr;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

}  // namespace iserial
