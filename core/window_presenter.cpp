#include "window_presenter.h"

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

void WindowPresenter::rowButtonPressed(RowId id, std::uint64_t eventTimeMs) {
    // By the events' own clock, as the windowing system counts a
    // double-click: a press that belongs to one is no new press, whichever
    // row's button it landed on.
    const bool partOfDoubleClick =
        lastPressMs_ && eventTimeMs >= *lastPressMs_ &&
        eventTimeMs - *lastPressMs_ < static_cast<std::uint64_t>(doubleClickIntervalMs_);
    lastPressMs_ = eventTimeMs;
    if (!partOfDoubleClick) act(id);
}

void WindowPresenter::rowButtonActivated(RowId id) { act(id); }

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

void WindowPresenter::render() {
    view_.rows.clear();
    for (const PrinterRow& row : shownRows_) {
        view_.rows.push_back(rowViewOf(row, profile_, !running_ && !closing_));
    }
    view_.refreshEnabled = !running_ && !closing_;
    view_.closeEnabled = closeAllowed(shownRows_);
    view_.busy = running_;
    view_.visible = !closing_;
    host_.render(view_);
}

}  // namespace iserial
