#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "printer_survey.h"

namespace iserial {

// The printer as one JSON object (the manual page documents its members).
nlohmann::ordered_json printerJson(const SurveyedPrinter& printer);

// The cells of a printer in the list: node (its display name), model, serial
// number, firmware, status, setting, and "yes" or "no: <why>" for whether it
// may be switched.
std::vector<std::string> printerCells(const SurveyedPrinter& printer);
std::vector<std::string> printerHeader();

// A JSON document for output: bytes that are not valid UTF-8 cannot occur,
// every text from a printer having gone through printableText().
std::string jsonText(const nlohmann::ordered_json& document);

}  // namespace iserial
