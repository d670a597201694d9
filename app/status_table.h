#pragma once

#include <QString>

// The vocabulary of the main window: every status code a row can carry, with
// the text, icon and button it shows. A code is the number of its text, as
// the printer rows of both programs have always numbered them.
namespace status {

inline constexpr int kReady = 102;
inline constexpr int kDisconnected = 103;
inline constexpr int kPleaseWait = 104;
inline constexpr int kNowUpdating = 105;
inline constexpr int kPowerCycle = 106;
inline constexpr int kNotReady = 107;
inline constexpr int kConnectionTimeout = 108;
inline constexpr int kBusy = 109;
inline constexpr int kSettingFailed = 110;
inline constexpr int kCannotUpdate = 111;
inline constexpr int kFirmwareTooOld = 112;
inline constexpr int kConnectionFailed = 113;
inline constexpr int kAlreadyUpdated = 114;
inline constexpr int kNone = 999;

// Text 101: the About item.
inline constexpr char kAboutItemText[] = "Version Info(&A)...";

enum class ButtonMode { kRun, kDisabled, kClose };

struct StatusLook {
    int code;
    int icon;
    ButtonMode mode;
};

// The text of a code; empty for 999 and for any number without a text.
QString Text(int code);
// nullptr for a code outside the table.
const StatusLook* FindLook(int code);

// The hidden column-3 text, the caption and the enabled state of a mode.
QString HiddenText(ButtonMode mode);
QString Caption(ButtonMode mode);
bool Enabled(ButtonMode mode);

}  // namespace status
