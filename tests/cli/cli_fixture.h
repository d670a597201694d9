#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli_run.h"
#include "command_run.h"
#include "memory_platform.h"
#include "model_profiles.h"
#include "simulated_printer.h"
#include "test_printers.h"

namespace iserial::testing {

using Lines = std::vector<std::string>;

using cli_run::after;
using cli_run::outcomes;
using cli_run::switchCommands;
using test_printers::Blocks;
using test_printers::commands;
using test_printers::kGoodFirmware;
using test_printers::operator+;
using test_printers::writtenSettings;
using test_printers::framedReply;

// How a run of the program ended.
struct CliRun {
    ExitStatus status = ExitStatus::kSuccess;
    std::string out;
    std::string err;
    // Standard output parsed as JSON; a test failure when it is not JSON.
    nlohmann::json json() const { return cli_run::parsedOutput(out); }
};

// What a printer of the model is asked when the program lists it
// (cli_run::surveyCommands).
inline Lines surveyCommands(const ModelProfile& profile, bool modelCodePrinter = false) {
    return cli_run::surveyCommands(profile.switchRule == SwitchRule::kModelCode, modelCodePrinter);
}

// Printers of both models on a MemoryPlatform, and the program run over it
// with short waits.
class CliWorld {
public:
    // A Ready printer (test_printers::makeReady).
    std::shared_ptr<SimulatedPrinter> addPrinter(const ModelProfile& profile,
                                                 const std::string& path, const std::string& serial,
                                                 bool usbSerialOn = true);
    CliRun run(const Lines& args);

    MemoryPlatform platform;
    CliTiming timing{BusyRetry{400, 10}, PowerCycleWait::Timing{5, 20}};
};

class CliTest : public ::testing::Test, public CliWorld {};

inline const ModelProfile& qm() { return profiles::qmVt840(); }
inline const ModelProfile& kb() { return profiles::vtKb7(); }

}  // namespace iserial::testing
