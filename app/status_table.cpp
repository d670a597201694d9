/*
 * Turns a status code into what a row shows: its text, its icon index and its button mode. Two
 * constant tables are searched by code, and the mode then gives the hidden text, caption and
 * enabled state of the button. The dialog stores the hidden text in the list and later compares it
 * with HiddenText() again, so both sides must come from here.
 */
#include "status_table.h"

#include <array>

#include "model_config.h"

namespace status {
namespace {

struct Entry {
    int code;
    const char* text;
};

// A new code needs an entry here and one in kLooks; without the latter, the row keeps its previous
// icon and button.
constexpr std::array kTexts{
    Entry{kReady, "Ready"},
    Entry{kDisconnected, "Disconnected"},
    Entry{kPleaseWait, "Please wait..."},
    Entry{kNowUpdating, "Now updating"},
    Entry{kPowerCycle, "Please power-cycle the printer\nnow to complete the process !"},
    Entry{kNotReady, "Printer is not ready..."},
    Entry{kConnectionTimeout, "Connection timeout."},
    Entry{kBusy, "Printer is busy."},
    Entry{kSettingFailed, "Setting failed."},
    Entry{kCannotUpdate, "Cannot update from this firmware."},
    Entry{kFirmwareTooOld, model_config::kFirmwareUpdateText},
    Entry{kConnectionFailed, "Connection failed."},
    Entry{kAlreadyUpdated,
          "No updating firmware is necessary.\nThis printer has been already updated."},
};

// Icon indexes: 0 no-entry, 1 check mark, 2 cross, 3 up arrow, 4 warning, 5 information.
constexpr std::array kLooks{
    StatusLook{kReady, 5, ButtonMode::kRun},
    StatusLook{kDisconnected, 2, ButtonMode::kClose},
    StatusLook{kPleaseWait, 3, ButtonMode::kDisabled},
    StatusLook{kNowUpdating, 3, ButtonMode::kDisabled},
    StatusLook{kPowerCycle, 1, ButtonMode::kClose},
    StatusLook{kNotReady, 4, ButtonMode::kClose},
    StatusLook{kConnectionTimeout, 2, ButtonMode::kClose},
    StatusLook{kBusy, 0, ButtonMode::kClose},
    StatusLook{kSettingFailed, 2, ButtonMode::kClose},
    StatusLook{kCannotUpdate, 0, ButtonMode::kClose},
    StatusLook{kFirmwareTooOld, 4, ButtonMode::kClose},
    StatusLook{kConnectionFailed, 2, ButtonMode::kClose},
    StatusLook{kAlreadyUpdated, 1, ButtonMode::kClose},
    StatusLook{kNone, 4, ButtonMode::kClose},
};

}  // namespace

QString Text(int code) {
    for (const Entry& e : kTexts) {
        if (e.code == code) return QString::fromLatin1(e.text);
    }
    return {};
}

// The pointer refers to a constant table, so it stays valid for the whole run and the caller must
// not free it.
const StatusLook* FindLook(int code) {
    for (const StatusLook& look : kLooks) {
        if (look.code == code) return &look;
    }
    return nullptr;
}

// The three texts must stay distinct even when case is ignored, since that is how the dialog
// compares them.
QString HiddenText(ButtonMode mode) {
    switch (mode) {
        case ButtonMode::kRun:
            return QStringLiteral(" run");
        case ButtonMode::kDisabled:
            return QStringLiteral(" disable");
        case ButtonMode::kClose:
            return QStringLiteral(" close");
    }
    return {};
}

QString Caption(ButtonMode mode) {
    // A disabled button keeps the caption "Switch", so a row being updated only greys its button.
    return mode == ButtonMode::kClose ? QStringLiteral("Close") : QStringLiteral("Switch");
}

bool Enabled(ButtonMode mode) { return mode != ButtonMode::kDisabled; }

}  // namespace status
