#pragma once

#include <iosfwd>
#include <stop_token>

#include "command_line.h"
#include "device_monitor.h"
#include "device_platform.h"
#include "exit_status.h"
#include "printer_service.h"

namespace iserial {

// Where a run's output goes: results to `out`, errors, notices and progress
// to `err`.
struct Console {
    std::ostream& out;
    std::ostream& err;
};

// The waits of a run; tests shorten them.
using CliTiming = ServiceTiming;

// Runs what the command line asked for against the printers of `platform`;
// watch learns of devices coming and going from `monitor` (when null, from a
// listing once a second).
// Once a stop is requested on `stop`, the run asks and writes nothing more,
// lets the exchanges under way end, and still reports what was done (a
// whole JSON document with --json); the caller decides how the program ends.
ExitStatus runCommand(const CliOptions& options, DevicePlatform& platform, const Console& console,
                      const CliTiming& timing = {}, std::stop_token stop = {},
                      DeviceMonitor* monitor = nullptr);

}  // namespace iserial
