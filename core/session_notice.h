#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model_profile.h"
#include "printer_survey.h"

namespace iserial {

// What a front end tells the user beside the rows: printers that are there
// but could not be asked or did not answer, and printers a pass left out.
// Every front end words them alike, through noticeText() and
// noticeDetail().
struct Notice {
    enum class Kind {
        // A printer's node exists but this user may not open it.
        kAccessDenied,
        // Another program holds a printer's node.
        kBusy,
        // A printer's node opened, but the printer did not answer in time.
        kNoAnswer,
        // A node was listed, but its printer was gone when it was asked
        // (unplugged or switched off in between).
        kGone,
        // A printer answered, but nothing a row can be made of (a transfer
        // failed, or a reply in no form its question allows).
        kNoUsableAnswer,
        // Devices of the model with no printer node at all.
        kNoPrinterNode,
        // Printers of the model beyond what one pass takes.
        kLeftOut,
        // Printers that did not answer took places of a pass while others
        // were left out.
        kSilentTookPlaces,
        // The USB devices could not be listed: no printer was asked.
        kDevicesUnlisted,
        // A setting write failed after its command went out: the printer
        // may have taken the setting all the same.
        kMayBeWritten,
    };
    Kind kind;
    // The printer's display name (its node, or on Windows the device's
    // short name), for kAccessDenied, kBusy, kNoAnswer, kGone,
    // kNoUsableAnswer and kMayBeWritten.
    std::string name;
    // How many printers, for kNoPrinterNode, kLeftOut (those left out) and
    // kSilentTookPlaces (those left out).
    std::size_t count = 0;
    // The most printers one pass takes, for kLeftOut and kSilentTookPlaces.
    std::size_t limit = 0;
    // The display names of the printers left out, for kLeftOut; of those
    // that did not answer, for kSilentTookPlaces.
    std::vector<std::string> names{};
    // The model of the printers a notice about printers is about; null for
    // the others, which the front end words for its own model.
    const ModelProfile* model = nullptr;

    bool operator==(const Notice&) const = default;
};

// What one operation (a pass, a switch, a run of the command line) met that
// the rows or result lines may not show by themselves.
struct OperationFindings {
    // The USB devices could not be listed; nothing else was found.
    bool devicesUnlisted = false;
    // Every printer it found, asked or not, in the order found; one that
    // has a row (or answered what a row needs) carries it.
    std::vector<SurveyedPrinter> printers;
    // The display names of the printers written to whose write failed after
    // its command went out.
    std::vector<std::string> mayBeWritten;
    // The display names of the printers the limits of a pass left out, and
    // those limits.
    std::vector<std::string> leftOut;
    std::size_t limit = 0;
    // A pass, in which printers that did not answer took places that
    // printers left out could have had.
    bool pass = false;
};

// The notices for what an operation met, in the order every front end
// gives them: a device list that could not be read, each printer's in the
// order found, then the devices without a node, the places silent printers
// took, the printers left out, and the writes that may have happened. A
// front end that shows each printer's error on its own line may leave out
// the notices that repeat it.
std::vector<Notice> noticesOf(const OperationFindings& findings);

// One line for people, without a line break, for `profile` unless the
// notice names its model.
std::string noticeText(const Notice& notice, const ModelProfile& profile);

// What a front end shows beside the line when it has room for more (a
// tooltip, a detail view); empty when the line says it all. Without a line
// break.
std::string noticeDetail(const Notice& notice);

}  // namespace iserial
