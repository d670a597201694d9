#include "main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>

#include "about_box.h"
#include "console_close_events.h"
#include "latin1_wide.h"
#include "printer_list.h"
#include "resource_ids.h"
#include "window_layout.h"

namespace iserial {
namespace {

// The presenter's worker has news for the UI thread.
constexpr UINT kWakeMessage = WM_APP + 1;
// A press on a row's button has ended: posted as its release is taken, so
// that it comes after the click that the release makes.
constexpr UINT kPressEndedMessage = WM_APP + 2;
// The device watch has changes for the UI thread.
constexpr UINT kDevicesMessage = WM_APP + 3;

// At 96 DPI. The list's own sizes and the window's height are the ones both
// windows share (window_layout); these place the controls as Windows'
// dialog style does, where Qt's layouts place them by its own.
constexpr int kMarginPx = 9;
constexpr int kSpacingPx = 6;
constexpr int kButtonHeightPx = 25;
constexpr int kButtonWidthPx = 80;
constexpr int kAboutWidthPx = 120;
constexpr int kNoticeHeightPx = 18;
constexpr int kTooltipWidthPx = 600;

// WM_KEYDOWN's lParam: the key was down before, an auto-repeat.
constexpr LPARAM kKeyWasDownBit = LPARAM{1} << 30;
// WM_SYSKEYDOWN's lParam: Alt is held.
constexpr LPARAM kAltDownBit = LPARAM{1} << 29;

}  // namespace

MainWindow::MainWindow(const ModelProfile& profile, DevicePlatform& platform, HINSTANCE instance)
    : profile_(profile), platform_(platform), instance_(instance) {}

MainWindow::~MainWindow() {
    // The watch posts to the window and its changes go to the presenter.
    deviceWatch_.reset();
    consoleCloseEvents_.reset();
    // The worker stops, and may post nothing more, before the window goes.
    presenter_.reset();
    list_.reset();
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

bool MainWindow::create() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance_;
    windowClass.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(IDI_APP));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_APP),
                                                        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kClassName;
    // Made once per process; a second window of the same class is fine.
    RegisterClassExW(&windowClass);

    const std::wstring caption = latin1Wide(profile_.caption);
    window_ =
        CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, caption.c_str(),
                        WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT, 640,
                        window_layout::kWindowHeightPx, nullptr, nullptr, instance_, this);
    if (window_ == nullptr || list_ == nullptr || list_->handle() == nullptr) return false;
    consoleCloseEvents_ = std::make_unique<ConsoleCloseEvents>(window_);
    return true;
}

void MainWindow::show(int showCommand) {
    ShowWindow(window_, showCommand);
    presenter_->windowShown();
    UpdateWindow(window_);
}

int MainWindow::scaled(int px) const { return MulDiv(px, dpi_, 96); }

void MainWindow::makeFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                   static_cast<UINT>(dpi_))) {
        font_.reset(CreateFontIndirectW(&metrics.lfMessageFont));
    } else {
        font_.reset(CreateFontW(-MulDiv(9, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, DEFAULT_PITCH, L"MS Shell Dlg"));
    }
}

HWND MainWindow::makeButton(std::string_view text, int id) {
    const HWND button =
        CreateWindowExW(0, WC_BUTTONW, latin1Wide(text).c_str(),
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 10, 10, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    return button;
}

void MainWindow::onCreate() {
    dpi_ = static_cast<int>(GetDpiForWindow(window_));
    if (dpi_ <= 0) dpi_ = 96;
    makeFont();
    list_ = std::make_unique<PrinterList>(window_, kListId, instance_, dpi_, font_.get());

    // A line under the list for what the rows cannot say, wrapped rather
    // than cut so that "(and N more)" is read; all of it in the tooltip
    // when there is more than one thing to say.
    notice_ = CreateWindowExW(
        0, WC_STATICW, L"", WS_CHILD | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL | SS_NOTIFY, 0, 0, 10,
        10, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kNoticeId)), instance_, nullptr);
    SendMessageW(notice_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                               nullptr, instance_, nullptr);
    if (tooltip_ != nullptr) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(notice_);
        tool.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, scaled(kTooltipWidthPx));
    }

    // No default button: Enter must not end the window by accident.
    about_ = makeButton(window_layout::kAboutButtonText, kAboutId);
    refresh_ = makeButton(window_layout::kRefreshButtonText, kRefreshId);
    close_ = makeButton(window_layout::kCloseButtonText, kCloseId);

    // As tall as the Qt window.
    SetWindowPos(window_, nullptr, 0, 0, windowWidthPx(), scaled(window_layout::kWindowHeightPx),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    presenter_ = std::make_unique<WindowPresenter>(profile_, platform_, *this);
    presenter_->setDoubleClickIntervalMs(static_cast<int>(GetDoubleClickTime()));
    render(presenter_->view());
}

int MainWindow::windowWidthPx() const {
    const int listWidth = list_->columnsWidth() +
                          2 * GetSystemMetricsForDpi(SM_CXEDGE, static_cast<UINT>(dpi_)) +
                          GetSystemMetricsForDpi(SM_CXVSCROLL, static_cast<UINT>(dpi_));
    RECT frame{0, 0, listWidth + 2 * scaled(kMarginPx), 0};
    AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT,
                             static_cast<UINT>(dpi_));
    return frame.right - frame.left;
}

void MainWindow::layout() {
    if (list_ == nullptr) return;
    RECT client{};
    GetClientRect(window_, &client);
    const int margin = scaled(kMarginPx);
    const int spacing = scaled(kSpacingPx);
    const int buttonHeight = scaled(kButtonHeightPx);
    const int buttonWidth = scaled(kButtonWidthPx);
    const int buttonsTop = client.bottom - margin - buttonHeight;
    int listBottom = buttonsTop - spacing;
    if (noticeShown_) {
        const int width = client.right - 2 * margin;
        const int height = noticeHeightPx(width);
        const int noticeTop = listBottom - height;
        MoveWindow(notice_, margin, noticeTop, width, height, TRUE);
        listBottom = noticeTop - spacing;
    }
    MoveWindow(list_->handle(), margin, margin, client.right - 2 * margin, listBottom - margin,
               TRUE);
    MoveWindow(about_, margin, buttonsTop, scaled(kAboutWidthPx), buttonHeight, TRUE);
    MoveWindow(close_, client.right - margin - buttonWidth, buttonsTop, buttonWidth, buttonHeight,
               TRUE);
    MoveWindow(refresh_, client.right - margin - 2 * buttonWidth - spacing, buttonsTop, buttonWidth,
               buttonHeight, TRUE);
}

bool MainWindow::preTranslate(MSG& message) {
    if (window_ == nullptr || presenter_ == nullptr) return false;
    const bool ours = message.hwnd == window_ || IsChild(window_, message.hwnd);
    switch (message.message) {
        case WM_MOUSEMOVE:
            // Where the pointer is, by its screen position against the
            // buttons as they stand: a button moved under a still pointer
            // is still under it.
            if (ours) presenter_->pointerAt(list_->rowOfButtonAt(message.pt));
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (ours) presenter_->pointerAt(list_->rowOfButtonAt(message.pt));
            // Every press on a row's button, the second of a double-click
            // too; a disabled button's goes to the list under it.
            if (message.hwnd == list_->handle() || IsChild(list_->handle(), message.hwnd)) {
                if (const std::optional<RowId> row = list_->rowOfButtonAt(message.pt)) {
                    presenter_->rowButtonPressed(*row, WindowPresenter::PressSource::kPointer);
                }
            }
            break;
        case WM_LBUTTONUP:
            if (ours) PostMessageW(window_, kPressEndedMessage, 0, 0);
            break;
        case WM_KEYUP:
            if (ours && message.wParam == VK_SPACE) PostMessageW(window_, kPressEndedMessage, 0, 0);
            break;
        case WM_KEYDOWN:
            // From the list itself, Tab goes on to the rows' buttons in row
            // order: the dialog manager would take the list, their parent,
            // as done with and go on past them.
            if (message.wParam == VK_TAB && message.hwnd == list_->handle() &&
                GetKeyState(VK_SHIFT) >= 0) {
                if (const HWND first = list_->firstTabStop()) {
                    SetFocus(first);
                    return true;
                }
            }
            if (message.wParam == VK_SPACE && (message.lParam & kKeyWasDownBit) == 0) {
                if (const std::optional<RowId> row = list_->rowOfButton(message.hwnd)) {
                    presenter_->rowButtonPressed(*row, WindowPresenter::PressSource::kKey);
                }
            }
            // Enter presses nothing, also on a button that Tab made the
            // default one: Space presses the button that has the focus.
            if (ours && message.wParam == VK_RETURN) return true;
            [[fallthrough]];
        case WM_SYSKEYDOWN:
            // Wherever the focus is: with no control holding it, the window
            // itself gets the key, as a system key.
            if (ours && message.wParam == VK_ESCAPE && (message.lParam & kAltDownBit) == 0) {
                presenter_->closeRequested();
                return true;
            }
            break;
        default:
            break;
    }
    return IsDialogMessageW(window_, &message);
}

void MainWindow::wake() {
    // From the presenter's worker: only a posted message crosses over.
    PostMessageW(window_, kWakeMessage, 0, 0);
}

void MainWindow::watchDevices(std::unique_ptr<DeviceMonitor> monitor) {
    deviceWatch_.reset();
    deviceWatch_ = std::make_unique<DeviceWatch>(
        std::move(monitor), [this] { PostMessageW(window_, kDevicesMessage, 0, 0); });
}

void MainWindow::takeDeviceChanges() {
    if (deviceWatch_ == nullptr || presenter_ == nullptr) return;
    const std::vector<DeviceChange> changes = deviceWatch_->take();
    if (!changes.empty()) presenter_->devicesChanged(changes);
}

void MainWindow::startTimer(int delayMs, std::function<void()> call) {
    const UINT_PTR id = nextTimerId_++;
    timers_[id] = std::move(call);
    SetTimer(window_, id, static_cast<UINT>(delayMs), nullptr);
}

void MainWindow::onTimer(UINT_PTR id) {
    KillTimer(window_, id);
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    const std::function<void()> call = std::move(it->second);
    timers_.erase(it);
    call();
}

std::optional<MainWindow::FocusTarget> MainWindow::focusTarget() const {
    const HWND focus = GetFocus();
    if (focus == nullptr) return std::nullopt;
    if (focus == list_->handle() && parkedFocus_) return parkedFocus_;
    for (const HWND button : {about_, refresh_, close_}) {
        if (focus == button) return FocusTarget{button, std::nullopt};
    }
    if (const std::optional<RowId> row = list_->rowOfButton(focus)) {
        return FocusTarget{nullptr, row};
    }
    return std::nullopt;
}

void MainWindow::keepFocus(const std::optional<FocusTarget>& target) {
    parkedFocus_.reset();
    if (!target) return;
    const HWND button = target->row ? list_->buttonOf(*target->row) : target->button;
    if (button == nullptr) {
        // Its row is gone (Close): the list is the nearest place to go on
        // from.
        SetFocus(list_->handle());
        return;
    }
    if (IsWindowEnabled(button)) {
        if (GetFocus() != button) SetFocus(button);
        return;
    }
    // Disabling the control that has the focus leaves none with it, and
    // the keyboard would reach nothing. The list holds it instead, where
    // Space and Enter press nothing and Escape still closes.
    SetFocus(list_->handle());
    parkedFocus_ = target;
}

void MainWindow::render(const WindowView& view) {
    if (!view.visible) {
        ShowWindow(window_, SW_HIDE);
        return;
    }
    const bool nested = std::exchange(rendering_, true);
    const std::optional<FocusTarget> focus = focusTarget();
    list_->show(view.rows);
    list_->setBusy(view.busy);
    EnableWindow(refresh_, view.refreshEnabled ? TRUE : FALSE);
    EnableWindow(close_, view.closeEnabled ? TRUE : FALSE);
    showNotices(view);
    keepFocus(focus);
    rendering_ = nested;
    // Once the buttons stand where this render put them.
    POINT at{};
    if (GetCursorPos(&at)) presenter_->pointerAt(list_->rowOfButtonAt(at));
}

int MainWindow::noticeHeightPx(int width) const {
    const int length = GetWindowTextLengthW(notice_);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(notice_, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    RECT needed{0, 0, width, 0};
    HDC dc = GetDC(notice_);
    const HGDIOBJ previous = SelectObject(dc, font_.get());
    DrawTextW(dc, text.c_str(), length, &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(notice_, dc);
    return std::max(scaled(kNoticeHeightPx), static_cast<int>(needed.bottom - needed.top));
}

void MainWindow::showNotices(const WindowView& view) {
    const bool shown = !view.noticeLine.empty();
    const bool changed = view.noticeLine != noticeLine_;
    noticeLine_ = view.noticeLine;
    SetWindowTextW(notice_, latin1Wide(view.noticeLine).c_str());
    if (tooltip_ != nullptr) {
        std::string all;
        for (const std::string& line : view.notices) {
            if (!all.empty()) all += "\r\n";
            all += line;
        }
        std::wstring text = latin1Wide(all);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(notice_);
        tool.lpszText = text.data();
        SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    if (shown != noticeShown_) {
        noticeShown_ = shown;
        ShowWindow(notice_, shown ? SW_SHOWNA : SW_HIDE);
        layout();
    } else if (changed && shown) {
        // Another text may need another number of lines.
        layout();
    }
}

void MainWindow::finish() { PostQuitMessage(0); }

void MainWindow::onCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    const auto control = reinterpret_cast<HWND>(lParam);
    if (control != nullptr) {
        if (const std::optional<RowId> row = list_->rowOfButton(control)) {
            // A click completes the press that preTranslate reported; with
            // BS_NOTIFY the second press of a double-click completes as
            // BN_DOUBLECLICKED. BM_CLICK (UI Automation's Invoke) makes
            // one with no press seen.
            if (code == BN_CLICKED || code == BN_DOUBLECLICKED) {
                presenter_->rowButtonClicked(*row);
            }
            // The focus the user moved there (Tab, a click), not the one a
            // render gave back.
            if (code == BN_SETFOCUS) presenter_->focusMovedTo(*row, !rendering_);
            return;
        }
        if (code != BN_CLICKED) return;
    }
    switch (id) {
        case kAboutId:
            AboutBox::run(instance_, window_, profile_);
            break;
        case kRefreshId:
            presenter_->refreshPressed();
            break;
        case kCloseId:
            presenter_->closeRequested();
            break;
        default:
            break;
    }
}

// Everything that has a size is made again for the new DPI: storing the DPI
// alone would leave the list at the old one.
void MainWindow::onDpiChanged(int dpi, const RECT& suggested) {
    if (list_ == nullptr || dpi <= 0) return;
    dpi_ = dpi;
    // The controls keep the old font until they have the new one.
    const FontHandle oldFont = std::move(font_);
    makeFont();
    for (const HWND control : {notice_, about_, refresh_, close_}) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
    }
    if (tooltip_ != nullptr) SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, scaled(kTooltipWidthPx));
    list_->setDpi(dpi_, font_.get());
    // The suggested frame, yet never too narrow for the columns.
    const int width = std::max<int>(suggested.right - suggested.left, windowWidthPx());
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, width,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Also when the size stays and no WM_SIZE comes.
    layout();
}

LRESULT MainWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            onCreate();
            return 0;
        case WM_SIZE:
            layout();
            return 0;
        case WM_GETMINMAXINFO: {
            auto& info = *reinterpret_cast<MINMAXINFO*>(lParam);
            info.ptMinTrackSize = {scaled(360), scaled(200)};
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(window_, &paint);
            EndPaint(window_, &paint);
            if (presenter_ != nullptr) presenter_->windowPainted();
            return 0;
        }
        case WM_MEASUREITEM: {
            auto& measure = *reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            if (measure.CtlType == ODT_LISTVIEW && list_ != nullptr) {
                list_->measureItem(measure);
                return TRUE;
            }
            // The list asks while it is being made, before list_ is set.
            if (measure.CtlType == ODT_LISTVIEW) {
                measure.itemHeight = static_cast<UINT>(scaled(window_layout::kRowHeightPx));
                return TRUE;
            }
            break;
        }
        case WM_DRAWITEM: {
            const auto& draw = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (draw.CtlType == ODT_LISTVIEW && list_ != nullptr) {
                list_->drawItem(draw);
                return TRUE;
            }
            break;
        }
        case WM_COMMAND:
            if (presenter_ != nullptr) onCommand(wParam, lParam);
            return 0;
        case WM_TIMER:
            onTimer(wParam);
            return 0;
        case kWakeMessage:
            if (presenter_ != nullptr) presenter_->deliver();
            return 0;
        case kPressEndedMessage:
            if (presenter_ != nullptr) presenter_->pressEnded();
            return 0;
        case kDevicesMessage:
            takeDeviceChanges();
            return 0;
        case WM_CLOSE:
            // Also the close box and Alt+F4: the presenter hides the window
            // and ends the program once its work has ended.
            if (presenter_ != nullptr) presenter_->closeRequested();
            return 0;
        case WM_DPICHANGED:
            onDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return self->handleMessage(message, wParam, lParam);
}

}  // namespace iserial
