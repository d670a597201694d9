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

#include "device_monitor.h"
#include "device_platform.h"
#include "hotplug_notice.h"
#include "model_profile.h"
#include "printer_row.h"
#include "printer_session.h"
#include "session_notice.h"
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

    // The press rule, which keeps a press from acting on a button that the
    // user did not come to as it is now. A button's change is the last
    // moment its row, place, caption or its row's own enabled state changed
    // (the greying of every button while work runs is no change: the
    // button comes back as it was, and no press acts meanwhile). A press on
    // a row's button acts only when all of these hold:
    // - the user came to the button after its change: for the pointer, it
    //   was seen outside the button at some moment after the change (a
    //   pointer that stays inside, however it jitters, has not come); for a
    //   key, the user moved the focus onto the button after the change (a
    //   focus the program gave back has not come);
    // - the button has stood as it is for at least the double-click
    //   interval;
    // - it is not the second press of a double-click: no pointer press came
    //   within the double-click interval before a pointer press.
    // A clock alone never decides: at a steady beat the user never leaves a
    // button that changed under the pointer, so a beat of any pace acts
    // once. A press on an enabled button that does not act says why on the
    // notice line, until the next notice that matters.
    //
    // A row whose place changes shows its button disabled until it has
    // stood there for the double-click interval.
    //
    // Where the pointer is, from screen positions (not from the toolkit's
    // enter or motion events, which it also makes up for a widget moving
    // under a still pointer): the row whose button covers it, or none. A
    // window reports it on every pointer motion and after every render,
    // once its buttons are where the render put them.
    void pointerAt(std::optional<RowId> buttonUnderPointer);
    // The keyboard focus came to a row's button (or to something else:
    // nullopt); byUser when the user moved it there (Tab, a click), not
    // when the program put it there or gave it back.
    void focusMovedTo(std::optional<RowId> row, bool byUser);
    enum class PressSource { kPointer, kKey };
    // Every press goes here as it begins, on any row's button: a mouse
    // button going down on it, enabled or not, the second press of a
    // double-click included; Space going down on it (not auto-repeat).
    void rowButtonPressed(RowId id, PressSource source);
    // The click that the press began is complete (released on the button):
    // acts on the row if that press counted. A click with no press of its
    // own (assistive technology) acts when the button has stood as it is
    // for the double-click interval.
    void rowButtonClicked(RowId id);
    // The press has ended (the button or key was released), whether it
    // became a click or not: a press that did not become one judges no
    // later click.
    void pressEnded();
    void setDoubleClickIntervalMs(int ms) { doubleClickIntervalMs_ = ms; }
    // Close button, Escape, close box, a signal: the view turns invisible at
    // once, the work under way is stopped (an exchange under way ends, a
    // setting write always with its data block; nothing new starts) and
    // host.finish() is called once nothing runs.
    void closeRequested();
    // After host.wake(): takes the worker's news and renders.
    void deliver();
    // What the system reported of USB devices coming and going: a printer
    // of this model plugged in or unplugged is said on the notice line,
    // which suggests Refresh; nothing is asked until Refresh.
    void devicesChanged(const std::vector<DeviceChange>& changes);

    const WindowView& view() const { return view_; }
    bool workRunning() const { return running_; }
    // For tests, only while no work runs.
    const PrinterSession& session() const { return session_; }

private:
    void firstPass();
    void act(RowId id);
    // Why a press on the row's button, made now, may not act; nullopt
    // when it may.
    enum class Refusal { kQuiet, kPointerStayed, kFocusStayed, kTooSoon };
    std::optional<Refusal> refusalOf(RowId id, std::optional<PressSource> source,
                                     std::uint64_t nowMs) const;
    void refuse(Refusal refusal);
    void holdEnded();
    void startWork(std::function<void()> work);
    void takeNotices(bool pass);
    // The notice line and detail from notices_, pressNotice_ and hotplug_.
    void composeNotices();
    void render();
    void finishOnce();
    // `call` on the UI thread after delayMs, unless the presenter is gone.
    void later(int delayMs, void (WindowPresenter::*call)());

    const ModelProfile& profile_;
    HotplugNotice hotplug_{profile_};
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
        // The row's own state, not the greying while work runs.
        bool rowEnabled = false;
        // As drawn now.
        bool shownEnabled = false;
        // Since when place, caption and rowEnabled are all as they are.
        std::uint64_t stillSinceMs = 0;
        // The evidence that the user came to it since then.
        bool pointerWasOutside = false;
        bool focusCameByUser = false;
    };
    std::map<RowId, ButtonClock> buttonClocks_;
    bool holdTimerQueued_ = false;
    std::optional<RowId> pointerOver_;
    std::optional<std::uint64_t> lastPointerPressMs_;
    // The press that began the click to come, and whether it counted.
    struct PendingPress {
        RowId id;
        std::optional<Refusal> refusal;
    };
    std::optional<PendingPress> pendingPress_;
    // Why the latest press did not act, until the next notice that matters.
    std::optional<std::string> pressNotice_;
    // The notices shown, "may have been written" first.
    std::vector<Notice> notices_;
    bool workIsPass_ = false;
    // What the latest pass said of printers beyond its rows: it stands
    // after a switch or a Close until the next pass.
    std::vector<Notice> passNotices_;
    // Printers already named on standard error, so that each is named once.
    std::set<std::string> toldAccessDenied_;
    // Timers the host runs hold a weak reference: none acts once this is gone.
    std::shared_ptr<WindowPresenter*> self_;
};

// A row as the window draws it.
RowView rowViewOf(const PrinterRow& row, const ModelProfile& profile, bool buttonsEnabled);

}  // namespace iserial
