/*
 * Has the service set the printers asked for, then reports the outcomes. One SetReport carries the
 * run: set() fills it, the wait adds to its results, and the JSON output and the exit status read
 * it last. In text, the outcomes are printed before the wait, and a further line follows as a
 * written printer is settled; with --json the document is held back until the end. Notices and
 * progress go to `err`, which keeps them out of the JSON.
 */
#include "set_command.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "printable_text.h"
#include "printer_report.h"
#include "service_words.h"
#include "text_table.h"

namespace iserial {
namespace {

using Outcome = SetResult::Outcome;

SetRequest requestOf(const CliOptions& options) {
    SetRequest request;
    request.serials = options.serials;
    request.nodes = options.nodes;
    request.all = options.all;
    request.wanted = options.wantedSetting();
    request.dryRun = options.dryRun;
    return request;
}

// A result without a printer shows its target in the serial number column. Otherwise the first
// three printer cells (node, model and serial number) are kept, and the text takes the place of
// the rest.
std::vector<std::string> resultCells(const SetResult& result, const std::string& text) {
    if (!result.printer) return {"-", "-", argumentText(result.target), text};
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
    // Stays null when the result has no wait, which differs from a wait that ended with
    // `confirmed` false.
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

void printJson(const SetReport& report, const CliOptions& options, std::ostream& out) {
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (const SetResult& result : report.results) results.push_back(resultJson(result));
    nlohmann::ordered_json unreachable = nlohmann::ordered_json::array();
    for (const SurveyedPrinter& printer : report.unreachable) {
        unreachable.push_back(printerJson(printer));
    }
    out << jsonText({{"command", options.wantedSetting() ? "enable" : "disable"},
                     {"dry_run", options.dryRun},
                     {"results", results},
                     {"unreachable", unreachable}})
        << '\n';
}

// With --wait: tells of each written printer as it is settled (in text; the
// JSON document has them all at the end).
void waitForPowerCycles(SetReport& report, const CliOptions& options, const PrinterService& service,
                        const Console& console, const TextTable& table) {
    const bool wanted = options.wantedSetting();
    const auto written =
        std::count_if(report.results.begin(), report.results.end(),
                      [](const SetResult& r) { return r.outcome == Outcome::kWritten; });
    // Without a written printer, as when the outcomes are kUnchanged or kWouldWrite, there is no
    // power cycle to wait for.
    if (written == 0) return;
    // After a stop the notice is left out, but awaitPowerCycle() is still called.
    if (!service.stopRequested()) {
        console.err << "Waiting up to " << *options.waitSeconds << " s for "
                    << (written == 1 ? "the printer" : std::to_string(written) + " printers")
                    << " to be switched off and on again...\n";
        console.err.flush();
    }
    service.awaitPowerCycle(
        report, wanted, std::chrono::seconds(*options.waitSeconds), [&](const SetResult& result) {
            if (options.json) return;
            // The row shows the printer as it was after the wait, if there is such a state;
            // changing a copy leaves the report with both states for the JSON.
            SetResult shown = result;
            if (result.wait->after) shown.printer = result.wait->after;
            table.printLine(console.out, resultCells(shown, waitText(*result.wait, wanted)));
            console.out.flush();
        });
}

ExitStatus exitStatusOf(const SetReport& report) {
    const std::vector<SetResult>& results = report.results;
    // all_of is true for an empty list, but runSetCommand() returns before that case gets here.
    const bool noneFound = std::all_of(results.begin(), results.end(), [](const SetResult& r) {
        return r.outcome == Outcome::kNotFound;
    });
    // Not found among the printers that answered is no proof that it is not
    // attached.
    if (noneFound && report.unreachable.empty()) return ExitStatus::kNoPrinter;
    // One result that is not done decides: with two serial numbers named, one written and one not
    // found, noneFound is false and the status is kFailed. A written printer counts as done if it
    // has no wait, otherwise only if the wait was confirmed.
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

ExitStatus runSetCommand(const CliOptions& options, const PrinterService& service,
                         const FoundPrinters& found, const Console& console) {
    SetReport report = service.set(requestOf(options), found);
    if (report.results.empty()) {
        // With --json the document is printed even here, with an empty "results" array, so a
        // script can parse the output of this ending too.
        if (options.json) printJson(report, options, console.out);
        console.err << "No " << modelList(options.models) << " printer is attached.\n";
        return ExitStatus::kNoPrinter;
    }

    TextTable table;
    for (const SetResult& result : report.results) {
        table.add(resultCells(result, outcomeText(result, options.wantedSetting())));
    }
    if (!options.json) {
        table.print(console.out);
        console.out.flush();
    }
    for (const std::string& line : noticeLines(report.asked())) console.err << line << '\n';
    for (const std::string& line : unreachableLines(report.unreachable)) {
        console.err << line << '\n';
    }
    // Must come before the JSON and the exit status, as both read the `wait` of the results.
    if (options.waitSeconds) waitForPowerCycles(report, options, service, console, table);
    if (options.json) printJson(report, options, console.out);
    return exitStatusOf(report);
}

}  // namespace iserial
