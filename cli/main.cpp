// usbiserial-setting: the command-line front end. See usbiserial-setting(1).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "command_run.h"
#include "stop_signals.h"
#include "system_platform.h"

int main(int argc, char** argv) {
    using namespace iserial;
    // Before any thread: a signal must never end the program in the middle
    // of a setting write.
    StopSignals signals;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedCommandLine parsed = parseCommandLine(args, std::cout, std::cerr);
    if (!parsed.options) return exitCode(parsed.status);
    try {
        const auto platform = makeSystemPlatform();
        const ExitStatus status =
            runCommand(*parsed.options, *platform, {std::cout, std::cerr}, {}, signals.token());
        std::cout.flush();
        if (signals.stopped()) {
            std::cerr << "usbiserial-setting: stopped by " << signals.name()
                      << "; the results above are all that was done\n";
            return signals.exitCode();
        }
        return exitCode(status);
    } catch (const std::exception& error) {
        // Nothing the printers say gets here; running out of memory might.
        std::cerr << "usbiserial-setting: " << error.what() << '\n';
        return exitCode(ExitStatus::kFailed);
    }
}
