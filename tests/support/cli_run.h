#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simulated_printer.h"
#include "test_printers.h"

// What the tests of usbiserial-setting share, in memory and end to end on
// every system: the printers they play, what those are asked, and how a run
// of the program is read.
namespace iserial::cli_run {

using Lines = std::vector<std::string>;
using test_printers::Blocks;

// The program's exit status, written out here rather than taken from the
// program, so that a test would see it change.
constexpr int kSuccess = 0;
constexpr int kFailed = 1;
constexpr int kNoPrinter = 3;

struct Model {
    const char* vendorId;
    const char* productId;
    bool modelCodes;
};

// The USB IDs come from the build, which has them from the models' settings.
inline const Model kQm{QM_VENDOR_ID, QM_PRODUCT_ID, true};
inline const Model kKb{KB_VENDOR_ID, KB_PRODUCT_ID, false};

// Standard output parsed as JSON; a test failure when it is not JSON.
inline nlohmann::json parsedOutput(const std::string& out) {
    const nlohmann::json document = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << "not JSON:\n" << out;
    return document;
}

struct ProgramRun {
    int exit = -1;
    std::string out;
    std::string err;
    nlohmann::json parsed() const { return parsedOutput(out); }
};

// The "outcome" of every result of a set command's JSON, in order.
inline Lines outcomes(const nlohmann::json& document) {
    Lines lines;
    for (const nlohmann::json& result : document["results"]) lines.push_back(result["outcome"]);
    return lines;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a printer of a model with the model-code rule (or without) is asked
// when the program lists it: the status, then the row's questions, the
// serial number last again.
inline Lines surveyCommands(bool modelCodeRule, bool modelCodePrinter = false) {
    Lines lines{"STATUS", "INFO SERIAL_NUMBER", "INFO FVER"};
    if (modelCodeRule) {
        lines.push_back("MNT_RD QVR_MODE_SETTING");
        if (modelCodePrinter) lines.push_back("INFO QVR_PRINTER");
    }
    lines.push_back("STATUS");
    lines.push_back("MNT_RD USB_ISERI_SET");
    lines.push_back("INFO SERIAL_NUMBER");
    return lines;
}
inline Lines surveyCommands(const Model& model, bool modelCodePrinter = false) {
    return surveyCommands(model.modelCodes, modelCodePrinter);
}

// The identity check and the write of a switch.
inline Lines switchCommands() {
    return {"INFO SERIAL_NUMBER", "MNT_RD USB_ISERI_SET", "STATUS", "INFO SERIAL_NUMBER",
            "MNT_WT USB_ISERI_SET"};
}
// The identity check of a switch that finds the wanted setting already there.
inline Lines unchangedCommands() {
    return {"INFO SERIAL_NUMBER", "MNT_RD USB_ISERI_SET", "INFO SERIAL_NUMBER"};
}

// Runs `action` once, on the thread that serves `printer`, when it has
// taken its `count`th `command` (say, the survey's setting query): a change
// between the survey and the write. `command` is spelt as commands() spells
// it, so a command without an argument is its word alone ("STATUS").
inline void after(SimulatedPrinter& printer, const std::string& command, int count,
                  std::function<void(SimulatedPrinter&)> action) {
    auto seen = std::make_shared<int>(0);
    printer.setCommandObserver([&printer, command, count, seen, action](const CommandRecord& r) {
        if (test_printers::commandLine(r) == command && ++*seen == count) action(printer);
    });
}

// Waits until `printer` has taken a setting block, and fails the test when
// none comes within `limit`.
inline void awaitWrite(const SimulatedPrinter& printer, Blocks blocks, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (test_printers::writtenSettings(printer, blocks).empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(test_printers::writtenSettings(printer, blocks).empty());
}

// Until no printer has taken a command for a while: a write that the
// program made just before it ended may still be on its way.
inline void settle(const std::vector<const SimulatedPrinter*>& printers) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t before = SIZE_MAX;
    for (;;) {
        std::size_t count = 0;
        for (const SimulatedPrinter* printer : printers) count += printer->log().size();
        if (count == before || std::chrono::steady_clock::now() > deadline) return;
        before = count;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace iserial::cli_run
