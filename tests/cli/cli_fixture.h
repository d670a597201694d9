#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command_run.h"
#include "memory_platform.h"
#include "model_profiles.h"
#include "simulated_printer.h"

namespace iserial::testing {

using Lines = std::vector<std::string>;

// A firmware text both models accept: 2.10 after the first blank.
inline constexpr char kGoodFirmware[] = "FW 02.10";

// How a run of the program ended.
struct CliRun {
    ExitStatus status = ExitStatus::kSuccess;
    std::string out;
    std::string err;
    // Standard output parsed as JSON; a test failure when it is not JSON.
    nlohmann::json json() const;
};

// "STATUS", "INFO SERIAL_NUMBER", "MNT_WT USB_ISERI_SET": what a printer took.
Lines commands(const SimulatedPrinter& printer);
// The digits of every setting block the printer took whole, in order.
Lines writtenSettings(const SimulatedPrinter& printer);
// What a printer of the model is asked when the window makes a new row for
// it: the status, then the row's questions.
Lines surveyCommands(const ModelProfile& profile, bool modelCodePrinter = false);
// The identity check and the write of a switch.
Lines switchCommands();

// Printers of both models on a MemoryPlatform, and the program run over it
// with short waits.
class CliWorld {
public:
    // A Ready printer: status "00000", kGoodFirmware, no model code.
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
