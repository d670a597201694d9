#pragma once

#include <cstddef>
#include <string>

#include "model_profile.h"

namespace iserial {

// What a front end tells the user beside the rows: printers that are there
// but could not be asked, and printers a pass left out. Every front end words
// them alike, through noticeText().
struct Notice {
    enum class Kind {
        // A printer's node exists but this user may not open it.
        kAccessDenied,
        // Another program holds a printer's node.
        kBusy,
        // Devices of the model with no printer node at all.
        kNoPrinterNode,
        // Printers of the model beyond what one pass takes.
        kLeftOut,
    };
    Kind kind;
    // The node, for kAccessDenied and kBusy.
    std::string path;
    // How many printers, for kNoPrinterNode and kLeftOut.
    std::size_t count = 0;
    // The most printers one pass takes, for kLeftOut.
    std::size_t limit = 0;

    bool operator==(const Notice&) const = default;
};

// One line for people, without a line break.
std::string noticeText(const Notice& notice, const ModelProfile& profile);

}  // namespace iserial
