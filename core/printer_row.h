#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "row_status.h"

namespace iserial {

// Names a row for as long as it lives, whatever rows come and go around it.
using RowId = std::uint64_t;

// What a session knows of one printer: the answers it gave when its row was
// made, the node path that ties the row to the printer across passes, and
// the row's status.
struct PrinterRow {
    RowId id = 0;
    RowStatus status = RowStatus::kNone;
    // The node the printer answered at; rows and printers meet by it.
    std::string devicePath;
    // Replies of the printer when the row was made; they never change.
    std::string serialNumber;
    std::string firmwareVersion;
    // A model-code printer, and its code (empty when it could not be read).
    bool modelCodePrinter = false;
    std::string modelCode;
    // The USB serial-number setting as the printer reported it.
    bool usbSerialEnabled = false;
    // A switch got past the identity check: passes leave the status alone.
    bool updating = false;
    // Found at its node by the latest pass.
    bool attached = false;

    bool operator==(const PrinterRow&) const = default;

    RowAction action() const { return lookOf(status).action; }
};

// Whether a window showing these rows may be closed: not while one of them
// is being written.
inline bool closeAllowed(const std::vector<PrinterRow>& rows) {
    return std::none_of(rows.begin(), rows.end(),
                        [](const PrinterRow& r) { return r.action() == RowAction::kWait; });
}

}  // namespace iserial
