#pragma once

#include "command_run.h"
#include "device_monitor.h"
#include "provisioning_station.h"

namespace iserial {

// `watch`: runs a provisioning station over the printers of `platform`,
// looking whenever `monitor` reports a change, and prints each event as a
// line (a JSON object with --json), appends each outcome to the record, and
// ends with a summary once `stop` is requested or --stop-after is reached.
// Succeeds when every printer written was confirmed.
ExitStatus runWatchCommand(const CliOptions& options, DevicePlatform& platform,
                           DeviceMonitor& monitor, const Console& console,
                           const CliTiming& timing = {}, std::stop_token stop = {},
                           const StationTiming& stationTiming = {});

}  // namespace iserial
