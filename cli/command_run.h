#pragma once

#include <iosfwd>

#include "command_line.h"
#include "device_platform.h"
#include "exit_status.h"
#include "power_cycle_wait.h"
#include "printer_survey.h"

namespace iserial {

// Where a run's output goes: results to `out`, errors, notices and progress
// to `err`.
struct Console {
    std::ostream& out;
    std::ostream& err;
};

// The waits of a run; tests shorten them.
struct CliTiming {
    BusyRetry busy;
    PowerCycleWait::Timing powerCycle;
};

// Runs what the command line asked for against the printers of `platform`.
ExitStatus runCommand(const CliOptions& options, DevicePlatform& platform, const Console& console,
                      const CliTiming& timing = {});

}  // namespace iserial
