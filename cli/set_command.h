#pragma once

#include <optional>
#include <string>

#include "command_run.h"
#include "power_cycle_wait.h"
#include "printer_survey.h"

namespace iserial {

// What `enable` or `disable` did with one printer it was asked to set.
struct SetResult {
    enum class Outcome {
        // The setting command went out; the printer applies it at power-up.
        kWritten,
        // The printer already had the wanted setting; nothing was written.
        kUnchanged,
        // --dry-run: it would have been written.
        kWouldWrite,
        // The window's rules forbid switching it; nothing was written.
        kRefused,
        // It could not be asked, checked or written.
        kFailed,
        // No attached printer has the serial number or sits at the node.
        kNotFound,
    };
    // The SERIAL or PATH that named the printer; empty with --all.
    std::string target;
    // Unset for kNotFound.
    std::optional<SurveyedPrinter> printer;
    Outcome outcome = Outcome::kFailed;
    // Why, in a few words; empty when there is nothing to add.
    std::string reason;
    // With --wait, for a written printer.
    std::optional<PowerCycleWait::Outcome> wait;
};

// `enable` and `disable`: asks the printers as `list` does, picks the ones
// named, and writes the wanted setting to each that lacks it, by the
// window's rules and through its identity check, all printers at once.
ExitStatus runSetCommand(const CliOptions& options, DevicePlatform& platform,
                         const FoundPrinters& found, const Console& console,
                         const CliTiming& timing);

}  // namespace iserial
