/*
 * Finds the attached printers of the given models, asks each what a row needs, and turns the
 * answers into refusals and short texts for people. findPrinters() lists the nodes,
 * surveyPrinters() runs surveyPrinter() on them side by side, and refusalOf() and problemText()
 * judge the resulting SurveyedPrinter without talking to the printer again. The survey jobs share
 * only the stop token and the optional node history; each has its own channel and its own result
 * slot.
 */
#include "printer_survey.h"

#include <algorithm>
#include <memory>

#include "parallel_jobs.h"
#include "printable_text.h"
#include "printer_discovery.h"
#include "printer_rules.h"
#include "row_status.h"

namespace iserial {
namespace {

// "2.00" for 200, as firmwareVersionNumber() reads a version.
std::string versionText(int number) {
    // The cents need padding to two digits: 205 gives "2" and "5", which must read "2.05" and not
    // "2.5".
    const std::string cents = std::to_string(number % 100);
    return std::to_string(number / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
}

// "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes before an item, so the first gets none. With three items, i = 1 adds
        // ", " and i = 2, the last, adds " or ".
        if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

// "only 0 or A may be switched".
std::string switchableCodes(const ModelProfile& profile) {
    std::vector<std::string> codes;
    for (const char code : profile.switchableModelCodes) codes.emplace_back(1, code);
    return "only " + alternatives(codes) + " may be switched";
}

}  // namespace

FoundPrinters findPrinters(DevicePlatform& platform, const std::vector<const ModelProfile*>& models,
                           const DiscoveryLimits& limits) {
    FoundPrinters found;
    // One look at the devices for every model: on a system with many
    // devices the listing costs more than anything else before the printers
    // are asked.
    const Result<std::vector<UsbDevice>> devices = platform.listDevices();
    // An empty node list alone would look as if every printer had been unplugged; `listed` lets a
    // caller tell the two apart and leave what it knows untouched.
    if (!devices) {
        found.listed = false;
        return found;
    }
    for (const ModelProfile* model : models) {
        const Discovery discovery =
            discoverPrinters(*devices, model->vendorId, model->productId, limits);
        for (const std::string& path : discovery.printerPaths) {
            const bool known = std::any_of(found.nodes.begin(), found.nodes.end(),
                                           [&](const PrinterNode& n) { return n.path == path; });
            // A path listed twice would get two channels and two survey jobs, which would talk to
            // the same node at the same time.
            if (!known) {
                // An empty attachment stands for "not marked", and attachedAnewSince() then
                // answers false instead of reporting a new arrival.
                const auto attachment = discovery.attachments.find(path);
                found.nodes.push_back(
                    {model, path, discovery.displayName(path),
                     attachment != discovery.attachments.end() ? attachment->second : ""});
            }
        }
        // Adds the model once per device: two devices without a node give two entries, so the
        // length of the list is the device count.
        found.withoutNode.insert(found.withoutNode.end(), discovery.devicesWithoutPrinterPath,
                                 model);
        for (const std::string& path : discovery.leftOut) {
            found.leftOut.push_back(discovery.displayName(path));
        }
    }
    return found;
}

SurveyedPrinter SurveyedPrinter::withoutNode(const ModelProfile* profile) {
    return at(profile, {});
}

SurveyedPrinter SurveyedPrinter::at(const ModelProfile* profile, std::string node,
                                    std::string displayName) {
    SurveyedPrinter printer;
    printer.profile = profile;
    // Must come before the move below: `node` is copied here as the fallback name, and a
    // moved-from string could no longer supply it.
    printer.displayName = displayName.empty() ? node : std::move(displayName);
    printer.node = std::move(node);
    return printer;
}

std::optional<bool> SurveyedPrinter::setting() const {
    // The row's flag holds no answer in this case, so returning it would pass off a value the
    // printer never gave as its setting.
    if (!row || row->status == RowStatus::kFirmwareTooOld) return std::nullopt;
    return row->usbSerialEnabled;
}

SurveyedPrinter surveyPrinter(DeviceChannel& channel, const ModelProfile& profile,
                              const BusyRetry& retry, const std::stop_token& stop,
                              NodeHistory* history) {
    // Each attempt builds its answer from scratch, so nothing from an attempt that met a busy node
    // carries over into the next.
    auto [found, firstError, stopped] =
        retryWhileBusy(channel, retry, stop, history, [&](PrinterConversation& printer) {
            SurveyedPrinter answer = SurveyedPrinter::at(&profile, channel.path());
            const Result<std::string> status = printer.ask(PrinterQuery::kStatus);
            // A failed status question does not end the attempt: the row's questions follow, and
            // their outcome decides between `row` and `error`.
            if (status && isFirmwareUpdatingReply(*status, profile)) {
                answer.updatingFirmware = true;
                return answer;
            }
            Result<PrinterRow> row = askForRow(printer, profile);
            if (row) {
                answer.row = std::move(*row);
            } else {
                answer.error = row.error();
            }
            return answer;
        });
    // A stop that came after the answer was complete changes nothing. Otherwise the printer counts
    // as stopped only if no error came first; with one, that error is reported and `stopped` stays
    // false.
    if (stopped && !found.row && !found.updatingFirmware) {
        // A question the stop refused fails as a timeout; what the printer
        // itself did wrong before it, if anything, is the reason to give.
        found.error = firstError;
        found.stopped = !firstError;
    }
    // Comes after the stop handling so that busy wins: a stop during the pause between attempts
    // still yields kBusy, with any partial answer dropped.
    if (firstError == DeviceError::kBusy) {
        found.row.reset();
        found.updatingFirmware = false;
        found.error = DeviceError::kBusy;
    }
    return found;
}

std::vector<SurveyedPrinter> surveyPrinters(DevicePlatform& platform,
                                            const std::vector<PrinterNode>& nodes,
                                            const BusyRetry& retry, const std::stop_token& stop,
                                            NodeHistory* history) {
    std::vector<std::unique_ptr<DeviceChannel>> channels;
    channels.reserve(nodes.size());
    for (const PrinterNode& node : nodes) channels.push_back(platform.makeChannel(node.path));
    // Sized before the jobs start, so that each writes only its own element and the vector never
    // reallocates under them.
    std::vector<SurveyedPrinter> surveyed(nodes.size());
    runInParallel(nodes.size(), [&](std::size_t i) {
        surveyed[i] = surveyPrinter(*channels[i], *nodes[i].profile, retry, stop, history);
        // surveyPrinter() knows just the channel's path and has used it as the name; the name from
        // discovery replaces it here.
        if (!nodes[i].displayName.empty()) surveyed[i].displayName = nodes[i].displayName;
    });
    return surveyed;
}

std::optional<Refusal> refusalOf(const SurveyedPrinter& printer) {
    // Has to precede the row check: a printer updating its firmware has no row, and would
    // otherwise pass as one with nothing against it.
    if (printer.updatingFirmware) return Refusal::kUpdatingFirmware;
    if (!printer.row) return std::nullopt;
    const PrinterRow& row = *printer.row;
    // Tested before readiness, so a printer that fails both is reported for its firmware or model
    // code, which waiting for Ready would not cure.
    if (!canSwitch(row, *printer.profile)) {
        return printer.profile->switchRule == SwitchRule::kMinimumFirmware ? Refusal::kFirmware
                                                                           : Refusal::kModelCode;
    }
    if (row.status != RowStatus::kReady) return Refusal::kNotReady;
    return std::nullopt;
}

std::string problemText(const SurveyedPrinter& printer) {
    // The reasons for not having been asked or not answering come first, since refusalOf() returns
    // unset for a printer without an answer and the text would then be empty.
    if (!printer.hasNode()) return "no printer node";
    if (printer.stopped) return "not asked: stopped";
    if (printer.error) return std::string(describe(*printer.error));
    const std::optional<Refusal> refusal = refusalOf(printer);
    if (!refusal) return {};
    switch (*refusal) {
        case Refusal::kUpdatingFirmware:
            return "updating its firmware";
        case Refusal::kFirmware:
            return "firmware older than " + versionText(printer.profile->minimumFirmwareVersion);
        // The row can be read here and under kNotReady because refusalOf() gives these reasons
        // only when there is one; kUpdatingFirmware comes without a row.
        case Refusal::kModelCode:
            return printer.row->modelCode.empty()
                       ? "model code unknown; " + switchableCodes(*printer.profile)
                       : "model code " + printableText(printer.row->modelCode) + "; " +
                             switchableCodes(*printer.profile);
        case Refusal::kNotReady: {
            const std::string status = oneLine(statusText(*printer.row, *printer.profile));
            return "not ready (" + (status.empty() ? std::string("no status") : status) + ")";
        }
    }
    return {};
}

std::string settingName(std::optional<bool> setting) {
    // Tests whether there is a value at all; a setting that is present but false is "disabled",
    // not "unknown".
    if (!setting) return "unknown";
    return *setting ? "enabled" : "disabled";
}

std::string modelList(const std::vector<const ModelProfile*>& models) {
    std::vector<std::string> names;
    for (const ModelProfile* model : models) names.emplace_back(model->name);
    return alternatives(names);
}

}  // namespace iserial
