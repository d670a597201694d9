// usbiserial-setting: the command-line front end. See usbiserial-setting(1).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "command_run.h"
#include "standard_output.h"
#include "stop_signals.h"
#include "system_platform.h"

int main(int argc, char** argv) {
    using namespace iserial;
    if (!standardOutputIsOpen()) {
        std::cerr << "usbiserial-setting: standard output is closed; nothing was done\n";
        return exitCode(ExitStatus::kFailed);
    }
    // Before any thread: a signal must never end the program in the middle
    // of a setting write.
    StopSignals signals;
    StandardOutput output;
    const std::vector<std::string> args(argv + 1, argv + argc);
    ExitStatus status = ExitStatus::kFailed;
    const ParsedCommandLine parsed = parseCommandLine(args, std::cout, std::cerr);
    if (!parsed.options) {
        status = parsed.status;
    } else {
        try {
            const auto platform = makeSystemPlatform();
            const auto monitor = parsed.options->command == CliOptions::Command::kWatch
                                     ? makeSystemDeviceMonitor()
                                     : nullptr;
            status = runCommand(*parsed.options, *platform, {std::cout, std::cerr}, {},
                                signals.token(), monitor.get());
        } catch (const std::exception& error) {
            // Nothing the printers say gets here; running out of memory might.
            std::cerr << "usbiserial-setting: " << error.what() << '\n';
            status = ExitStatus::kFailed;
        }
    }
    const bool delivered = output.close(std::cerr);
    // watch runs until it is stopped: its status says whether every printer
    // it wrote was confirmed.
    const bool stopIsTheEnd =
        parsed.options && parsed.options->command == CliOptions::Command::kWatch;
    if (signals.stopped() && !stopIsTheEnd) {
        std::cerr << "usbiserial-setting: stopped by " << signals.name()
                  << "; the results above are all that was done\n";
        return signals.exitCode();
    }
    if (!delivered && status != ExitStatus::kUsage) status = ExitStatus::kFailed;
    return exitCode(status);
}
