/*
 * Sends a parsed command line to the code that carries it out: watch branches off first with a
 * monitor, while the other commands share one service and one listing of the attached printers.
 */
#include "command_run.h"

#include <ostream>

#include "list_command.h"
#include "listing_monitor.h"
#include "set_command.h"
#include "watch_command.h"

namespace iserial {

ExitStatus runCommand(const CliOptions& options, DevicePlatform& platform, const Console& console,
                      const CliTiming& timing, std::stop_token stop, DeviceMonitor* monitor) {
    if (options.command == CliOptions::Command::kWatch) {
        ListingMonitor listing;
        return runWatchCommand(options, platform, monitor != nullptr ? *monitor : listing, console,
                               timing, std::move(stop));
    }
    const PrinterService service(platform, options.models, timing, std::move(stop));
    // Every command starts from the attached printers of its models.
    const FoundPrinters found = service.find();
    // A listing that failed ends in kFailed here, so that it is not taken for a listing without
    // printers, which can end in kNoPrinter.
    if (!found.listed) {
        console.err << "usbiserial-setting: cannot list the USB devices\n";
        return ExitStatus::kFailed;
    }
    if (options.command == CliOptions::Command::kList) {
        return runListCommand(options, service, found, console);
    }
    return runSetCommand(options, service, found, console);
}

}  // namespace iserial
