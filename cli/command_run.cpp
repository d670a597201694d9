#include "command_run.h"

#include "list_command.h"
#include "set_command.h"

namespace iserial {

ExitStatus runCommand(const CliOptions& options, DevicePlatform& platform, const Console& console,
                      const CliTiming& timing) {
    if (options.command == CliOptions::Command::kList) {
        return runListCommand(options, platform, console, timing);
    }
    return runSetCommand(options, platform, console, timing);
}

}  // namespace iserial
