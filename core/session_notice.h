#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model_profile.h"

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
    };
    Kind kind;
    // The printer's display name (its node, or on Windows the device's
    // short name), for kAccessDenied, kBusy, kNoAnswer, kGone and
    // kNoUsableAnswer.
    std::string name;
    // How many printers, for kNoPrinterNode, kLeftOut (those left out) and
    // kSilentTookPlaces (those left out).
    std::size_t count = 0;
    // The most printers one pass takes, for kLeftOut and kSilentTookPlaces.
    std::size_t limit = 0;
    // The display names of the printers left out, for kLeftOut; of those
    // that did not answer, for kSilentTookPlaces.
    std::vector<std::string> names{};

    bool operator==(const Notice&) const = default;
};

// One line for people, without a line break.
std::string noticeText(const Notice& notice, const ModelProfile& profile);

// What a front end shows beside the line when it has room for more (a
// tooltip, a detail view); empty when the line says it all. Without a line
// break.
std::string noticeDetail(const Notice& notice);

}  // namespace iserial
