#include "window_presenter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "session_notice.h"

namespace iserial {

RowView rowViewOf(const PrinterRow& row, const ModelProfile& profile, bool buttonsEnabled) {
    const StatusLook& look = lookOf(row.status);
    RowView view;
    view.id = row.id;
    view.icon = look.icon;
    view.printerText = std::string(profile.name) + '\n' + row.serialNumber;
    view.statusText = statusText(row, profile);
    view.buttonCaption = std::string(buttonCaption(look.action));
    view.buttonEnabled = buttonsEnabled && look.action != RowAction::kWait;
    return view;
}

std::uint64_t WindowHost::nowMs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

WindowPresenter::WindowPresenter(const ModelProfile& profile, DevicePlatform& platform,
                                 WindowHost& host)
    : profile_(profile),
      session_(profile, platform),
      host_(host),
      self_(std::make_shared<WindowPresenter*>(this)) {
    session_.setProgressHandler([this] {
        // On a worker thread, under the session's lock: a copy of the rows
        // as they stand, for the UI thread to show.
        {
            const std::lock_guard lock(newsMutex_);
            newRows_ = session_.rows();
        }
        host_.wake();
    });
    view_.refreshEnabled = true;
}

WindowPresenter::~WindowPresenter() {
    session_.requestStop();
    if (worker_.joinable()) worker_.join();
}

void WindowPresenter::later(int delayMs, void (WindowPresenter::*call)()) {
    host_.startTimer(delayMs, [self = std::weak_ptr<WindowPresenter*>(self_), call] {
        if (const auto alive = self.lock()) ((**alive).*call)();
    });
}

void WindowPresenter::windowShown() {
    // Should the window system never ask for a paint, the printers are asked
    // all the same.
    if (!scanned_) later(kFirstPassLatestMs, &WindowPresenter::firstPass);
}

void WindowPresenter::windowPainted() {
    // Not from inside the paint: the pass starts once the painting is done.
    if (scanned_ || firstPassQueued_) return;
    firstPassQueued_ = true;
    later(0, &WindowPresenter::firstPass);
}

void WindowPresenter::firstPass() {
    if (scanned_) return;
    refreshPressed();
}

void WindowPresenter::refreshPressed() {
    scanned_ = true;
    startWork([this] { session_.scan(); });
}

int WindowPresenter::burstGapMs() const { return 2 * doubleClickIntervalMs_; }

bool WindowPresenter::pressMayAct(RowId id, std::uint64_t nowMs) const {
    if (running_ || closing_) return false;
    const auto clock = buttonClocks_.find(id);
    if (clock == buttonClocks_.end() || !clock->second.enabled) return false;
    return nowMs >= clock->second.stillSinceMs &&
           nowMs - clock->second.stillSinceMs >= static_cast<std::uint64_t>(doubleClickIntervalMs_);
}

void WindowPresenter::rowButtonPressed(RowId id) {
    const std::uint64_t now = host_.nowMs();
    const bool inBurst = lastPressMs_ && now >= *lastPressMs_ &&
                         now - *lastPressMs_ < static_cast<std::uint64_t>(burstGapMs());
    lastPressMs_ = now;
    pendingPress_ = PendingPress{id, !inBurst && pressMayAct(id, now)};
}

void WindowPresenter::rowButtonClicked(RowId id) {
    if (!pendingPress_) rowButtonPressed(id);
    const PendingPress press = *pendingPress_;
    pendingPress_.reset();
    if (press.id == id && press.mayAct) act(id);
}

void WindowPresenter::act(RowId id) {
    if (running_ || closing_) return;
    const PrinterRow* row = session_.row(id);
    if (row == nullptr) return;
    switch (row->action()) {
        case RowAction::kSwitch:
            startWork([this, id] { session_.switchSetting(id); });
            break;
        case RowAction::kClose:
            // Speaks to no printer: nothing to wait for.
            session_.closeRow(id);
            shownRows_ = session_.rows();
            render();
            break;
        case RowAction::kWait:
            break;
    }
}

void WindowPresenter::startWork(std::function<void()> work) {
    if (running_ || closing_) return;
    running_ = true;
    render();
    worker_ = std::thread([this, work = std::move(work)] {
        work();
        {
            const std::lock_guard lock(newsMutex_);
            workEnded_ = true;
        }
        host_.wake();
    });
}

void WindowPresenter::deliver() {
    std::optional<std::vector<PrinterRow>> rows;
    bool ended = false;
    {
        const std::lock_guard lock(newsMutex_);
        rows.swap(newRows_);
        ended = std::exchange(workEnded_, false);
    }
    if (ended) {
        worker_.join();
        running_ = false;
        shownRows_ = session_.rows();
        takeNotices();
    } else if (rows && running_) {
        shownRows_ = std::move(*rows);
    } else {
        return;
    }
    render();
    if (ended && closing_) finishOnce();
}

void WindowPresenter::closeRequested() {
    if (closing_) return;
    closing_ = true;
    session_.requestStop();
    render();
    if (!running_) finishOnce();
}

void WindowPresenter::finishOnce() {
    if (finished_) return;
    finished_ = true;
    host_.finish();
}

void WindowPresenter::takeNotices() {
    view_.notices.clear();
    view_.noticeLine.clear();
    for (const Notice& notice : session_.notices()) {
        std::string text = noticeText(notice, profile_);
        // The line on standard error stays for those who start the program
        // from a terminal and for the system log.
        if (notice.kind == Notice::Kind::kAccessDenied &&
            toldAccessDenied_.insert(notice.name).second) {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        // The line under the list gives the first notice; the detail holds
        // each in full, with what the line has no room for.
        if (view_.noticeLine.empty()) view_.noticeLine = text;
        if (const std::string detail = noticeDetail(notice); !detail.empty()) {
            text += "  " + detail;
        }
        view_.notices.push_back(std::move(text));
    }
    if (view_.notices.size() > 1) {
        view_.noticeLine += "  (and " + std::to_string(view_.notices.size() - 1) + " more)";
    }
}

void WindowPresenter::holdEnded() {
    holdTimerQueued_ = false;
    render();
}

void WindowPresenter::render() {
    const std::uint64_t now = host_.nowMs();
    const auto intervalMs = static_cast<std::uint64_t>(doubleClickIntervalMs_);
    const bool buttonsEnabled = !running_ && !closing_;
    std::map<RowId, ButtonClock> clocks;
    std::optional<std::uint64_t> holdEndsMs;
    view_.rows.clear();
    for (std::size_t place = 0; place < shownRows_.size(); ++place) {
        RowView row = rowViewOf(shownRows_[place], profile_, buttonsEnabled);
        const auto before = buttonClocks_.find(row.id);
        const bool known = before != buttonClocks_.end();
        ButtonClock clock;
        clock.place = place;
        // A new row has moved nothing; a row that changed its place holds
        // its button back until it has stood there for the interval.
        clock.placeSinceMs = known && before->second.place != place ? now
                             : known                                ? before->second.placeSinceMs
                                                                    : 0;
        if (row.buttonEnabled && now - clock.placeSinceMs < intervalMs) {
            row.buttonEnabled = false;
            const std::uint64_t ends = clock.placeSinceMs + intervalMs;
            holdEndsMs = holdEndsMs ? std::min(*holdEndsMs, ends) : ends;
        }
        clock.caption = row.buttonCaption;
        clock.enabled = row.buttonEnabled;
        const bool still = known && before->second.place == place &&
                           before->second.caption == clock.caption &&
                           before->second.enabled == clock.enabled;
        clock.stillSinceMs = still ? before->second.stillSinceMs : now;
        clocks.emplace(row.id, std::move(clock));
        view_.rows.push_back(std::move(row));
    }
    buttonClocks_ = std::move(clocks);
    if (holdEndsMs && !holdTimerQueued_) {
        holdTimerQueued_ = true;
        later(static_cast<int>(*holdEndsMs - now), &WindowPresenter::holdEnded);
    }
    view_.refreshEnabled = !running_ && !closing_;
    view_.closeEnabled = closeAllowed(shownRows_);
    view_.busy = running_;
    view_.visible = !closing_;
    host_.render(view_);
}

}  // namespace iserial
