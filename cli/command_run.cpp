#include "command_run.h"

#include "list_command.h"
#include "set_command.h"

namespace iserial {

ExitStatus runCommand(const CliOptions& options, DevicePlatform& platform, const Console& console,
                      const CliTiming& timing) {
    // Every command starts from the attached printers of its models.
    const FoundPrinters found = findPrinters(platform, options.models);
    if (!found.listed) {
        console.err << "usbiserial-setting: cannot list the USB devices\n";
        return ExitStatus::kFailed;
    }
    if (options.command == CliOptions::Command::kList) {
        return runListCommand(options, platform, found, console, timing);
    }
    return runSetCommand(options, platform, found, console, timing);
}

}  // namespace iserial
