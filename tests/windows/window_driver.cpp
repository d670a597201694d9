#include "window_driver.h"

#include <commctrl.h>

#include <thread>

namespace iserial {
namespace {

constexpr UINT kReadTimeoutMs = 2000;

LRESULT ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kReadTimeoutMs,
                             &result)) {
        return 0;
    }
    return static_cast<LRESULT>(result);
}

// `flags` at the screen point (x, y): absolute coordinates run from 0 to
// 65535 over the primary screen.
INPUT mouseAt(DWORD flags, POINT at) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(at.x, 65535, width - 1);
    input.mi.dy = MulDiv(at.y, 65535, height - 1);
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    return input;
}

POINT middleOf(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// A press and release that each carry the point, as a real pointer's button
// events do. Wine's X11 driver moves its pointer for SendInput by warping the
// X pointer from this thread, and the window's thread takes the motion that
// the warp makes back from X whenever it gets to it; on a loaded machine it
// gets to the warp to beside the control only after the move onto it, and a
// press without a point of its own would land beside the control.
void pressAt(POINT at) {
    INPUT press[2] = {mouseAt(MOUSEEVENTF_LEFTDOWN, at), mouseAt(MOUSEEVENTF_LEFTUP, at)};
    SendInput(2, press, sizeof(INPUT));
}

}  // namespace

WindowDriver::WindowDriver(HWND window, HWND list) : window_(window), list_(list) {}

int WindowDriver::rowCount() const { return static_cast<int>(ask(list_, LVM_GETITEMCOUNT, 0, 0)); }

std::wstring WindowDriver::text(int row, int column) const {
    wchar_t buffer[1024] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 1024;
    const auto length =
        ask(list_, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return std::wstring(buffer, static_cast<std::size_t>(length));
}

int WindowDriver::icon(int row) const {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    item.iImage = -1;
    ask(list_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
}

HWND WindowDriver::rowButton(int row) const {
    RECT rowRect{};
    rowRect.left = LVIR_BOUNDS;
    if (!ask(list_, LVM_GETITEMRECT, static_cast<WPARAM>(row),
             reinterpret_cast<LPARAM>(&rowRect))) {
        return nullptr;
    }
    for (HWND child = GetWindow(list_, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[32] = {};
        GetClassNameW(child, className, 32);
        if (std::wstring(className) != L"Button" || !IsWindowVisible(child)) continue;
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, list_, reinterpret_cast<POINT*>(&rect), 2);
        const LONG middle = (rect.top + rect.bottom) / 2;
        if (middle >= rowRect.top && middle < rowRect.bottom) return child;
    }
    return nullptr;
}

std::wstring WindowDriver::buttonText(HWND button) const {
    wchar_t buffer[64] = {};
    const auto length = ask(button, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buffer));
    return std::wstring(buffer, static_cast<std::size_t>(length));
}

POINT WindowDriver::moveTo(HWND control) const {
    RECT rect{};
    GetWindowRect(control, &rect);
    const POINT middle = middleOf(control);
    // As a hand brings it: from beside the control onto its middle.
    movePointer(rect.left - 20, middle.y);
    movePointer(middle.x, middle.y);
    return middle;
}

void WindowDriver::movePointer(int x, int y) const {
    INPUT move = mouseAt(0, {x, y});
    SendInput(1, &move, sizeof move);
    Sleep(30);
}

void WindowDriver::click(HWND control) const { pressAt(moveTo(control)); }

void WindowDriver::doubleClick(HWND control) const {
    const POINT at = moveTo(control);
    pressAt(at);
    Sleep(60);
    pressAt(at);
}

void WindowDriver::clickBurst(HWND control, const std::vector<int>& gapsMs,
                              const std::function<void(int)>& afterClick) const {
    const POINT at = moveTo(control);
    for (std::size_t i = 0; i <= gapsMs.size(); ++i) {
        if (i > 0) Sleep(static_cast<DWORD>(gapsMs[i - 1]));
        pressAt(at);
        if (afterClick) afterClick(static_cast<int>(i) + 1);
    }
}

void WindowDriver::pressKey(WORD key) const {
    INPUT keys[2]{};
    keys[0].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = key;
    keys[1] = keys[0];
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
}

HWND WindowDriver::focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

bool WindowDriver::tabTo(HWND control) const {
    // More presses than the window has controls and rows to walk through.
    constexpr int kMostTabs = 12;
    for (int i = 0; i < kMostTabs; ++i) {
        if (focus() == control) return true;
        pressKey(VK_TAB);
        waitFor([&] { return focus() == control; }, std::chrono::milliseconds(150));
    }
    return focus() == control;
}

void WindowDriver::changeDpi(int fromDpi, int toDpi) const {
    RECT frame{};
    GetWindowRect(window_, &frame);
    RECT suggested{frame.left, frame.top,
                   frame.left + MulDiv(frame.right - frame.left, toDpi, fromDpi),
                   frame.top + MulDiv(frame.bottom - frame.top, toDpi, fromDpi)};
    // The rectangle lives in this process, as the window does: the message
    // carries only its address.
    ask(window_, WM_DPICHANGED, MAKEWPARAM(toDpi, toDpi), reinterpret_cast<LPARAM>(&suggested));
}

bool WindowDriver::waitFor(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace iserial
