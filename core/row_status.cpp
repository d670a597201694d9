/*
 * Translates a printer's reply code into a row status, and a row status into what the row shows,
 * by searching two constant tables from the front. statusFromReply picks the status; lookOf then
 * finds its text, icon and button action, and statusText takes the text from lookOf except for the
 * two statuses whose wording depends on the row or the model. Input that matches no table entry
 * ends in kNone or in the look of kNone.
 */
#include "row_status.h"

#include <array>

#include "model_profile.h"
#include "printer_row.h"

namespace iserial {
namespace {

using enum RowStatus;

// The entry for kNone has to stay last, because lookOf falls back to the last element.
constexpr std::array kLooks{
    StatusLook{kReady, "Ready", StatusIcon::kInformation, RowAction::kSwitch},
    StatusLook{kDisconnected, "Disconnected", StatusIcon::kFailed, RowAction::kClose},
    StatusLook{kPleaseWait, "Please wait...", StatusIcon::kInProgress, RowAction::kWait},
    StatusLook{kNowUpdating, "Now updating", StatusIcon::kInProgress, RowAction::kWait},
    StatusLook{kPowerCycle, "Please power-cycle the printer\nnow to complete the process !",
               StatusIcon::kDone, RowAction::kClose},
    StatusLook{kNotReady, "Printer is not ready...", StatusIcon::kWarning, RowAction::kClose},
    StatusLook{kConnectionTimeout, "Connection timeout.", StatusIcon::kFailed, RowAction::kClose},
    StatusLook{kBusy, "Printer is busy.", StatusIcon::kProhibited, RowAction::kClose},
    StatusLook{kSettingFailed, "Setting failed.", StatusIcon::kFailed, RowAction::kClose},
    StatusLook{kCannotUpdate, "Cannot update from this firmware.", StatusIcon::kProhibited,
               RowAction::kClose},
    StatusLook{kFirmwareTooOld, "", StatusIcon::kWarning, RowAction::kClose},
    StatusLook{kConnectionFailed, "Connection failed.", StatusIcon::kFailed, RowAction::kClose},
    StatusLook{kAlreadyUpdated,
               "No updating firmware is necessary.\nThis printer has been already updated.",
               StatusIcon::kDone, RowAction::kClose},
    StatusLook{kNone, "", StatusIcon::kWarning, RowAction::kClose},
};

// The reply is kept as text, so leading zeros and length count: "00000" matches an entry, "0" does
// not.
struct ReplyMapping {
    std::string_view reply;
    RowStatus status;
};

// In the order the printer's replies have always been looked up.
constexpr std::array kReplies{
    ReplyMapping{"00000", kReady},    ReplyMapping{"00001", kBusy},
    ReplyMapping{"00500", kBusy},     ReplyMapping{"00510", kBusy},
    ReplyMapping{"01000", kReady},    ReplyMapping{"01010", kReady},
    ReplyMapping{"01100", kReady},    ReplyMapping{"01200", kReady},
    ReplyMapping{"01300", kReady},    ReplyMapping{"01400", kReady},
    ReplyMapping{"01500", kReady},    ReplyMapping{"01600", kReady},
    ReplyMapping{"02000", kNotReady}, ReplyMapping{"02100", kNotReady},
    ReplyMapping{"02200", kNotReady}, ReplyMapping{"02300", kNotReady},
    ReplyMapping{"02400", kNotReady}, ReplyMapping{"02500", kNotReady},
    ReplyMapping{"02600", kNotReady}, ReplyMapping{"02610", kNotReady},
    ReplyMapping{"02700", kNotReady}, ReplyMapping{"02800", kNotReady},
    ReplyMapping{"03000", kNotReady}, ReplyMapping{"00900", kReady},
};

}  // namespace

// Searches by value because the status numbers start at 102 and jump to 999, so they cannot index
// the table. The reference points into a constant table that lives for the whole run, so a caller
// may keep it.
const StatusLook& lookOf(RowStatus status) {
    for (const StatusLook& look : kLooks) {
        if (look.status == status) return look;
    }
    return kLooks.back();
}

// The table's "Ready" never reaches the result: a ready row is worded from its own setting flag,
// so one status gives two texts.
std::string statusText(const PrinterRow& row, const ModelProfile& profile) {
    switch (row.status) {
        case kReady:
            return row.usbSerialEnabled ? "USB iSerialNumber = Enable"
                                        : "USB iSerialNumber = Disable";
        case kFirmwareTooOld:
            return std::string(profile.firmwareUpdateText);
        default:
            return std::string(lookOf(row.status).text);
    }
}

// kWait shares the caption of kSwitch, so the caption alone does not tell whether the button is
// enabled; take that from the action.
std::string_view buttonCaption(RowAction action) {
    return action == RowAction::kClose ? "Close" : "Switch";
}

// "00500" gives kBusy, while the same digits with a trailing space give kNone. No reply stands in
// the table twice, so the order of entries does not affect the result.
RowStatus statusFromReply(std::string_view reply) {
    for (const ReplyMapping& mapping : kReplies) {
        if (mapping.reply == reply) return mapping.status;
    }
    return kNone;
}

}  // namespace iserial
