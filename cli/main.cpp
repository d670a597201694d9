// usbiserial-setting: the command-line front end. See usbiserial-setting(1).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "command_run.h"
#include "standard_output.h"
#include "system_platform.h"

int main(int argc, char** argv) {
    using namespace iserial;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!standardOutputIsOpen()) {
        std::cerr << "usbiserial-setting: standard output is closed; nothing was done\n";
        return exitCode(ExitStatus::kFailed);
    }
    ExitStatus status = ExitStatus::kFailed;
    const ParsedCommandLine parsed = parseCommandLine(args, std::cout, std::cerr);
    if (!parsed.options) {
        status = parsed.status;
    } else {
        try {
            const auto platform = makeSystemPlatform();
            status = runCommand(*parsed.options, *platform, {std::cout, std::cerr});
        } catch (const std::exception& error) {
            // Nothing the printers say gets here; running out of memory might.
            std::cerr << "usbiserial-setting: " << error.what() << '\n';
            status = ExitStatus::kFailed;
        }
    }
    if (!closeStandardOutput(std::cout, std::cerr) && status != ExitStatus::kUsage) {
        status = ExitStatus::kFailed;
    }
    return exitCode(status);
}
