#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model_profile.h"
#include "printer_conversation.h"
#include "printer_row.h"
#include "result.h"

namespace iserial {

// Whether a status reply says the printer is updating its firmware: such a
// printer is asked nothing more and never written until it says otherwise.
bool isFirmwareUpdatingReply(std::string_view statusReply, const ModelProfile& profile);

// The questions a printer must answer before it gets a row, in their order:
// serial number, firmware version, under the model-code rule the mode (and
// for a model-code printer its code), then its status, its setting and its
// serial number again. A printer whose firmware is below the model's minimum
// is asked only its serial number again after its firmware and shows
// kFirmwareTooOld.
//
// Fails, with the reason, when a question the row cannot do without
// (serial, firmware, mode, setting) goes unanswered, or when the printer ran
// out of time at any point: such a printer gets no row now; a later pass
// asks again. A serial number that differs the second time, or a reply that
// follows it, fails as kNotOnePrinter. A status that fails otherwise gives
// kNone; a model code that fails leaves the code empty. The row's id is
// left for the caller.
Result<PrinterRow> askForRow(PrinterConversation& printer, const ModelProfile& profile);

// Whether the model lets this row's printer be switched at all.
bool canSwitch(const PrinterRow& row, const ModelProfile& profile);

struct SwitchAttempt {
    enum class Outcome {
        // The frame and the data block were both written.
        kWritten,
        // The printer at the node does not answer with the row's serial
        // number, the first time or the last, or does not answer it or its
        // setting at all: nothing is
        // written, since an unanswered question proves nothing about which
        // printer sits there now.
        kNotTheSamePrinter,
        // The printer's setting is not what the caller showed: nothing is
        // written; `actualSetting` says what it is.
        kSettingDiffers,
        // The printer's status right before the write was not Ready (a
        // firmware update, paper out, an unknown reply): nothing is written;
        // `statusReply` is what it said.
        kNotReady,
        // The status question before the write, or the write itself, failed.
        kFailed,
    };
    Outcome outcome = Outcome::kFailed;
    std::optional<bool> actualSetting;
    std::string statusReply;
};

// Writes `wanted` to the printer, only after making sure, right before the
// write, that it still is the printer the caller knows: it answers
// `serialNumber` (exactly), its setting is `shownSetting`, it says it is
// Ready, and then answers `serialNumber` again with nothing after it, so
// that every answer came from that one printer and to its own question. A
// setting that differs counts only once the serial number asked after it
// matches too. `beforeWrite` runs once serial and setting matched, before
// the status check and the write.
SwitchAttempt switchIfStillTheSame(PrinterConversation& printer, const std::string& serialNumber,
                                   bool shownSetting, bool wanted,
                                   const std::function<void()>& beforeWrite = {});

}  // namespace iserial
