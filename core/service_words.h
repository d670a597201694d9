#pragma once

#include <string>
#include <vector>

#include "printer_service.h"
#include "printer_survey.h"
#include "result.h"

// The service's outcomes, refusals and device problems in the words people
// and scripts see, the same in every front end.
namespace iserial {

// The word scripts see for a device error: "timeout", "busy",
// "permission-denied", "gone", "io-error".
std::string errorCode(DeviceError error);

// "updating-firmware", "firmware", "model-code", "not-ready".
std::string refusalCode(Refusal refusal);

// "written", "unchanged", "would-write", "refused", "failed", "not-found".
std::string outcomeCode(SetResult::Outcome outcome);

// The outcome of a set for people, on one line.
std::string outcomeText(const SetResult& result, bool wanted);

// The outcome of a power-cycle wait for people, on one line.
std::string waitText(const PowerCycleWait::Outcome& wait, bool wanted);

// One line for each printer that could not be asked, in the words the
// window uses where it has them; nothing for those it has no words for.
std::vector<std::string> noticeLines(const std::vector<SurveyedPrinter>& printers);

// One line for each printer that could not say its serial number when the
// printers were named by theirs.
std::vector<std::string> unreachableLines(const std::vector<SurveyedPrinter>& unreachable);

}  // namespace iserial
