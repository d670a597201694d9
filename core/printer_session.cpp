#include "printer_session.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "parallel_jobs.h"
#include "printer_conversation.h"
#include "printer_discovery.h"
#include "printer_rules.h"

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

PrinterSession::PrinterSession(const ModelProfile& profile, DevicePlatform& platform)
    : profile_(profile), platform_(platform) {}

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

void PrinterSession::noteDiscovery(const Discovery& found) {
    devicesWithoutNode_ = found.devicesWithoutPrinterPath;
    leftOut_.clear();
    for (const std::string& path : found.leftOut) leftOut_.push_back(found.displayName(path));
    displayNames_ = found.displayNames;
}

std::string PrinterSession::displayName(const std::string& path) const {
    const auto named = displayNames_.find(path);
    return named == displayNames_.end() ? path : named->second;
}

bool PrinterSession::hasRowAt(const std::string& path) const {
    return std::any_of(rows_.begin(), rows_.end(),
                       [&](const PrinterRow& r) { return r.attached && r.devicePath == path; });
}

std::vector<Notice> PrinterSession::notices() const {
    std::vector<Notice> notices;
    // Printers of a pass that said nothing while others found no place: one
    // notice names them all, since unplugging them is what brings the others.
    std::vector<std::string> silentInPlaces;
    const std::size_t limit = kWindowDiscoveryLimits.devices;
    for (const DeviceProblem& problem : problems_) {
        switch (problem.error) {
            case DeviceError::kAccessDenied:
                notices.push_back({Notice::Kind::kAccessDenied, displayName(problem.path)});
                break;
            case DeviceError::kBusy:
                notices.push_back({Notice::Kind::kBusy, displayName(problem.path)});
                break;
            case DeviceError::kGone:
                notices.push_back({Notice::Kind::kGone, displayName(problem.path)});
                break;
            case DeviceError::kTimeout:
                if (lastWasPass_ && !leftOut_.empty()) {
                    silentInPlaces.push_back(displayName(problem.path));
                } else {
                    notices.push_back({Notice::Kind::kNoAnswer, displayName(problem.path)});
                }
                break;
            case DeviceError::kIo:
            case DeviceError::kBadReply:
            case DeviceError::kReplyTooLong:
            case DeviceError::kNotOnePrinter:
                // A row that shows what its printer said needs no more words.
                if (!hasRowAt(problem.path)) {
                    notices.push_back({Notice::Kind::kNoUsableAnswer, displayName(problem.path)});
                }
                break;
        }
    }
    if (devicesWithoutNode_ > 0) {
        notices.push_back({Notice::Kind::kNoPrinterNode, {}, devicesWithoutNode_});
    }
    if (!silentInPlaces.empty()) {
        notices.push_back(
            {Notice::Kind::kSilentTookPlaces, {}, leftOut_.size(), limit, silentInPlaces});
    }
    if (!leftOut_.empty()) {
        notices.push_back({Notice::Kind::kLeftOut, {}, leftOut_.size(), limit, leftOut_});
    }
    return notices;
}

void PrinterSession::scan() {
    problems_.clear();
    lastWasPass_ = true;
    const Discovery found = discoverPrinters(platform_, profile_.vendorId, profile_.productId);
    noteDiscovery(found);
    // Rows made by this pass are new and up to date: only these are matched.
    const std::size_t knownRows = rows_.size();

    // Which rows stay with a printer is known from discovery alone: every
    // printer found is asked, and its rows are attached whatever it answers.
    // What each printer is asked depends only on the rows as the pass found
    // them, so it is settled before the first question.
    std::vector<std::vector<RowId>> askedRows(found.printerPaths.size());
    std::vector<bool> known(found.printerPaths.size(), false);
    for (std::size_t k = 0; k < knownRows; ++k) {
        PrinterRow& r = rows_[k];
        const auto at =
            std::find(found.printerPaths.begin(), found.printerPaths.end(), r.devicePath);
        r.attached = at != found.printerPaths.end();
        if (!r.attached) {
            if (!r.updating) r.status = RowStatus::kDisconnected;
            continue;
        }
        const auto j = static_cast<std::size_t>(at - found.printerPaths.begin());
        known[j] = true;
        if (statusIsAskedAgain(r)) askedRows[j].push_back(r.id);
    }
    // A new row's id follows discovery order whichever printer is done
    // first; ids a printer leaves unused are simply skipped.
    const RowId firstNewId = nextId_;
    nextId_ += found.printerPaths.size();
    // Where each printer's new row goes: after the rows the pass found and
    // after the new rows of printers found before it.
    std::vector<bool> added(found.printerPaths.size(), false);
    tellProgress();

    // The printers are independent devices and are asked side by side, each
    // in the same order as ever; each one's findings join the rows as soon
    // as it is done, so that a front end can show them while others answer.
    auto work = [&](std::size_t j) {
        PrinterFindings f = scanPrinter(found.printerPaths[j], askedRows[j], known[j]);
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
        runInParallel(found.printerPaths.size(), work);
    } else {
        for (std::size_t j = 0; j < found.printerPaths.size(); ++j) work(j);
    }
    // Problems in the order the printers were found, whichever answered first.
    std::vector<DeviceProblem> inOrder;
    for (const std::string& path : found.printerPaths) {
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
    PrinterConversation printer(*channel, stop_.get_token(), &history_);

    for (const RowId id : askedRows) {
        const Result<std::string> reply = printer.ask(PrinterQuery::kStatus);
        // A failed query reads as an empty reply, which is no status; one
        // that ran out of time says nothing at all; a printer that went away
        // while it was asked is not there to say anything.
        if (!reply && reply.error() == DeviceError::kGone) {
            findings.refreshed.emplace_back(id, RowStatus::kDisconnected);
        } else if (reply || reply.error() != DeviceError::kTimeout) {
            findings.refreshed.emplace_back(id, statusFromReply(reply ? *reply : std::string()));
        }
    }
    // A printer that has its row is asked nothing after this: the line is
    // watched after its reply, so that the next conversation need not wait
    // for it to fall silent first.
    const Result<std::string> reply =
        known ? printer.askLast(PrinterQuery::kStatus) : printer.ask(PrinterQuery::kStatus);
    // A printer busy with a firmware update is left alone until it is done.
    if (reply && isFirmwareUpdatingReply(*reply, profile_)) known = true;
    if (!known) {
        // A row is made only when the printer answers what a row needs; a
        // later pass tries again.
        Result<PrinterRow> row = askForRow(printer, profile_);
        if (row) {
            findings.newRow = std::move(*row);
        } else {
            // An answer in no form its question allows fails no exchange:
            // the printer still needs a word on why it has no row.
            findings.problem = row.error();
        }
    }
    if (const std::optional<DeviceError> error = printer.firstError()) findings.problem = error;
    return findings;
}

void PrinterSession::switchSetting(RowId id) {
    PrinterRow* row = find(id);
    if (row == nullptr || row->action() != RowAction::kSwitch) return;
    problems_.clear();
    lastWasPass_ = false;
    // Another program holding the node proves nothing about the printer:
    // the row stays as it was, Switch with it.
    const PrinterRow before = *row;

    if (!canSwitch(*row, profile_)) {
        row->status = RowStatus::kCannotUpdate;
        return;
    }

    const Discovery found = discoverPrinters(platform_, profile_.vendorId, profile_.productId);
    noteDiscovery(found);
    if (found.printerPaths.empty()) {
        for (PrinterRow& r : rows_) r.status = RowStatus::kDisconnected;
        return;
    }
    if (std::find(found.printerPaths.begin(), found.printerPaths.end(), row->devicePath) ==
        found.printerPaths.end()) {
        row->status = RowStatus::kDisconnected;
        return;
    }

    const std::unique_ptr<DeviceChannel> channel = platform_.makeChannel(row->devicePath);
    PrinterConversation printer(*channel, stop_.get_token(), &history_);
    const SwitchAttempt attempt = switchIfStillTheSame(
        printer, row->serialNumber, row->usbSerialEnabled, !row->usbSerialEnabled, [&] {
            row->status = RowStatus::kNowUpdating;
            row->updating = true;
            tellProgress();
        });
    if (const std::optional<DeviceError> error = printer.firstError()) {
        note(row->devicePath, *error);
        // Busy is refused at the open of an exchange, before a byte of it
        // goes out: whichever exchange met it, nothing was written.
        if (*error == DeviceError::kBusy) {
            *row = before;
            return;
        }
    }
    if (attempt.outcome != SwitchAttempt::Outcome::kWritten &&
        printer.firstError() == DeviceError::kGone) {
        // Whatever the switch got to, the printer is not there any more.
        row->status = RowStatus::kDisconnected;
        return;
    }
    switch (attempt.outcome) {
        case SwitchAttempt::Outcome::kWritten:
            row->status = RowStatus::kPowerCycle;
            break;
        case SwitchAttempt::Outcome::kNotTheSamePrinter:
            row->status = RowStatus::kConnectionFailed;
            break;
        case SwitchAttempt::Outcome::kSettingDiffers:
            // The row promised the opposite of what the printer has: show
            // what it has; another Switch writes the opposite of that.
            row->usbSerialEnabled = *attempt.actualSetting;
            row->status = RowStatus::kReady;
            break;
        case SwitchAttempt::Outcome::kNotReady:
            // As a pass shows it; Switch comes back once the printer is Ready.
            row->status = statusFromReply(attempt.statusReply);
            break;
        case SwitchAttempt::Outcome::kFailed:
            row->status = RowStatus::kSettingFailed;
            break;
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
