#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_platform.h"
#include "model_profile.h"
#include "printer_row.h"
#include "printer_session.h"
#include "window_view.h"

namespace iserial {

// What a toolkit gives the window presenter: a way onto its UI thread, a
// timer, and the drawing of a view state. The host outlives the presenter.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // From any thread: make the UI thread call WindowPresenter::deliver()
    // soon (Qt: a queued signal without arguments; Win32: PostMessage).
    // Carries no data.
    virtual void wake() = 0;
    // On the UI thread: call `call` once, on the UI thread, after delayMs.
    // A timer must not fire once the presenter is gone.
    virtual void startTimer(int delayMs, std::function<void()> call) = 0;
    // On the UI thread: show this state (the whole state; draw it as it
    // stands).
    virtual void render(const WindowView& view) = 0;
    // On the UI thread: the window was closed and no work is left; end the
    // event loop, the program.
    virtual void finish() = 0;
    // A steady clock in milliseconds: the press rule times presses and the
    // changes of the buttons by it.
    virtual std::uint64_t nowMs() const;
};

// Everything the window decides, without a toolkit: when the printers are
// asked, which presses count, what is enabled, what the rows and the notice
// line say, how the window closes. A window forwards its input here and
// draws what render() hands it.
//
// The session's work (a pass, a switch) runs on one thread of the
// presenter's, one operation at a time, so that the window paints and
// answers throughout. That thread never calls the toolkit: it leaves its
// news (copies of the rows, the end of the work) under a lock of the
// presenter's and wakes the UI thread, which takes them in deliver().
class WindowPresenter {
public:
    // How long after it shows the window waits for its first paint before
    // it asks the printers all the same.
    static constexpr int kFirstPassLatestMs = 500;

    // Every member is called on the UI thread.
    WindowPresenter(const ModelProfile& profile, DevicePlatform& platform, WindowHost& host);
    // Stops the work and waits for its thread: for the exchange under way.
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // The first pass starts at the first paint, or kFirstPassLatestMs after
    // the window shows should no paint come.
    void windowShown();
    void windowPainted();
    void refreshPressed();

    // The press rule, which keeps a press from acting on a row that the
    // user did not see under the pointer. A press on a row's button acts
    // only when both hold:
    // - it begins a burst: no press on any row's button, whether it acted or
    //   not, came within burstGapMs() before it;
    // - that button has shown the same row, at the same place, with the same
    //   caption, enabled, for at least the double-click interval.
    // A row whose place changes (a row above it arrived or was closed, a
    // pass put the rows in their final order) shows its button disabled
    // until it has held its place for the double-click interval, so no
    // enabled button moves under a still pointer.
    //
    // Every press goes here as it begins, on any row's button: a mouse
    // button going down on it, enabled or not, the second press of a
    // double-click included; a key going down on it (not auto-repeat).
    void rowButtonPressed(RowId id);
    // The click that the press began is complete (released on the button):
    // acts on the row if that press counted. A click with no press seen
    // first (assistive technology) is judged as a press made now.
    void rowButtonClicked(RowId id);
    void setDoubleClickIntervalMs(int ms) { doubleClickIntervalMs_ = ms; }
    // Presses closer than this to the press before belong to its burst:
    // twice the double-click interval, so that clicks at a steady beat
    // slower than a double-click cannot walk into a row that a click moved.
    int burstGapMs() const;
    // Close button, Escape, close box, a signal: the view turns invisible at
    // once, the work under way is stopped (an exchange under way ends, a
    // setting write always with its data block; nothing new starts) and
    // host.finish() is called once nothing runs.
    void closeRequested();
    // After host.wake(): takes the worker's news and renders.
    void deliver();

    const WindowView& view() const { return view_; }
    bool workRunning() const { return running_; }
    // For tests, only while no work runs.
    const PrinterSession& session() const { return session_; }

private:
    void firstPass();
    void act(RowId id);
    // Whether a press on the row's button, made now, may act.
    bool pressMayAct(RowId id, std::uint64_t nowMs) const;
    void holdEnded();
    void startWork(std::function<void()> work);
    void takeNotices();
    void render();
    void finishOnce();
    // `call` on the UI thread after delayMs, unless the presenter is gone.
    void later(int delayMs, void (WindowPresenter::*call)());

    const ModelProfile& profile_;
    PrinterSession session_;
    WindowHost& host_;
    std::thread worker_;

    // The worker's news, under newsMutex_: rows to show, the work's end.
    std::mutex newsMutex_;
    std::optional<std::vector<PrinterRow>> newRows_;
    bool workEnded_ = false;

    // UI thread only.
    WindowView view_;
    std::vector<PrinterRow> shownRows_;
    bool running_ = false;
    bool scanned_ = false;
    bool firstPassQueued_ = false;
    bool closing_ = false;
    bool finished_ = false;
    int doubleClickIntervalMs_ = 500;
    // What each row's button has shown, and since when, as last rendered.
    struct ButtonClock {
        std::size_t place = 0;
        std::uint64_t placeSinceMs = 0;
        std::string caption;
        bool enabled = false;
        // Since when place, caption and enabled state are all as they are.
        std::uint64_t stillSinceMs = 0;
    };
    std::map<RowId, ButtonClock> buttonClocks_;
    bool holdTimerQueued_ = false;
    std::optional<std::uint64_t> lastPressMs_;
    // The press that began the click to come, and whether it counted.
    struct PendingPress {
        RowId id;
        bool mayAct;
    };
    std::optional<PendingPress> pendingPress_;
    // Printers already named on standard error, so that each is named once.
    std::set<std::string> toldAccessDenied_;
    // Timers the host runs hold a weak reference: none acts once this is gone.
    std::shared_ptr<WindowPresenter*> self_;
};

// A row as the window draws it.
RowView rowViewOf(const PrinterRow& row, const ModelProfile& profile, bool buttonsEnabled);

}  // namespace iserial
