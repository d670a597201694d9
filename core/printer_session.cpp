#include "printer_session.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "printer_commands.h"
#include "printer_discovery.h"

namespace iserial {
namespace {

// A printer that answers this status is busy with a firmware update and is
// left alone until it answers otherwise.
constexpr std::string_view kFirmwareUpdatingReply = "FU00001";

bool CanSwitch(const PrinterRow& row, const ModelProfile& profile) {
    switch (profile.switchRule) {
        case SwitchRule::kModelCode:
            return !row.modelCodePrinter || modelCodeAllowsSwitch(row.modelCode);
        case SwitchRule::kMinimumFirmware:
            return true;
    }
    return false;
}

}  // namespace

// What one printer answered in a pass: the work of one printer, kept apart
// from the rows until every printer is done.
struct PrinterSession::PrinterFindings {
    std::string path;
    // The status of each Ready row at this path, in row order.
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

void PrinterSession::scan() {
    problems_.clear();
    const Discovery found = discoverPrinters(platform_, profile_.vendorId, profile_.productId);
    // Rows made by this pass are new and up to date: only these are matched.
    const std::size_t knownRows = rows_.size();
    for (PrinterRow& r : rows_) r.attached = false;

    std::vector<PrinterFindings> findings;
    findings.reserve(found.printerPaths.size());
    for (const std::string& path : found.printerPaths) {
        std::vector<RowId> readyRows;
        bool known = false;
        for (std::size_t k = 0; k < knownRows; ++k) {
            const PrinterRow& r = rows_[k];
            if (r.devicePath != path) continue;
            known = true;
            if (!r.updating && r.status == RowStatus::kReady) readyRows.push_back(r.id);
        }
        findings.push_back(scanPrinter(path, readyRows, known));
    }

    for (const PrinterFindings& f : findings) {
        for (std::size_t k = 0; k < knownRows; ++k) {
            PrinterRow& r = rows_[k];
            if (r.devicePath != f.path) continue;
            for (const auto& [id, status] : f.refreshed) {
                if (id == r.id) r.status = status;
            }
            r.attached = true;
        }
        if (f.problem) note(f.path, *f.problem);
    }
    for (std::size_t k = 0; k < knownRows; ++k) {
        PrinterRow& r = rows_[k];
        if (!r.updating && !r.attached) r.status = RowStatus::kDisconnected;
    }
    for (PrinterFindings& f : findings) {
        if (!f.newRow) continue;
        f.newRow->id = nextId_++;
        rows_.push_back(std::move(*f.newRow));
    }
}

PrinterSession::PrinterFindings PrinterSession::scanPrinter(const std::string& path,
                                                            const std::vector<RowId>& readyRows,
                                                            bool known) {
    PrinterFindings findings;
    findings.path = path;
    const std::unique_ptr<DeviceChannel> channel = platform_.makeChannel(path);
    auto ask = [&](PrinterQuery query) {
        Result<std::string> reply = askPrinter(*channel, query);
        if (!reply && !findings.problem) findings.problem = reply.error();
        return reply;
    };
    // A failed query whose reply is not examined reads as an empty reply.
    auto text = [](const Result<std::string>& reply) { return reply ? *reply : std::string(); };

    for (const RowId id : readyRows) {
        findings.refreshed.emplace_back(id, statusFromReply(text(ask(PrinterQuery::kStatus))));
    }
    if (text(ask(PrinterQuery::kStatus)) == kFirmwareUpdatingReply) known = true;
    if (known) return findings;

    // A row is made only when the printer names itself; a later pass tries
    // again.
    const Result<std::string> serial = ask(PrinterQuery::kSerialNumber);
    if (!serial) return findings;
    const Result<std::string> firmware = ask(PrinterQuery::kFirmwareVersion);
    if (!firmware) return findings;
    PrinterRow row;
    row.serialNumber = *serial;
    row.firmwareVersion = *firmware;
    if (profile_.switchRule == SwitchRule::kModelCode) {
        const Result<std::string> mode = ask(PrinterQuery::kModelCodeMode);
        if (!mode) return findings;
        row.modelCodePrinter = isModelCodeModeReply(*mode);
    }
    row.updating = false;
    row.attached = true;
    row.devicePath = path;

    bool askState = true;
    if (profile_.switchRule == SwitchRule::kModelCode && row.modelCodePrinter) {
        if (const Result<std::string> code = ask(PrinterQuery::kModelCode)) {
            row.modelCode = std::string(modelCodeOf(*code));
        }
    } else if (profile_.switchRule == SwitchRule::kMinimumFirmware &&
               firmwareVersionNumber(row.firmwareVersion) < profile_.minimumFirmwareVersion) {
        // Nothing reads the setting of a printer that may not be switched.
        row.status = RowStatus::kFirmwareTooOld;
        askState = false;
    }
    if (askState) {
        row.status = statusFromReply(text(ask(PrinterQuery::kStatus)));
        const Result<std::string> setting = ask(PrinterQuery::kUsbSerialSetting);
        row.usbSerialEnabled = setting && *setting == "01";
    }
    findings.newRow = std::move(row);
    return findings;
}

void PrinterSession::switchSetting(RowId id) {
    PrinterRow* row = find(id);
    if (row == nullptr || row->action() != RowAction::kSwitch) return;
    problems_.clear();

    if (!CanSwitch(*row, profile_)) {
        row->status = RowStatus::kCannotUpdate;
        return;
    }
    const std::string serialNumber = row->serialNumber;
    const std::string devicePath = row->devicePath;

    const Discovery found = discoverPrinters(platform_, profile_.vendorId, profile_.productId);
    if (found.printerPaths.empty()) {
        for (PrinterRow& r : rows_) r.status = RowStatus::kDisconnected;
        return;
    }

    bool pathFound = false;
    for (const std::string& path : found.printerPaths) {
        if (path != devicePath) continue;
        pathFound = true;
        const std::unique_ptr<DeviceChannel> channel = platform_.makeChannel(path);

        // Only a printer that names itself with the row's serial number is
        // written to: an unanswered question proves nothing about which
        // printer now sits at this node.
        const Result<std::string> current = askPrinter(*channel, PrinterQuery::kSerialNumber);
        if (!current) note(path, current.error());
        if (!current || *current != serialNumber) {
            row->status = RowStatus::kConnectionFailed;
            continue;
        }

        row->status = RowStatus::kNowUpdating;
        row->updating = true;
        if (progress_) progress_();

        // A reachability check: a busy or not-ready printer is written all
        // the same.
        if (const Result<std::string> reachable = askPrinter(*channel, PrinterQuery::kStatus);
            !reachable) {
            note(path, reachable.error());
            row->status = RowStatus::kSettingFailed;
            return;
        }
        if (const Result<void> written = writeUsbSerialSetting(*channel, !row->usbSerialEnabled);
            !written) {
            note(path, written.error());
            row->status = RowStatus::kSettingFailed;
            return;
        }
        row->status = RowStatus::kPowerCycle;
        return;
    }
    if (!pathFound) row->status = RowStatus::kDisconnected;
}

bool PrinterSession::closeRow(RowId id) {
    const auto it =
        std::find_if(rows_.begin(), rows_.end(), [id](const PrinterRow& r) { return r.id == id; });
    if (it == rows_.end() || it->action() != RowAction::kClose) return false;
    rows_.erase(it);
    return true;
}

bool PrinterSession::closeAllowed() const {
    return std::none_of(rows_.begin(), rows_.end(),
                        [](const PrinterRow& r) { return r.action() == RowAction::kWait; });
}

}  // namespace iserial
