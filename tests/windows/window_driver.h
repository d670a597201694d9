#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace iserial {

// A user's hands and eyes on a window of this process, from a thread other
// than the window's: it reads the printer list with the list's own
// messages and the controls' texts, and clicks with SendInput at the
// places where the controls are on the screen. Reads that the window does
// not answer within a while come back empty, so a window that has ended
// cannot hang the test.
class WindowDriver {
public:
    WindowDriver(HWND window, HWND list);

    int rowCount() const;
    // Item text of a row's column (1: printer, 2: status, 3: button caption).
    std::wstring text(int row, int column) const;
    // The status picture the row shows (its item image).
    int icon(int row) const;
    // The Button child of the list that covers the row's last cell.
    HWND rowButton(int row) const;
    std::wstring buttonText(HWND button) const;
    HWND control(int id) const { return GetDlgItem(window_, id); }
    HWND window() const { return window_; }

    // Brings the pointer onto `control` from beside it, then presses and
    // releases the left button over its middle: once, or twice as a
    // double-click.
    void click(HWND control) const;
    void doubleClick(HWND control) const;
    // Clicks with the pointer still over the middle of `control`, the next
    // one `gapsMs[i]` after the one before; `afterClick(n)` runs right after
    // the n-th click (from 1).
    void clickBurst(HWND control, const std::vector<int>& gapsMs,
                    const std::function<void(int)>& afterClick = {}) const;
    void pressKey(WORD key) const;
    // Moves the pointer from beside `control` to its middle and leaves it
    // there.
    void pointAt(HWND control) const { moveTo(control); }
    // The control that has the keyboard focus on the window's thread.
    HWND focus() const;
    // Presses Tab until `control` has the focus; false when it never does.
    bool tabTo(HWND control) const;
    // The window moves from a screen of `fromDpi` to one of `toDpi`, as
    // Windows tells it (Wine never does): WM_DPICHANGED with the window's
    // frame scaled by their ratio as the suggested one.
    void changeDpi(int fromDpi, int toDpi) const;

    // Polls until `condition` holds; false after `limit`.
    static bool waitFor(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::seconds(15));

private:
    // Returns the middle, where the pointer now is.
    POINT moveTo(HWND control) const;
    // To this point of the screen.
    void movePointer(int x, int y) const;

    HWND window_;
    HWND list_;
};

}  // namespace iserial
