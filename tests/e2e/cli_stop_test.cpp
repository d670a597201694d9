// The built usbiserial-setting stopped as users stop it: a signal while a
// printer that is slow to take the data block still holds it, and while the
// program waits for the power cycle. The printer is played on a USB device
// node, where a bulk transfer can really be held: the program's write does
// not return until the printer takes the block.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "cli_run.h"
#include "process.h"
#include "test_printers.h"
#include "umockdev_testbed.h"
#include "usbfs_printer_server.h"

namespace iserial {
namespace {

using cli_run::kQm;
using cli_run::Lines;
using cli_run::readFile;
using test_printers::Blocks;
using test_printers::commands;
using test_printers::operator+;

enum class When {
    // The frame of the setting write has gone out; the printer has not
    // taken the data block yet.
    kBlockHeld,
    // The write is done; the program waits for the power cycle.
    kPowerCycleWait,
};

struct Case {
    const char* name;
    int signal;
    When when;
    int exit;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class CliStop : public ::testing::TestWithParam<Case> {};

TEST_P(CliStop, ThePrinterGetsTheWholeBlockAndTheOutputSaysItWasWritten) {
    const Case& c = GetParam();
    Testbed testbed;
    const auto printer = test_printers::readyPrinter("QM-S", true);
    const Testbed::UsbfsPrinter device = testbed.addUsbfsPrinter(1, kQm.vendorId, kQm.productId);
    UsbfsPrinterServer server(testbed, device, printer);
    ASSERT_TRUE(server.attached());
    ASSERT_EQ(testbed.lastError(), "");
    if (c.when == When::kBlockHeld) {
        // Only touched under the server's lock, on the testbed's thread.
        auto frameSeen = std::make_shared<bool>(false);
        server.holdOutTransfers([frameSeen](const unsigned char* bytes, std::size_t length) {
            if (*frameSeen) return true;
            *frameSeen =
                std::string_view(reinterpret_cast<const char*>(bytes), length).find("MNT_WT") !=
                std::string_view::npos;
            return false;
        });
    }

    TempDir output;
    const auto preload = testbed.preloadEnvironment();
    Process program({CLI_PROGRAM, "disable", "--all", "--json", "--wait=60"},
                    {preload.begin(), preload.end()}, output.path() + "/out",
                    output.path() + "/err");
    if (c.when == When::kBlockHeld) {
        ASSERT_TRUE(waitFor([&] { return server.heldCount() == 1; }, std::chrono::seconds(20)))
            << readFile(output.path() + "/err");
        program.kill(c.signal);
        // Long enough for a program that gives up on its write to be gone,
        // well inside the program's own time limit for a transfer.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(program.running()) << "ended with the data block not taken";
        EXPECT_EQ(server.releaseHeld(), 1);
    } else {
        ASSERT_TRUE(waitFor(
            [&] {
                return readFile(output.path() + "/err").find("Waiting up to") != std::string::npos;
            },
            std::chrono::seconds(20)));
        program.kill(c.signal);
    }
    // Far less than the 60 s the program would wait for a power cycle.
    const int exit = program.waitExit(20000);
    const std::string out = readFile(output.path() + "/out");
    const std::string err = readFile(output.path() + "/err");
    EXPECT_EQ(exit, c.exit) << err;
    EXPECT_EQ(program.exitSignal(), 0);

    EXPECT_EQ(commands(*printer), cli_run::surveyCommands(kQm) + cli_run::switchCommands());
    EXPECT_EQ(test_printers::writtenSettings(*printer, Blocks::kWhole), Lines{"00"});
    EXPECT_EQ(printer->discardedInputBytes(), 0u);

    const nlohmann::json document = cli_run::parsedOutput(out);
    ASSERT_EQ(cli_run::outcomes(document), Lines{"written"}) << out;
    const nlohmann::json& wait = document["results"][0]["wait"];
    EXPECT_EQ(wait["confirmed"], false);
    EXPECT_EQ(wait["reason"], "stopped before a power cycle was seen");
    EXPECT_NE(err.find("stopped by"), std::string::npos) << err;
}

const Case kCases[] = {
    {"SigintWhileTheBlockIsHeld", SIGINT, When::kBlockHeld, 130},
    {"SigtermWhileTheBlockIsHeld", SIGTERM, When::kBlockHeld, 143},
    {"SighupWhileTheBlockIsHeld", SIGHUP, When::kBlockHeld, 129},
    {"SigintDuringThePowerCycleWait", SIGINT, When::kPowerCycleWait, 130},
};

INSTANTIATE_TEST_SUITE_P(Signals, CliStop, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace iserial
