#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device_monitor.h"
#include "device_platform.h"
#include "device_watch.h"
#include "gdi_handle.h"
#include "model_profile.h"
#include "window_presenter.h"

namespace iserial {

class ConsoleCloseEvents;
class PrinterList;

// The model's window: the printer list, the notice line under it and the
// buttons About, Refresh and Close. It hands every press to the window
// presenter and draws what the presenter renders; the presenter's worker
// reaches it only through a posted message.
class MainWindow final : public WindowHost {
public:
    // The window class both models' windows have; a second copy looks for it.
    static constexpr wchar_t kClassName[] = L"UsbiSerialSettingWindow";
    // Control IDs, for the tests that find the controls.
    static constexpr int kListId = 100;
    static constexpr int kNoticeId = 101;
    static constexpr int kAboutId = 102;
    static constexpr int kRefreshId = 103;
    static constexpr int kCloseId = 104;

    MainWindow(const ModelProfile& profile, DevicePlatform& platform, HINSTANCE instance);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Makes the window, hidden; false when it could not be made.
    bool create();
    void show(int showCommand);
    HWND handle() const { return window_; }
    // Watches `monitor` on a thread of its own until the window goes, and
    // tells the presenter on this thread what it reports.
    void watchDevices(std::unique_ptr<DeviceMonitor> monitor);
    // For a message taken off the queue: reports presses on the rows'
    // buttons (also on disabled ones, which get no mouse input themselves),
    // closes on Escape wherever the focus is, keeps Enter from pressing
    // anything and moves the focus with Tab; true when the message was
    // handled so.
    bool preTranslate(MSG& message);

    void wake() override;
    void startTimer(int delayMs, std::function<void()> call) override;
    void render(const WindowView& view) override;
    void finish() override;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void onCreate();
    void onCommand(WPARAM wParam, LPARAM lParam);
    void onTimer(UINT_PTR id);
    void onDpiChanged(int dpi, const RECT& suggested);
    void takeDeviceChanges();
    void makeFont();
    // Wide enough for all four columns side by side, frame included.
    int windowWidthPx() const;
    void layout();
    // The height the notice's text needs at this width, wrapped.
    int noticeHeightPx(int width) const;
    void showNotices(const WindowView& view);
    int scaled(int px) const;
    HWND makeButton(std::string_view text, int id);

    // Where the user put the keyboard focus: a button at the bottom, or the
    // button of a row, by the row's id.
    struct FocusTarget {
        HWND button = nullptr;
        std::optional<RowId> row;
    };
    std::optional<FocusTarget> focusTarget() const;
    // Keeps the focus on `target`, or, while it is disabled, on the list
    // until it is enabled again.
    void keepFocus(const std::optional<FocusTarget>& target);

    const ModelProfile& profile_;
    DevicePlatform& platform_;
    HINSTANCE instance_;
    HWND window_ = nullptr;
    int dpi_ = 96;
    FontHandle font_;
    std::unique_ptr<PrinterList> list_;
    HWND notice_ = nullptr;
    HWND tooltip_ = nullptr;
    HWND about_ = nullptr;
    HWND refresh_ = nullptr;
    HWND close_ = nullptr;
    std::unique_ptr<WindowPresenter> presenter_;
    std::unique_ptr<ConsoleCloseEvents> consoleCloseEvents_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR nextTimerId_ = 1;
    // The focus the list holds for a button that work has disabled.
    std::optional<FocusTarget> parkedFocus_;
    bool noticeShown_ = false;
    // Inside render(): focus moves then are the program's.
    bool rendering_ = false;
    std::string noticeLine_;
    // Last, so that it stops before what it uses goes.
    std::unique_ptr<DeviceWatch> deviceWatch_;
};

}  // namespace iserial
