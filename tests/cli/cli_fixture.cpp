/*
 * Sets up ready printers on the in-memory platform and runs the command line against them
 * in-process, catching both output streams as text.
 */
#include "cli_fixture.h"

#include <sstream>

#include "command_line.h"

namespace iserial::testing {

std::shared_ptr<SimulatedPrinter> CliWorld::addPrinter(const ModelProfile& profile,
                                                       const std::string& path,
                                                       const std::string& serial,
                                                       bool usbSerialOn) {
    auto printer = platform.addPrinter(profile.vendorId, profile.productId, path);
    test_printers::makeReady(*printer, serial, usbSerialOn);
    return printer;
}

CliRun CliWorld::run(const Lines& args) {
    std::ostringstream out;
    std::ostringstream err;
    CliRun result;
    const ParsedCommandLine parsed = parseCommandLine(args, out, err);
    // Without options the parser has already ended the run, for help or a usage error, and its
    // status stands. Otherwise the command writes to the same two streams.
    result.status =
        parsed.options ? runCommand(*parsed.options, platform, {out, err}, timing) : parsed.status;
    result.out = out.str();
    result.err = err.str();
    return result;
}

}  // namespace iserial::testing
