#pragma once

#include "command_run.h"

namespace iserial {

// `list`: every attached printer of the models, asked at once, one line (or
// JSON object) each, in discovery order; those that could not be asked with
// the reason, and devices without a printer node too.
ExitStatus runListCommand(const CliOptions& options, DevicePlatform& platform,
                          const FoundPrinters& found, const Console& console,
                          const CliTiming& timing);

// "QM-VT840 or VT-KB7": the models of a run, for messages.
std::string modelList(const std::vector<const ModelProfile*>& models);

}  // namespace iserial
