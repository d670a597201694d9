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
    if (running_ || closing_) return;
    workIsPass_ = true;
    // The pass brings the list up to date with what was plugged in.
    if (!hotplug_.text().empty()) {
        hotplug_.refreshed();
        composeNotices();
    }
    startWork([this] { session_.scan(); });
}

void WindowPresenter::devicesChanged(const std::vector<DeviceChange>& changes) {
    if (closing_ || !hotplug_.devicesChanged(changes)) return;
    composeNotices();
    render();
}

std::optional<WindowPresenter::Refusal> WindowPresenter::refusalOf(
    RowId id, std::optional<PressSource> source, std::uint64_t nowMs) const {
    if (running_ || closing_) return Refusal::kQuiet;
    const auto clock = buttonClocks_.find(id);
    // A greyed button says by its look that it does nothing.
    if (clock == buttonClocks_.end() || !clock->second.shownEnabled) return Refusal::kQuiet;
    const auto intervalMs = static_cast<std::uint64_t>(doubleClickIntervalMs_);
    if (source == PressSource::kPointer && lastPointerPressMs_ && nowMs >= *lastPointerPressMs_ &&
        nowMs - *lastPointerPressMs_ < intervalMs) {
        // The first press of the double-click was the one judged.
        return Refusal::kQuiet;
    }
    if (source == PressSource::kPointer && !clock->second.pointerWasOutside) {
        return Refusal::kPointerStayed;
    }
    if (source == PressSource::kKey && !clock->second.focusCameByUser) {
        return Refusal::kFocusStayed;
    }
    if (nowMs < clock->second.stillSinceMs || nowMs - clock->second.stillSinceMs < intervalMs) {
        return Refusal::kTooSoon;
    }
    return std::nullopt;
}

void WindowPresenter::pointerAt(std::optional<RowId> buttonUnderPointer) {
    pointerOver_ = buttonUnderPointer;
    for (auto& [id, clock] : buttonClocks_) {
        if (id != buttonUnderPointer) clock.pointerWasOutside = true;
    }
}

void WindowPresenter::focusMovedTo(std::optional<RowId> row, bool byUser) {
    if (!row || !byUser) return;
    if (const auto clock = buttonClocks_.find(*row); clock != buttonClocks_.end()) {
        clock->second.focusCameByUser = true;
    }
}

void WindowPresenter::rowButtonPressed(RowId id, PressSource source) {
    const std::uint64_t now = host_.nowMs();
    pendingPress_ = PendingPress{id, refusalOf(id, source, now)};
    if (source == PressSource::kPointer) lastPointerPressMs_ = now;
}

void WindowPresenter::rowButtonClicked(RowId id) {
    // Only the press that began this click judges it; without one, the
    // click came from assistive technology and brings no evidence of its
    // own but the time the button has stood.
    const std::optional<Refusal> refusal = pendingPress_ && pendingPress_->id == id
                                               ? pendingPress_->refusal
                                               : refusalOf(id, std::nullopt, host_.nowMs());
    pendingPress_.reset();
    if (refusal) {
        refuse(*refusal);
    } else {
        act(id);
    }
}

void WindowPresenter::pressEnded() { pendingPress_.reset(); }

void WindowPresenter::refuse(Refusal refusal) {
    const char* text = nullptr;
    switch (refusal) {
        case Refusal::kQuiet:
            return;
        case Refusal::kPointerStayed:
            text =
                "Nothing was done: the button changed under the pointer. Move the pointer off "
                "the button and back onto it, then press it again.";
            break;
        case Refusal::kFocusStayed:
            text =
                "Nothing was done: the button changed while it had the focus. Move the focus "
                "away and back (Tab, then Shift+Tab), then press it again.";
            break;
        case Refusal::kTooSoon:
            text =
                "Nothing was done: the button had only just changed. Look at its row, then "
                "press it again.";
            break;
    }
    pressNotice_ = text;
    composeNotices();
    render();
}

void WindowPresenter::act(RowId id) {
    if (running_ || closing_) return;
    const PrinterRow* row = session_.row(id);
    if (row == nullptr) return;
    if (pressNotice_) {
        pressNotice_.reset();
        composeNotices();
    }
    switch (row->action()) {
        case RowAction::kSwitch:
            workIsPass_ = false;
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
        takeNotices(workIsPass_);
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

void WindowPresenter::takeNotices(bool pass) {
    std::vector<Notice> notices = session_.notices();
    for (const Notice& notice : notices) {
        // The line on standard error stays for those who start the program
        // from a terminal and for the system log.
        if (notice.kind == Notice::Kind::kAccessDenied &&
            toldAccessDenied_.insert(notice.name).second) {
            std::fprintf(stderr, "%s\n", noticeText(notice, profile_).c_str());
        }
    }
    if (pass) {
        passNotices_ = notices;
    } else {
        // A switch speaks of one printer: the others the pass could not
        // show still have no row and no other word.
        for (const Notice& notice : passNotices_) {
            if (std::find(notices.begin(), notices.end(), notice) == notices.end()) {
                notices.push_back(notice);
            }
        }
    }
    // The one thing the user must act on leads.
    std::stable_partition(notices.begin(), notices.end(), [](const Notice& notice) {
        return notice.kind == Notice::Kind::kMayBeWritten;
    });
    notices_ = std::move(notices);
    pressNotice_.reset();
    composeNotices();
}

void WindowPresenter::composeNotices() {
    // Each notice's line, and the same with its detail.
    std::vector<std::pair<std::string, std::string>> told;
    // After "may have been written", which the user must act on first: why
    // the last press did nothing, then printers plugged in or unplugged.
    std::vector<std::string> news;
    if (pressNotice_) news.push_back(*pressNotice_);
    if (std::string hotplug = hotplug_.text(); !hotplug.empty()) news.push_back(std::move(hotplug));
    const auto tellNews = [&] {
        for (std::string& text : news) told.emplace_back(text, text);
        news.clear();
    };
    for (const Notice& notice : notices_) {
        if (notice.kind != Notice::Kind::kMayBeWritten) tellNews();
        std::string line = noticeText(notice, profile_);
        std::string full = line;
        if (const std::string detail = noticeDetail(notice); !detail.empty()) {
            full += "  " + detail;
        }
        told.emplace_back(std::move(line), std::move(full));
    }
    tellNews();
    view_.notices.clear();
    view_.noticeLine.clear();
    for (auto& [line, full] : told) view_.notices.push_back(std::move(full));
    if (told.empty()) return;
    // The line under the list gives the first; the detail view holds each
    // in full, with what the line has no room for.
    view_.noticeLine = told.front().first;
    if (told.size() > 1) {
        view_.noticeLine += "  (and " + std::to_string(told.size() - 1) + " more)";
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
        const PrinterRow& shown = shownRows_[place];
        RowView row = rowViewOf(shown, profile_, buttonsEnabled);
        const auto before = buttonClocks_.find(row.id);
        const bool known = before != buttonClocks_.end();
        ButtonClock clock = known ? before->second : ButtonClock{};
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
        clock.rowEnabled = lookOf(shown.status).action != RowAction::kWait;
        clock.shownEnabled = row.buttonEnabled;
        const bool still = known && before->second.place == place &&
                           before->second.caption == clock.caption &&
                           before->second.rowEnabled == clock.rowEnabled;
        if (!still) {
            // Whatever brought the user here came to the button as it was.
            clock.stillSinceMs = now;
            clock.pointerWasOutside = false;
            clock.focusCameByUser = false;
            if (pendingPress_ && pendingPress_->id == row.id) pendingPress_.reset();
        }
        clocks.emplace(row.id, std::move(clock));
        view_.rows.push_back(std::move(row));
    }
    if (pendingPress_ && clocks.find(pendingPress_->id) == clocks.end()) pendingPress_.reset();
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
