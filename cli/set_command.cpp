#include "set_command.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <utility>

#include "list_command.h"
#include "parallel_jobs.h"
#include "printable_text.h"
#include "printer_report.h"
#include "printer_rules.h"
#include "text_table.h"

namespace iserial {
namespace {

using Outcome = SetResult::Outcome;

std::vector<std::string> unique(const std::vector<std::string>& names) {
    std::vector<std::string> once;
    for (const std::string& name : names) {
        if (std::find(once.begin(), once.end(), name) == once.end()) once.push_back(name);
    }
    return once;
}

// What becomes of a printer before anything is written to it; nullopt when
// it is to be written.
std::optional<std::pair<Outcome, std::string>> judge(const SurveyedPrinter& printer, bool wanted) {
    if (!printer.hasNode() || printer.error) {
        return std::pair{Outcome::kFailed, problemText(printer) + "; nothing written"};
    }
    if (printer.setting() == wanted) return std::pair{Outcome::kUnchanged, std::string()};
    if (refusalOf(printer)) return std::pair{Outcome::kRefused, problemText(printer)};
    return std::nullopt;
}

void applySwitch(SetResult& result, const SwitchAttempt& attempt,
                 std::optional<DeviceError> error) {
    switch (attempt.outcome) {
        case SwitchAttempt::Outcome::kWritten:
            result.outcome = Outcome::kWritten;
            return;
        case SwitchAttempt::Outcome::kSettingDiffers:
            // Only a printer without the wanted setting is written, so it
            // has the wanted one now.
            result.outcome = Outcome::kUnchanged;
            result.reason = "changed since it was read";
            return;
        case SwitchAttempt::Outcome::kNotTheSamePrinter:
            result.outcome = Outcome::kFailed;
            result.reason = error ? "could not make sure it is the same printer (" +
                                        std::string(describe(*error)) + "); nothing written"
                                  : "another printer answers at this node now; nothing written";
            return;
        case SwitchAttempt::Outcome::kFailed:
            result.outcome = Outcome::kFailed;
            result.reason = "setting failed (" +
                            std::string(describe(error.value_or(DeviceError::kIo))) +
                            "); list the printer after a power cycle to see what it has";
            return;
    }
}

std::string outcomeCode(Outcome outcome) {
    switch (outcome) {
        case Outcome::kWritten:
            return "written";
        case Outcome::kUnchanged:
            return "unchanged";
        case Outcome::kWouldWrite:
            return "would-write";
        case Outcome::kRefused:
            return "refused";
        case Outcome::kFailed:
            return "failed";
        case Outcome::kNotFound:
            return "not-found";
    }
    return {};
}

std::string outcomeText(const SetResult& result, bool wanted) {
    const std::string setting = "iSerialNumber " + settingName(wanted);
    const std::string word = wanted ? "enable" : "disable";
    switch (result.outcome) {
        case Outcome::kWritten:
            return "written: " + setting + "; power-cycle the printer to apply it";
        case Outcome::kUnchanged:
            return "unchanged: iSerialNumber already " + settingName(wanted) +
                   (result.reason.empty() ? "" : " (" + result.reason + ")");
        case Outcome::kWouldWrite:
            return "dry run: would " + word + " iSerialNumber; nothing written";
        case Outcome::kRefused:
            return "refused: " + result.reason + "; nothing written";
        case Outcome::kFailed:
            return "failed: " + result.reason;
        case Outcome::kNotFound:
            return "not found: " + result.reason;
    }
    return {};
}

std::string waitText(const PowerCycleWait::Outcome& wait, bool wanted) {
    return wait.confirmed
               ? "confirmed: iSerialNumber " + settingName(wanted) + " after the power cycle"
               : "not confirmed: " + wait.reason;
}

std::vector<std::string> resultCells(const SetResult& result, const std::string& text) {
    if (!result.printer) return {"-", "-", result.target, text};
    std::vector<std::string> cells = printerCells(*result.printer);
    return {cells[0], cells[1], cells[2], text};
}

nlohmann::ordered_json resultJson(const SetResult& result) {
    nlohmann::ordered_json json;
    json["target"] = result.target.empty() ? nlohmann::ordered_json(nullptr)
                                           : nlohmann::ordered_json(result.target);
    json["printer"] =
        result.printer ? printerJson(*result.printer) : nlohmann::ordered_json(nullptr);
    json["outcome"] = outcomeCode(result.outcome);
    json["reason"] = result.reason.empty() ? nlohmann::ordered_json(nullptr)
                                           : nlohmann::ordered_json(result.reason);
    json["wait"] = nullptr;
    if (result.wait) {
        json["wait"] = {
            {"confirmed", result.wait->confirmed},
            {"reason", result.wait->reason.empty() ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json(result.wait->reason)},
            {"printer", result.wait->after ? printerJson(*result.wait->after)
                                           : nlohmann::ordered_json(nullptr)}};
    }
    return json;
}

// The printers to set, in the order they were named: each with its printer
// and, when it is settled before any write, its outcome.
struct Selection {
    std::vector<SetResult> results;
    std::vector<bool> settled;
    // With serial numbers: the printers that could not say theirs.
    std::vector<SurveyedPrinter> unreachable;
};

void addSelected(Selection& selection, std::string target, const SurveyedPrinter& printer,
                 bool wanted) {
    SetResult result;
    result.target = std::move(target);
    result.printer = printer;
    const auto judged = judge(printer, wanted);
    if (judged) std::tie(result.outcome, result.reason) = *judged;
    selection.results.push_back(std::move(result));
    selection.settled.push_back(judged.has_value());
}

void addNotFound(Selection& selection, std::string target, std::string reason) {
    SetResult result;
    result.target = std::move(target);
    result.outcome = Outcome::kNotFound;
    result.reason = std::move(reason);
    selection.results.push_back(std::move(result));
    selection.settled.push_back(true);
}

Selection select(const CliOptions& options, const std::vector<SurveyedPrinter>& surveyed) {
    const bool wanted = options.wantedSetting();
    const std::string models = modelList(options.models);
    Selection selection;
    if (options.all) {
        for (const SurveyedPrinter& printer : surveyed) addSelected(selection, {}, printer, wanted);
        return selection;
    }
    if (!options.nodes.empty()) {
        for (const std::string& path : unique(options.nodes)) {
            const auto at = std::find_if(surveyed.begin(), surveyed.end(),
                                         [&](const SurveyedPrinter& p) { return p.node == path; });
            if (at == surveyed.end()) {
                addNotFound(selection, path, "no " + models + " printer at this node");
            } else {
                addSelected(selection, path, *at, wanted);
            }
        }
        return selection;
    }
    for (const SurveyedPrinter& printer : surveyed) {
        if (!printer.row) selection.unreachable.push_back(printer);
    }
    for (const std::string& serial : unique(options.serials)) {
        std::vector<const SurveyedPrinter*> matches;
        for (const SurveyedPrinter& printer : surveyed) {
            if (printer.row && printableText(printer.row->serialNumber) == serial) {
                matches.push_back(&printer);
            }
        }
        if (matches.empty()) {
            addNotFound(selection, serial,
                        selection.unreachable.empty()
                            ? "no attached " + models + " printer has this serial number"
                            : "no printer that answered has this serial number; " +
                                  std::to_string(selection.unreachable.size()) +
                                  " could not be asked");
        } else if (matches.size() == 1) {
            addSelected(selection, serial, *matches[0], wanted);
        } else {
            // Which of them the user meant cannot be told: none is written.
            for (const SurveyedPrinter* match : matches) {
                std::string others;
                for (const SurveyedPrinter* other : matches) {
                    if (other == match) continue;
                    others += (others.empty() ? "" : ", ") + other->node;
                }
                addSelected(selection, serial, *match, wanted);
                if (!selection.settled.back()) {
                    selection.results.back().outcome = Outcome::kFailed;
                    selection.results.back().reason = "the printer at " + others +
                                                      " has the same serial number; name one "
                                                      "with --node; nothing written";
                    selection.settled.back() = true;
                }
            }
        }
    }
    return selection;
}

// Writes the wanted setting to the printers at `toWrite`, all at once, each
// through the identity check.
void writeAll(std::vector<SetResult>& results, const std::vector<std::size_t>& toWrite,
              DevicePlatform& platform, bool wanted, const BusyRetry& busy) {
    std::vector<std::unique_ptr<DeviceChannel>> channels;
    for (const std::size_t i : toWrite) {
        channels.push_back(platform.makeChannel(results[i].printer->node));
    }
    runInParallel(toWrite.size(), [&](std::size_t k) {
        SetResult& result = results[toWrite[k]];
        const PrinterRow& row = *result.printer->row;
        const auto [attempt,
                    error] = retryWhileBusy(*channels[k], busy, [&](PrinterConversation& printer) {
            return switchIfStillTheSame(printer, row.serialNumber, row.usbSerialEnabled, wanted);
        });
        applySwitch(result, attempt, error);
    });
}

void printNotices(const Selection& selection, std::ostream& err) {
    std::vector<SurveyedPrinter> asked = selection.unreachable;
    for (const SetResult& result : selection.results) {
        if (result.printer) asked.push_back(*result.printer);
    }
    for (const std::string& line : noticeLines(asked)) err << line << '\n';
    for (const SurveyedPrinter& printer : selection.unreachable) {
        err << (printer.hasNode() ? printer.node : std::string(printer.profile->name))
            << ": could not be asked (" << problemText(printer)
            << "); it may have one of the serial numbers\n";
    }
}

// With --wait: waits for the printers written, and tells of each as it is
// settled (in text) or keeps it for the JSON document.
void waitForPowerCycles(std::vector<SetResult>& results, const CliOptions& options,
                        DevicePlatform& platform, const Console& console,
                        const PowerCycleWait::Timing& timing, const TextTable& table) {
    const bool wanted = options.wantedSetting();
    std::vector<PowerCycleWait::Written> written;
    std::vector<std::size_t> writtenAt;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].outcome != Outcome::kWritten) continue;
        const SurveyedPrinter& printer = *results[i].printer;
        written.push_back({printer.profile, printer.row->serialNumber, printer.node, wanted});
        writtenAt.push_back(i);
    }
    if (written.empty()) return;
    console.err << "Waiting up to " << *options.waitSeconds << " s for "
                << (written.size() == 1 ? "the printer"
                                        : std::to_string(written.size()) + " printers")
                << " to be switched off and on again...\n";
    console.err.flush();
    PowerCycleWait wait(platform, written, timing);
    wait.run(std::chrono::seconds(*options.waitSeconds),
             [&](std::size_t i, const PowerCycleWait::Outcome& outcome) {
                 SetResult& result = results[writtenAt[i]];
                 result.wait = outcome;
                 if (options.json) return;
                 SetResult shown = result;
                 if (outcome.after) shown.printer = outcome.after;
                 table.printLine(console.out, resultCells(shown, waitText(outcome, wanted)));
                 console.out.flush();
             });
}

void printJson(const Selection& selection, const CliOptions& options, std::ostream& out) {
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (const SetResult& result : selection.results) results.push_back(resultJson(result));
    nlohmann::ordered_json unreachable = nlohmann::ordered_json::array();
    for (const SurveyedPrinter& printer : selection.unreachable) {
        unreachable.push_back(printerJson(printer));
    }
    out << jsonText({{"command", options.wantedSetting() ? "enable" : "disable"},
                     {"dry_run", options.dryRun},
                     {"results", results},
                     {"unreachable", unreachable}})
        << '\n';
}

ExitStatus exitStatusOf(const Selection& selection) {
    const std::vector<SetResult>& results = selection.results;
    const bool noneFound = std::all_of(results.begin(), results.end(), [](const SetResult& r) {
        return r.outcome == Outcome::kNotFound;
    });
    // Not found among the printers that answered is no proof that it is not
    // attached.
    if (noneFound && selection.unreachable.empty()) return ExitStatus::kNoPrinter;
    const bool allDone = std::all_of(results.begin(), results.end(), [](const SetResult& r) {
        switch (r.outcome) {
            case Outcome::kWritten:
                return !r.wait || r.wait->confirmed;
            case Outcome::kUnchanged:
            case Outcome::kWouldWrite:
                return true;
            default:
                return false;
        }
    });
    return allDone ? ExitStatus::kSuccess : ExitStatus::kFailed;
}

}  // namespace

ExitStatus runSetCommand(const CliOptions& options, DevicePlatform& platform,
                         const FoundPrinters& found, const Console& console,
                         const CliTiming& timing) {
    // Named nodes are the only ones asked; otherwise every printer is.
    std::vector<PrinterNode> toAsk;
    for (const PrinterNode& node : found.nodes) {
        if (options.nodes.empty() || std::find(options.nodes.begin(), options.nodes.end(),
                                               node.path) != options.nodes.end()) {
            toAsk.push_back(node);
        }
    }
    std::vector<SurveyedPrinter> surveyed = surveyPrinters(platform, toAsk, timing.busy);
    if (options.nodes.empty()) {
        for (const ModelProfile* model : found.withoutNode) {
            surveyed.push_back(SurveyedPrinter::withoutNode(model));
        }
    }
    Selection selection = select(options, surveyed);
    std::vector<SetResult>& results = selection.results;
    if (results.empty()) {
        if (options.json) printJson(selection, options, console.out);
        console.err << "No " << modelList(options.models) << " printer is attached.\n";
        return ExitStatus::kNoPrinter;
    }

    std::vector<std::size_t> toWrite;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (selection.settled[i]) continue;
        if (options.dryRun) {
            results[i].outcome = Outcome::kWouldWrite;
        } else {
            toWrite.push_back(i);
        }
    }
    writeAll(results, toWrite, platform, options.wantedSetting(), timing.busy);

    TextTable table;
    for (const SetResult& result : results) {
        table.add(resultCells(result, outcomeText(result, options.wantedSetting())));
    }
    if (!options.json) {
        table.print(console.out);
        console.out.flush();
    }
    printNotices(selection, console.err);
    if (options.waitSeconds) {
        waitForPowerCycles(results, options, platform, console, timing.powerCycle, table);
    }
    if (options.json) printJson(selection, options, console.out);
    return exitStatusOf(selection);
}

}  // namespace iserial
