/*
 * Words the results of the printer service twice: as fixed codes for scripts and as sentences for
 * people. The code functions are plain switches over an enumeration, while the text functions also
 * work in the reason carried by the result. For surveyed printers, noticeLines runs the notice
 * functions of session_notice and keeps part of what they return, and unreachableLines builds its
 * own sentence for each printer.
 */
#include "service_words.h"

#include "session_notice.h"

namespace iserial {

std::string errorCode(DeviceError error) {
    // There is no default case, so a compiler that checks switches can point out an enumerator
    // added later without a word.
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
        case DeviceError::kReplyTooLong:
            return "reply-too-long";
        case DeviceError::kNotOnePrinter:
            return "not-one-printer";
    }
    // A value outside the enumerators still gets a usable code here, whereas refusalCode and
    // outcomeCode return an empty string for one.
    return "io-error";
}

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

std::string outcomeCode(SetResult::Outcome outcome) {
    using Outcome = SetResult::Outcome;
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

// The reason is put in unchanged for refused, failed and not found, so with an empty reason the
// text would stop at "failed: ". For written and would-write the reason is not shown.
std::string outcomeText(const SetResult& result, bool wanted) {
    using Outcome = SetResult::Outcome;
    const std::string setting = "iSerialNumber " + settingName(wanted);
    const std::string word = wanted ? "enable" : "disable";
    switch (result.outcome) {
        case Outcome::kWritten:
            return "written: " + setting + "; power-cycle the printer to apply it";
        case Outcome::kUnchanged:
            // Here the reason is optional: the brackets appear only when there is one.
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

// The wanted setting appears only in the confirmed text and the reason only in the other, so a
// confirmed wait needs no reason.
std::string waitText(const PowerCycleWait::Outcome& wait, bool wanted) {
    return wait.confirmed
               ? "confirmed: iSerialNumber " + settingName(wanted) + " after the power cycle"
               : "not confirmed: " + wait.reason;
}

std::vector<std::string> noticeLines(const std::vector<SurveyedPrinter>& printers) {
    // Only the printers are filled in. With no printers left out, noticesOf reports each timeout
    // as a notice of its own, which the switch below then drops.
    OperationFindings findings;
    findings.printers = printers;
    std::vector<std::string> lines;
    for (const Notice& notice : noticesOf(findings)) {
        // Each printer's own line gives every other reason already.
        switch (notice.kind) {
            // The first two kinds give a line for each printer; kNoPrinterNode gives one for each
            // model, with the number of printers in it.
            case Notice::Kind::kAccessDenied:
            case Notice::Kind::kBusy:
            case Notice::Kind::kNoPrinterNode:
                break;
            default:
                // This goes on with the next notice, while the break above leaves only the switch
                // and so reaches the push_back.
                continue;
        }
        // The model can be dereferenced because noticesOf sets it for the three kinds let through.
        // Kinds it creates without a model have been skipped by now, so letting another kind
        // through means checking this first.
        lines.push_back(noticeText(notice, *notice.model));
    }
    return lines;
}

std::vector<std::string> unreachableLines(const std::vector<SurveyedPrinter>& unreachable) {
    std::vector<std::string> lines;
    for (const SurveyedPrinter& printer : unreachable) {
        // Without a node the printer is called by its model's name. Printers are not grouped here,
        // so two of one model without nodes give two lines.
        lines.push_back(
            (printer.hasNode() ? printer.displayName : std::string(printer.profile->name)) +
            ": could not be asked (" + problemText(printer) +
            "); it may have one of the serial numbers");
    }
    return lines;
}

}  // namespace iserial
