#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "printer_survey.h"
#include "result.h"

namespace iserial {

// "enabled", "disabled" or "unknown".
std::string settingName(std::optional<bool> setting);

// The word scripts see for a device error: "timeout", "busy",
// "permission-denied", "gone", "io-error".
std::string errorCode(DeviceError error);

// The printer as one JSON object (the manual page documents its members).
nlohmann::ordered_json printerJson(const SurveyedPrinter& printer);

// The cells of a printer in the list: node, model, serial number, firmware,
// status, setting, and "yes" or "no: <why>" for whether it may be switched.
std::vector<std::string> printerCells(const SurveyedPrinter& printer);
std::vector<std::string> printerHeader();

// One line for each printer that could not be asked, in the words the
// window uses where it has them; nothing for those it has no words for.
std::vector<std::string> noticeLines(const std::vector<SurveyedPrinter>& printers);

// A JSON document for output: bytes that are not valid UTF-8 cannot occur,
// every text from a printer having gone through printableText().
std::string jsonText(const nlohmann::ordered_json& document);

}  // namespace iserial
