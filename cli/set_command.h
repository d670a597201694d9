#pragma once

#include "command_run.h"

namespace iserial {

// `enable` and `disable`: has the service set the printers named, then
// reports each one's outcome as a table or a JSON document, with --wait
// after the power cycles.
ExitStatus runSetCommand(const CliOptions& options, const PrinterService& service,
                         const FoundPrinters& found, const Console& console);

}  // namespace iserial
