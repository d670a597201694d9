#include "printer_report.h"

#include <algorithm>
#include <utility>

#include "printable_text.h"
#include "row_status.h"
#include "session_notice.h"

namespace iserial {
namespace {

std::string refusalCode(Refusal refusal) {
    switch (refusal) {
        case Refusal::kUpdatingFirmware:
            return "updating-firmware";
        case Refusal::kFirmware:
            return "firmware";
        case Refusal::kModelCode:
            return "model-code";
        case Refusal::kNotReady:
            return "not-ready";
    }
    return {};
}

// The status text of a printer that answered, on one line; empty otherwise.
std::string statusLine(const SurveyedPrinter& printer) {
    return printer.row ? oneLine(statusText(*printer.row, *printer.profile)) : std::string();
}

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
    if (!row) return nullptr;
    return printableText((*row).*member);
}

}  // namespace

std::string settingName(std::optional<bool> setting) {
    if (!setting) return "unknown";
    return *setting ? "enabled" : "disabled";
}

std::string errorCode(DeviceError error) {
    switch (error) {
        case DeviceError::kGone:
            return "gone";
        case DeviceError::kBusy:
            return "busy";
        case DeviceError::kAccessDenied:
            return "permission-denied";
        case DeviceError::kTimeout:
            return "timeout";
        case DeviceError::kIo:
            return "io-error";
        case DeviceError::kBadReply:
            return "bad-reply";
    }
    return "io-error";
}

nlohmann::ordered_json printerJson(const SurveyedPrinter& printer) {
    nlohmann::ordered_json json;
    json["node"] =
        printer.hasNode() ? nlohmann::ordered_json(printer.node) : nlohmann::ordered_json(nullptr);
    json["model"] = std::string(printer.profile->name);
    json["serial"] = replyJson(printer.row, &PrinterRow::serialNumber);
    json["firmware"] = replyJson(printer.row, &PrinterRow::firmwareVersion);
    const std::string status = statusLine(printer);
    json["status"] =
        status.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(status);
    json["setting"] = settingName(printer.setting());
    json["switchable"] = switchable(printer);
    json["error"] = nullptr;
    if (!printer.hasNode()) {
        json["error"] = "no-printer-node";
    } else if (printer.error) {
        json["error"] = errorCode(*printer.error);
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
    return {cell(printer.node),
            std::string(printer.profile->name),
            replyCell(printer.row, &PrinterRow::serialNumber),
            replyCell(printer.row, &PrinterRow::firmwareVersion),
            cell(statusLine(printer)),
            settingName(printer.setting()),
            switchable(printer) ? "yes" : "no: " + problemText(printer)};
}

std::vector<std::string> noticeLines(const std::vector<SurveyedPrinter>& printers) {
    std::vector<std::string> lines;
    // In the order the models were met.
    std::vector<std::pair<const ModelProfile*, std::size_t>> withoutNode;
    for (const SurveyedPrinter& printer : printers) {
        if (!printer.hasNode()) {
            const auto counted =
                std::find_if(withoutNode.begin(), withoutNode.end(),
                             [&](const auto& c) { return c.first == printer.profile; });
            if (counted == withoutNode.end()) {
                withoutNode.emplace_back(printer.profile, 1);
            } else {
                ++counted->second;
            }
        } else if (printer.error == DeviceError::kAccessDenied) {
            lines.push_back(
                noticeText({Notice::Kind::kAccessDenied, printer.node}, *printer.profile));
        } else if (printer.error == DeviceError::kBusy) {
            lines.push_back(noticeText({Notice::Kind::kBusy, printer.node}, *printer.profile));
        }
    }
    for (const auto& [profile, count] : withoutNode) {
        lines.push_back(noticeText({Notice::Kind::kNoPrinterNode, {}, count}, *profile));
    }
    return lines;
}

std::string jsonText(const nlohmann::ordered_json& document) {
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace iserial
