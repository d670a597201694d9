#pragma once

#include <string>
#include <string_view>

namespace iserial {

struct ModelProfile;
struct PrinterRow;

// The status a printer row shows. The numbers are the ones the rows have
// always been known by; 999 is a row with no status text.
enum class RowStatus {
    kReady = 102,
    kDisconnected = 103,
    kPleaseWait = 104,
    kNowUpdating = 105,
    kPowerCycle = 106,
    kNotReady = 107,
    kConnectionTimeout = 108,
    kBusy = 109,
    kSettingFailed = 110,
    kCannotUpdate = 111,
    kFirmwareTooOld = 112,
    kConnectionFailed = 113,
    kAlreadyUpdated = 114,
    kNone = 999,
};

// The pictures a row's status can show.
enum class StatusIcon {
    kProhibited,   // red no-entry sign
    kDone,         // white check mark on green
    kFailed,       // white cross on red
    kInProgress,   // green arrow up
    kWarning,      // exclamation mark in a yellow triangle
    kInformation,  // white i on blue
};

// What a row's button does.
enum class RowAction {
    kSwitch,  // "Switch", enabled
    kWait,    // "Switch", disabled while the printer is being written
    kClose,   // "Close", enabled
};

struct StatusLook {
    RowStatus status;
    // Empty for kNone; kReady and kFirmwareTooOld are worded per row and
    // per model (statusText).
    std::string_view text;
    StatusIcon icon;
    RowAction action;
};

// Every status with its text, icon and button.
const StatusLook& lookOf(RowStatus status);

// What the Status column shows for a row: the setting for a Ready row
// ("USB iSerialNumber = Enable" or "... = Disable"), the model's text for a
// too old firmware, the status's text otherwise.
std::string statusText(const PrinterRow& row, const ModelProfile& profile);

// "Switch" or "Close".
std::string_view buttonCaption(RowAction action);

// The status a printer's STATUS reply stands for; kNone for any reply not in
// the table, an empty one included. Compared exactly, whole text.
RowStatus statusFromReply(std::string_view reply);

}  // namespace iserial
