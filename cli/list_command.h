#pragma once

#include "command_run.h"

namespace iserial {

// `list`: every attached printer of the models, asked at once, one line (or
// JSON object) each, in discovery order; those that could not be asked with
// the reason, and devices without a printer node too.
ExitStatus runListCommand(const CliOptions& options, const PrinterService& service,
                          const FoundPrinters& found, const Console& console);

}  // namespace iserial
