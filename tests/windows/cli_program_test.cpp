// The built usbiserial-setting.exe as a user starts it under Wine, against
// made-up printers that SetupAPI lists and whose interface paths lead to
// simulated printers on named pipes: what it prints, its exit status, and
// what each printer was written.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"
#include "simulated_printer.h"
#include "test_printers.h"
#include "test_programs.h"
#include "windows_text.h"
#include "wine_printer_devices.h"

namespace iserial {
namespace {

using cli_run::kFailed;
using cli_run::kKb;
using cli_run::kQm;
using cli_run::kSuccess;
using cli_run::Lines;
using cli_run::Model;
using cli_run::outcomes;
using cli_run::ProgramRun;
using nlohmann::json;
using test_printers::Blocks;
using test_printers::writtenSettings;

ProgramRun runProgram(const Lines& args) {
    return test_programs::run(test_programs::besideThisProgram(CLI_PROGRAM), args);
}

// Three printers, all Ready: QM-A (QM-VT840, on), QM-B (QM-VT840, off),
// KB-C (VT-KB7, on).
class CliProgramTest : public testing::Test {
protected:
    void SetUp() override {
        if (!WinePrinterDevices::underWine()) {
            GTEST_SKIP() << "registers made-up devices, which only Wine's registry may get";
        }
        add(kQm, "QM-A", true);
        add(kQm, "QM-B", false);
        add(kKb, "KB-C", true);
    }

    void add(const Model& model, const std::string& serial, bool on) {
        const std::shared_ptr<SimulatedPrinter> printer = test_printers::readyPrinter(serial, on);
        const std::wstring id = L"USB\\VID_" + toWide(model.vendorId).value() + L"&PID_" +
                                toWide(model.productId).value();
        const std::string path = devices_.serve({id + L"&REV_0100", id}, printer);
        ASSERT_FALSE(path.empty());
        printers_.push_back(printer);
        paths_.push_back(path);
    }

    // A write that the program made just before it ended may still be in
    // the pipe.
    void settle() { cli_run::settle({printers_[0].get(), printers_[1].get(), printers_[2].get()}); }

    WinePrinterDevices devices_;
    std::vector<std::shared_ptr<SimulatedPrinter>> printers_;
    std::vector<std::string> paths_;
};

// Each printer is shown by where it is plugged in (KB-C, whose device gives
// no place, by its instance ID); the JSON keeps the interface path beside it.
TEST_F(CliProgramTest, ListsEveryPrinterByItsShortNameWithItsInterfacePath) {
    ASSERT_TRUE(devices_.setLocation(paths_[2], ""));
    const Lines names{devices_.location(paths_[0]), devices_.location(paths_[1]),
                      devices_.instanceId(paths_[2])};
    const ProgramRun run = runProgram({"list", "--json"});
    EXPECT_EQ(run.exit, kSuccess) << run.err;
    const json printers = run.parsed()["printers"];
    ASSERT_EQ(printers.size(), 3u) << run.out;
    const Lines serials{"QM-A", "QM-B", "KB-C"};
    const Lines models{"QM-VT840", "QM-VT840", "VT-KB7"};
    const Lines settings{"enabled", "disabled", "enabled"};
    for (std::size_t i = 0; i < serials.size(); ++i) {
        SCOPED_TRACE(serials[i]);
        json listed;
        for (const json& printer : printers) {
            if (printer["serial"] == serials[i]) listed = printer;
        }
        ASSERT_TRUE(listed.is_object()) << run.out;
        EXPECT_EQ(listed["node"], paths_[i]);
        EXPECT_EQ(listed["name"], names[i]);
        EXPECT_EQ(listed["model"], models[i]);
        EXPECT_EQ(listed["firmware"], "FW 02.10");
        EXPECT_EQ(listed["setting"], settings[i]);
        EXPECT_EQ(listed["switchable"], true);
        EXPECT_EQ(listed["error"], nullptr);
    }

    const ProgramRun text = runProgram({"list"});
    EXPECT_EQ(text.exit, kSuccess) << text.err;
    Lines firstCells;
    std::istringstream lines(text.out);
    for (std::string line; std::getline(lines, line);) {
        firstCells.push_back(line.substr(0, line.find(' ')));
    }
    Lines expected = names;
    std::sort(expected.begin(), expected.end());
    ASSERT_FALSE(firstCells.empty()) << text.out;
    EXPECT_EQ(firstCells.front(), "NODE");
    firstCells.erase(firstCells.begin());
    std::sort(firstCells.begin(), firstCells.end());
    EXPECT_EQ(firstCells, expected) << text.out;
    EXPECT_EQ(text.out.find("\\\\?\\"), std::string::npos) << text.out;
    settle();
    for (const auto& printer : printers_) {
        EXPECT_TRUE(writtenSettings(*printer, Blocks::kWhole).empty());
    }
}

TEST_F(CliProgramTest, WritesTheOppositeSettingOnlyWhereItDiffers) {
    struct Case {
        const char* name;
        Lines args;
        Lines outcomes;
        // What each of QM-A, QM-B and KB-C was written.
        std::vector<Lines> writes;
    };
    const std::vector<Case> cases = {
        {"disable one printer by its serial number",
         {"disable", "QM-A", "--json"},
         {"written"},
         {{"00"}, {}, {}}},
        {"enable all",
         {"enable", "--all", "--json"},
         {"unchanged", "written", "unchanged"},
         {{}, {"01"}, {}}},
        {"disable one printer by its path",
         {"disable", "--node", "{path}", "--json"},
         {"written"},
         {{}, {}, {"00"}}},
        // It still reports enabled: the setting takes effect at power-up.
        {"disable it by its short name",
         {"disable", "--node", "{name}", "--json"},
         {"written"},
         {{}, {}, {"00"}}},
        {"disable it by its short name in lower case",
         {"disable", "--node", "{lower-case name}", "--json"},
         {"written"},
         {{}, {}, {"00"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& printer : printers_) printer->clearLog();
        Lines args = c.args;
        // The third printer's path and place are known only now.
        const std::string name = devices_.location(paths_[2]);
        std::string lowerCase = name;
        std::transform(name.begin(), name.end(), lowerCase.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        for (std::string& arg : args) {
            if (arg == "{path}") arg = paths_[2];
            if (arg == "{name}") arg = name;
            if (arg == "{lower-case name}") arg = lowerCase;
        }
        const ProgramRun run = runProgram(args);
        EXPECT_EQ(run.exit, kSuccess) << run.out << run.err;
        EXPECT_EQ(outcomes(run.parsed()), c.outcomes) << run.out;
        settle();
        for (std::size_t i = 0; i < printers_.size(); ++i) {
            EXPECT_EQ(writtenSettings(*printers_[i], Blocks::kWhole), c.writes[i])
                << "printer " << i;
        }
    }
}

TEST_F(CliProgramTest, SilentPrinterIsGivenUpAndTheOthersStillAnswer) {
    printers_[0]->injectFault("STATUS", "", SimulatedPrinter::Fault::noAnswer());
    // Its message names it by where it is plugged in (standard error in text
    // mode: CR LF).
    const ProgramRun set = runProgram({"disable", "KB-C"});
    EXPECT_EQ(set.exit, kSuccess) << set.err;
    EXPECT_EQ(set.err, devices_.location(paths_[0]) +
                           ": could not be asked (no answer in time); it may have one of the "
                           "serial numbers\r\n");
    const ProgramRun run = runProgram({"list", "--json"});
    EXPECT_EQ(run.exit, kFailed);
    const json printers = run.parsed()["printers"];
    ASSERT_EQ(printers.size(), 3u) << run.out;
    for (const json& printer : printers) {
        if (printer["node"] == paths_[0]) {
            EXPECT_EQ(printer["error"], "timeout");
            EXPECT_EQ(printer["setting"], "unknown");
        } else {
            EXPECT_EQ(printer["error"], nullptr);
        }
    }
}

}  // namespace
}  // namespace iserial
