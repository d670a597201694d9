/*
 * Turns a surveyed printer into its two output forms, a JSON object and a row of table cells. Both
 * take the status line, the switchable test and the problem text from the same helpers, so the two
 * forms agree. A missing reply becomes null in JSON and a dash in the table.
 */
#include "printer_report.h"

#include "printable_text.h"
#include "row_status.h"
#include "service_words.h"

namespace iserial {
namespace {

// The status text of a printer that answered, on one line; empty otherwise.
std::string statusLine(const SurveyedPrinter& printer) {
    return printer.row ? oneLine(statusText(*printer.row, *printer.profile)) : std::string();
}

// Takes a node, an answer and no refusal together: a printer that stayed silent is not switchable
// even when no refusal is known.
bool switchable(const SurveyedPrinter& printer) {
    return printer.hasNode() && printer.row && !refusalOf(printer);
}

std::string cell(const std::string& text) { return text.empty() ? "-" : text; }

// A reply as a cell: "-" for none, "" for an empty one.
std::string replyCell(const std::optional<PrinterRow>& row, const std::string PrinterRow::*member) {
    if (!row) return "-";
    const std::string& reply = (*row).*member;
    return reply.empty() ? "\"\"" : printableText(reply);
}

nlohmann::ordered_json replyJson(const std::optional<PrinterRow>& row,
                                 const std::string PrinterRow::*member) {
    // Null stands for no answer, while an empty reply stays an empty string, so a script can tell
    // the two apart.
    if (!row) return nullptr;
    return printableText((*row).*member);
}

}  // namespace

nlohmann::ordered_json printerJson(const SurveyedPrinter& printer) {
    nlohmann::ordered_json json;
    json["node"] =
        printer.hasNode() ? nlohmann::ordered_json(printer.node) : nlohmann::ordered_json(nullptr);
    // What the text shows for the node; scripts that read "node" keep it.
    json["name"] = printer.hasNode() ? nlohmann::ordered_json(printer.displayName)
                                     : nlohmann::ordered_json(nullptr);
    json["model"] = std::string(printer.profile->name);
    json["serial"] = replyJson(printer.row, &PrinterRow::serialNumber);
    json["firmware"] = replyJson(printer.row, &PrinterRow::firmwareVersion);
    const std::string status = statusLine(printer);
    json["status"] =
        status.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(status);
    json["setting"] = settingName(printer.setting());
    json["switchable"] = switchable(printer);
    json["error"] = nullptr;
    // The first match wins: a device without a node reports "no-printer-node" even if an error is
    // set too. A refusal alone leaves this member null and has its own below.
    if (!printer.hasNode()) {
        json["error"] = "no-printer-node";
    } else if (printer.error) {
        json["error"] = errorCode(*printer.error);
    } else if (printer.stopped) {
        json["error"] = "stopped";
    }
    const std::optional<Refusal> refusal = refusalOf(printer);
    json["refusal"] =
        refusal ? nlohmann::ordered_json(refusalCode(*refusal)) : nlohmann::ordered_json(nullptr);
    const std::string problem = problemText(printer);
    json["reason"] =
        problem.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(problem);
    return json;
}

std::vector<std::string> printerHeader() {
    return {"NODE", "MODEL", "SERIAL", "FIRMWARE", "STATUS", "SETTING", "SWITCH"};
}

std::vector<std::string> printerCells(const SurveyedPrinter& printer) {
    // The order must follow printerHeader(), and the set command takes the first three cells by
    // index.
    return {cell(printer.displayName),
            std::string(printer.profile->name),
            replyCell(printer.row, &PrinterRow::serialNumber),
            replyCell(printer.row, &PrinterRow::firmwareVersion),
            cell(statusLine(printer)),
            settingName(printer.setting()),
            switchable(printer) ? "yes" : "no: " + problemText(printer)};
}

std::string jsonText(const nlohmann::ordered_json& document) {
    // Indents by two spaces and leaves non-ASCII text unescaped; `replace` substitutes a bad byte
    // where the default handler would throw.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace iserial
