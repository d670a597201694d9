#pragma once

#include <string>
#include <vector>

#include "printer_row.h"
#include "row_status.h"

namespace iserial {

// One row of the window's list as it is drawn.
struct RowView {
    RowId id = 0;
    StatusIcon icon = StatusIcon::kInformation;
    // Model name, '\n', serial number: printer bytes, one byte one character
    // (Latin-1).
    std::string printerText;
    // May hold '\n'; empty for a row without status.
    std::string statusText;
    // "Switch" or "Close".
    std::string buttonCaption;
    // False while work runs, and for a row being written.
    bool buttonEnabled = false;

    bool operator==(const RowView&) const = default;
};

// Everything a window shows, as the presenter decided it: a toolkit draws it
// as it stands and decides nothing of its own.
struct WindowView {
    // In display order.
    std::vector<RowView> rows;
    bool refreshEnabled = false;
    // Not while a row is being written.
    bool closeEnabled = true;
    // A busy cursor over the list.
    bool busy = false;
    // Empty: no notice; else the first notice and "  (and N more)". Drawn
    // whole (wrapped where it is too long for one line): the count at its
    // end is what tells of the others.
    std::string noticeLine;
    // Every notice in full, with its detail (the nodes a pass left out), for
    // a tooltip or a detail view.
    std::vector<std::string> notices;
    // False from the moment a close is requested: the window hides at once.
    bool visible = true;

    bool operator==(const WindowView&) const = default;
};

}  // namespace iserial
