#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "simulated_printer.h"

// What the end-to-end tests of usbiserial-setting share on every system: the
// printers they play, and how a run of the program is read.
namespace iserial::cli_run {

using Lines = std::vector<std::string>;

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

struct ProgramRun {
    int exit = -1;
    std::string out;
    std::string err;
    nlohmann::json parsed() const {
        const nlohmann::json document = nlohmann::json::parse(out, nullptr, false);
        EXPECT_FALSE(document.is_discarded()) << "not JSON:\n" << out;
        return document;
    }
};

// A Ready printer of the model with firmware "FW 02.10".
inline std::shared_ptr<SimulatedPrinter> makePrinter(const Model& model, const std::string& serial,
                                                     bool on) {
    auto printer = std::make_shared<SimulatedPrinter>();
    printer->setSerialNumber(serial);
    printer->setFirmwareVersion("FW 02.10");
    printer->setStatus("00000");
    printer->setUsbSerialEnabled(on);
    if (model.modelCodes) printer->setModeSetting("QVRMD0");
    return printer;
}

// The settings the printer was written ("00", "01"), in order.
inline Lines written(const SimulatedPrinter& printer) {
    Lines settings;
    for (const CommandRecord& r : printer.log()) {
        if (r.command == "MNT_WT" && !r.dataMissing && r.data.size() == 32) {
            settings.emplace_back(r.data.begin(), r.data.begin() + 2);
        }
    }
    return settings;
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
