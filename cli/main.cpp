// usbiserial-setting: the command-line front end. See usbiserial-setting(1).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "command_run.h"
#include "system_platform.h"

int main(int argc, char** argv) {
    using namespace iserial;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedCommandLine parsed = parseCommandLine(args, std::cout, std::cerr);
    if (!parsed.options) return exitCode(parsed.status);
    try {
        const auto platform = makeSystemPlatform();
        return exitCode(runCommand(*parsed.options, *platform, {std::cout, std::cerr}));
    } catch (const std::exception& error) {
        // Nothing the printers say gets here; running out of memory might.
        std::cerr << "usbiserial-setting: " << error.what() << '\n';
        return exitCode(ExitStatus::kFailed);
    }
}
