#include "printer_session.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "parallel_jobs.h"

namespace iserial {
namespace {

// Rows whose status a pass asks the printer for again.
bool statusIsAskedAgain(const PrinterRow& row) {
    return !row.updating && (row.status == RowStatus::kReady || row.status == RowStatus::kNone);
}

}  // namespace

// What one printer answered in a pass: the work of one printer, kept apart
// from the rows until that printer is done.
struct PrinterSession::PrinterFindings {
    std::string path;
    // The new status of rows at this path, in row order; a row whose
    // printer ran out of time is not among them.
    std::vector<std::pair<RowId, RowStatus>> refreshed;
    // A row for a printer that had none; its id is given when it is added.
    std::optional<PrinterRow> newRow;
    std::optional<DeviceError> problem;
};

PrinterSession::PrinterSession(const ModelProfile& profile, DevicePlatform& platform,
                               const ServiceTiming& timing)
    : profile_(profile),
      platform_(platform),
      service_(platform, {&profile}, timing, stop_.get_token()) {}

const PrinterRow* PrinterSession::row(RowId id) const {
    const auto it =
        std::find_if(rows_.begin(), rows_.end(), [id](const PrinterRow& r) { return r.id == id; });
    return it == rows_.end() ? nullptr : &*it;
}

PrinterRow* PrinterSession::find(RowId id) {
    return const_cast<PrinterRow*>(std::as_const(*this).row(id));
}

void PrinterSession::note(const std::string& path, DeviceError error) {
    const DeviceProblem problem{path, error};
    if (std::find(problems_.begin(), problems_.end(), problem) == problems_.end()) {
        problems_.push_back(problem);
    }
}

void PrinterSession::begin(bool pass) {
    problems_.clear();
    mayBeWritten_.clear();
    devicesUnlisted_ = false;
    lastWasPass_ = pass;
}

void PrinterSession::noteFound(const FoundPrinters& found) {
    devicesWithoutNode_ = found.withoutNode.size();
    leftOut_ = found.leftOut;
    displayNames_.clear();
    for (const PrinterNode& node : found.nodes) displayNames_[node.path] = node.displayName;
}

std::string PrinterSession::displayName(const std::string& path) const {
    const auto named = displayNames_.find(path);
    return named == displayNames_.end() ? path : named->second;
}

const PrinterRow* PrinterSession::rowAt(const std::string& path) const {
    const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const PrinterRow& r) {
        return r.attached && r.devicePath == path;
    });
    return it == rows_.end() ? nullptr : &*it;
}

std::vector<Notice> PrinterSession::notices() const {
    OperationFindings findings;
    findings.devicesUnlisted = devicesUnlisted_;
    for (const DeviceProblem& problem : problems_) {
        SurveyedPrinter printer =
            SurveyedPrinter::at(&profile_, problem.path, displayName(problem.path));
        printer.error = problem.error;
        if (const PrinterRow* shown = rowAt(problem.path)) printer.row = *shown;
        findings.printers.push_back(std::move(printer));
    }
    findings.printers.insert(findings.printers.end(), devicesWithoutNode_,
                             SurveyedPrinter::withoutNode(&profile_));
    findings.mayBeWritten = mayBeWritten_;
    findings.leftOut = leftOut_;
    findings.limit = kWindowDiscoveryLimits.devices;
    findings.pass = lastWasPass_;
    std::vector<Notice> notices = noticesOf(findings);
    // The window words every notice for its one model.
    for (Notice& notice : notices) notice.model = nullptr;
    return notices;
}

void PrinterSession::scan() {
    begin(true);
    const FoundPrinters found = service_.find(kWindowDiscoveryLimits);
    if (!found.listed) {
        // Not seeing the printers says nothing of them: the rows stay.
        devicesUnlisted_ = true;
        return;
    }
    noteFound(found);
    std::vector<std::string> paths;
    for (const PrinterNode& node : found.nodes) paths.push_back(node.path);
    // Rows made by this pass are new and up to date: only these are matched.
    const std::size_t knownRows = rows_.size();

    // Which rows stay with a printer is known from discovery alone: every
    // printer found is asked, and its rows are attached whatever it answers.
    // What each printer is asked depends only on the rows as the pass found
    // them, so it is settled before the first question.
    std::vector<std::vector<RowId>> askedRows(paths.size());
    std::vector<bool> known(paths.size(), false);
    for (std::size_t k = 0; k < knownRows; ++k) {
        PrinterRow& r = rows_[k];
        const auto at = std::find(paths.begin(), paths.end(), r.devicePath);
        r.attached = at != paths.end();
        if (!r.attached) {
            if (!r.updating) r.status = RowStatus::kDisconnected;
            continue;
        }
        const auto j = static_cast<std::size_t>(at - paths.begin());
        known[j] = true;
        if (statusIsAskedAgain(r)) askedRows[j].push_back(r.id);
    }
    // A new row's id follows discovery order whichever printer is done
    // first; ids a printer leaves unused are simply skipped.
    const RowId firstNewId = nextId_;
    nextId_ += paths.size();
    // Where each printer's new row goes: after the rows the pass found and
    // after the new rows of printers found before it.
    std::vector<bool> added(paths.size(), false);
    tellProgress();

    // The printers are independent devices and are asked side by side, each
    // in the same order as ever; each one's findings join the rows as soon
    // as it is done, so that a front end can show them while others answer.
    auto work = [&](std::size_t j) {
        PrinterFindings f = scanPrinter(paths[j], askedRows[j], known[j]);
        const std::lock_guard lock(mutex_);
        for (std::size_t k = 0; k < knownRows; ++k) {
            PrinterRow& r = rows_[k];
            for (const auto& [id, status] : f.refreshed) {
                if (id == r.id) r.status = status;
            }
        }
        if (f.problem) note(f.path, *f.problem);
        if (f.newRow) {
            const auto before = static_cast<std::ptrdiff_t>(
                std::count(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(j), true));
            f.newRow->id = firstNewId + j;
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(knownRows) + before,
                         std::move(*f.newRow));
            added[j] = true;
        }
        if (progress_) progress_();
    };
    if (parallel_) {
        runInParallel(paths.size(), work);
    } else {
        for (std::size_t j = 0; j < paths.size(); ++j) work(j);
    }
    // Problems in the order the printers were found, whichever answered first.
    std::vector<DeviceProblem> inOrder;
    for (const std::string& path : paths) {
        for (const DeviceProblem& problem : problems_) {
            if (problem.path == path) inOrder.push_back(problem);
        }
    }
    problems_ = std::move(inOrder);
}

void PrinterSession::tellProgress() {
    const std::lock_guard lock(mutex_);
    if (progress_) progress_();
}

PrinterSession::PrinterFindings PrinterSession::scanPrinter(const std::string& path,
                                                            const std::vector<RowId>& askedRows,
                                                            bool known) const {
    PrinterFindings findings;
    findings.path = path;
    const std::unique_ptr<DeviceChannel> channel = platform_.makeChannel(path);
    if (known) {
        // A printer that has its row is asked only its status.
        const StatusCheck check = service_.checkStatus(*channel, askedRows.size());
        for (std::size_t i = 0; i < askedRows.size(); ++i) {
            if (check.statuses[i]) {
                findings.refreshed.emplace_back(askedRows[i], *check.statuses[i]);
            }
        }
        findings.problem = check.error;
        return findings;
    }
    SurveyedPrinter printer = service_.surveyPrinter(*channel, profile_);
    if (printer.row) {
        findings.newRow = std::move(*printer.row);
    } else if (printer.error) {
        // A printer that answered nothing a row can be made of still needs a
        // word on why it has no row.
        findings.problem = printer.error;
    }
    return findings;
}

void PrinterSession::switchSetting(RowId id) {
    PrinterRow* row = find(id);
    if (row == nullptr || row->action() != RowAction::kSwitch) return;
    begin(false);
    const PrinterRow before = *row;
    SurveyedPrinter printer = SurveyedPrinter::at(&profile_, row->devicePath);
    printer.row = *row;
    if (refusalOf(printer)) {
        row->status = RowStatus::kCannotUpdate;
        return;
    }

    const FoundPrinters found = service_.find(kWindowDiscoveryLimits);
    if (!found.listed) {
        devicesUnlisted_ = true;
        return;
    }
    noteFound(found);
    // Named as the discovery that found it names it.
    printer.displayName = displayName(row->devicePath);
    if (found.nodes.empty()) {
        for (PrinterRow& r : rows_) r.status = RowStatus::kDisconnected;
        return;
    }
    if (std::none_of(found.nodes.begin(), found.nodes.end(),
                     [&](const PrinterNode& n) { return n.path == row->devicePath; })) {
        row->status = RowStatus::kDisconnected;
        return;
    }

    const std::unique_ptr<DeviceChannel> channel = platform_.makeChannel(row->devicePath);
    const CheckedWrite write = service_.writeChecked(
        *channel, printer, !row->usbSerialEnabled,
        [&] {
            row->status = RowStatus::kNowUpdating;
            row->updating = true;
            tellProgress();
        },
        [&] {
            row->status = RowStatus::kPleaseWait;
            tellProgress();
        });
    takeWrite(*row, before, printer, write);
}

void PrinterSession::takeWrite(PrinterRow& row, const PrinterRow& before,
                               const SurveyedPrinter& printer, const CheckedWrite& write) {
    if (write.error) note(row.devicePath, *write.error);
    if (write.mayBeWritten) mayBeWritten_.push_back(printer.displayName);
    switch (write.outcome) {
        case SetResult::Outcome::kWritten:
            row.status = RowStatus::kPowerCycle;
            return;
        case SetResult::Outcome::kUnchanged:
            // The row promised the opposite of what the printer has: show
            // what it has; another Switch writes the opposite of that.
            row = before;
            row.usbSerialEnabled = printer.row->usbSerialEnabled;
            return;
        case SetResult::Outcome::kRefused:
            // Not Ready, as a pass shows it; Switch comes back once it is.
            row = before;
            row.status =
                write.error == DeviceError::kGone ? RowStatus::kDisconnected : printer.row->status;
            return;
        case SetResult::Outcome::kWouldWrite:
        case SetResult::Outcome::kNotFound:
        case SetResult::Outcome::kFailed:
            break;
    }
    if (write.error == DeviceError::kGone) {
        // Whatever the switch got to, the printer is not there any more.
        row.status = RowStatus::kDisconnected;
    } else if (write.mayBeWritten) {
        row.status = RowStatus::kSettingFailed;
    } else if (write.error == DeviceError::kBusy || write.stopped) {
        // Another program held the node throughout, or the stop came first:
        // nothing went out, and that proves nothing about the printer. The
        // row stays as it was, Switch with it.
        row = before;
    } else if (write.notTheSamePrinter) {
        row.status = RowStatus::kConnectionFailed;
    } else {
        row.status = RowStatus::kSettingFailed;
    }
}

bool PrinterSession::closeRow(RowId id) {
    const auto it =
        std::find_if(rows_.begin(), rows_.end(), [id](const PrinterRow& r) { return r.id == id; });
    if (it == rows_.end() || it->action() != RowAction::kClose) return false;
    rows_.erase(it);
    return true;
}

bool PrinterSession::closeAllowed() const { return iserial::closeAllowed(rows_); }

}  // namespace iserial
