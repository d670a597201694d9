// `usbiserial-setting watch` as a station runs it: under umockdev's preload,
// printers plugged in one after another on faked usblp nodes, each
// power-cycled (its node removed with its uevents, then added again with
// the new descriptor), read by what the program printed, the record it
// kept, and what each printer received. This program itself runs under the
// preload: only then do the testbed's uevents reach the program's monitor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "process.h"
#include "pty_printer_server.h"
#include "simulated_printer.h"
#include "test_printers.h"
#include "umockdev_testbed.h"
#include "usbfs_printer_server.h"

namespace iserial {
namespace {

using cli_run::kQm;
using cli_run::readFile;
using Lines = std::vector<std::string>;
using nlohmann::json;

// A simulated printer on a faked usblp node, answered from a thread.
struct Served {
    Served(Testbed& testbed, int port, std::shared_ptr<SimulatedPrinter> simulated)
        : printer(std::move(simulated)),
          node(testbed.addPrinter(port, kQm.vendorId, kQm.productId, port - 1)),
          masterFd(testbed.masterFd(node.node)) {
        fcntl(masterFd, F_SETFD, FD_CLOEXEC);
        server = std::make_unique<PtyPrinterServer>(masterFd, printer);
        EXPECT_EQ(server->start(), 0);
    }
    ~Served() { server->stop(); }
    std::shared_ptr<SimulatedPrinter> printer;
    Testbed::Printer node;
    int masterFd;
    std::unique_ptr<PtyPrinterServer> server;
};

class Station {
public:
    explicit Station(const Lines& options) {
        const char* preload = std::getenv("LD_PRELOAD");
        auto environment = testbed.preloadEnvironment(preload != nullptr ? preload : "");
        Lines argv{CLI_PROGRAM, "watch", "disable", "--model", "qm-vt840", "--json",
                   "--record", recordPath()};
        argv.insert(argv.end(), options.begin(), options.end());
        program = std::make_unique<Process>(
            argv, std::map<std::string, std::string>(environment.begin(), environment.end()),
            dir.path() + "/out", dir.path() + "/err");
    }

    std::string recordPath() const { return dir.path() + "/record.csv"; }
    std::string out() const { return readFile(dir.path() + "/out"); }
    std::string err() const { return readFile(dir.path() + "/err"); }

    // The JSON lines printed so far.
    std::vector<json> events() const {
        std::vector<json> lines;
        std::istringstream text(out());
        for (std::string line; std::getline(text, line);) {
            lines.push_back(json::parse(line, nullptr, false));
            EXPECT_FALSE(lines.back().is_discarded()) << "not JSON: " << line;
        }
        return lines;
    }

    // Waits for the outcome `result` of the printer `serial`.
    bool awaitOutcome(const std::string& serial, const std::string& result) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const json& e : events()) {
                if (e.value("event", "") == "outcome" && e.value("serial", "") == serial &&
                    e["result"] == result) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no " << result << " for " << serial << "; output:\n"
                      << out() << err();
        return false;
    }

    Served& plugIn(int port, std::shared_ptr<SimulatedPrinter> printer) {
        served.push_back(std::make_unique<Served>(testbed, port, std::move(printer)));
        EXPECT_EQ(testbed.lastError(), "");
        return *served.back();
    }

    // Off: the node goes with its uevents, as the kernel takes it away. On:
    // the device comes back with a new device number and node (umockdev
    // cannot make a removed node again), at `port`.
    void powerCycle(std::size_t index, int port, bool takes) {
        Served& old = *served[index];
        old.server->stop();
        testbed.unplug(old.node);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null, old.masterFd);
        close(null);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (takes) old.printer->powerCycle();
        served[index] = std::make_unique<Served>(testbed, port, old.printer);
    }

    Testbed testbed;
    TempDir dir;
    std::vector<std::unique_ptr<Served>> served;
    std::unique_ptr<Process> program;
};

// The rows of a record (CR LF ends each), the header first.
std::vector<Lines> recordRows(const std::string& text) {
    std::vector<Lines> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "a row without CR LF";
        if (end == std::string::npos) break;
        Lines cells;
        std::istringstream line(text.substr(start, end - start));
        for (std::string cell; std::getline(line, cell, ',');) cells.push_back(cell);
        rows.push_back(cells);
        start = end + 2;
    }
    return rows;
}

struct Case {
    const char* name;
    bool takes;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StationRun : public ::testing::TestWithParam<Case> {};

TEST_P(StationRun, ThreePrintersOneAfterAnotherArePowerCycledAndRecorded) {
    const bool takes = GetParam().takes;
    // A run that confirms ends by itself; one that does not, by a stop.
    Station station(takes ? Lines{"--stop-after", "3"} : Lines{});
    const Lines serials{"QM-A", "QM-B", "QM-C"};
    for (std::size_t i = 0; i < serials.size(); ++i) {
        station.plugIn(static_cast<int>(i) + 1, test_printers::readyPrinter(serials[i], true));
        ASSERT_TRUE(station.awaitOutcome(serials[i], "written"));
        // The block may still be on its way through the pty.
        cli_run::awaitWrite(*station.served[i]->printer, test_printers::Blocks::kWhole,
                            std::chrono::seconds(10));
        // lp0 comes back as lp3, lp1 as lp4, lp2 as lp5.
        station.powerCycle(i, static_cast<int>(i) + 4, takes);
        ASSERT_TRUE(station.awaitOutcome(serials[i], takes ? "confirmed" : "not-taken"));
    }
    if (!takes) station.program->kill(SIGTERM);
    const int exit = station.program->waitExit(30000);
    EXPECT_EQ(exit, takes ? 0 : 1) << station.err();

    const std::vector<Lines> rows = recordRows(readFile(station.recordPath()));
    ASSERT_EQ(rows.size(), 7u) << readFile(station.recordPath());
    EXPECT_EQ(rows[0], (Lines{"time", "model", "serial_number", "node", "setting_before",
                              "setting_after", "result"}));
    std::vector<Lines> finals;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 7u);
        EXPECT_EQ(rows[i][0].size(), 20u) << "ISO 8601 UTC: " << rows[i][0];
        EXPECT_EQ(rows[i][0].back(), 'Z');
        if (rows[i][6] != "written") finals.push_back({rows[i].begin() + 1, rows[i].end()});
    }
    const std::string after = takes ? "disabled" : "enabled";
    const std::string result = takes ? "confirmed" : "not taken";
    EXPECT_EQ(finals, (std::vector<Lines>{
                          {"QM-VT840", "QM-A", "/dev/usb/lp3", "enabled", after, result},
                          {"QM-VT840", "QM-B", "/dev/usb/lp4", "enabled", after, result},
                          {"QM-VT840", "QM-C", "/dev/usb/lp5", "enabled", after, result},
                      }));
    for (const auto& served : station.served) {
        EXPECT_EQ(test_printers::writtenSettings(*served->printer, test_printers::Blocks::kWhole),
                  Lines{"00"})
            << "written once";
    }

    const std::vector<json> events = station.events();
    ASSERT_FALSE(events.empty());
    const json& summary = events.back();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["counts"]["written"], 3);
    EXPECT_EQ(summary["counts"][takes ? "confirmed" : "not-taken"], 3);
    EXPECT_EQ(summary["waiting_for_power_cycle"], json::array());
    EXPECT_EQ(summary["every_written_confirmed"], takes);
}

const Case kCases[] = {{"PowerCyclesTake", true}, {"PowerCyclesDoNotTake", false}};
INSTANTIATE_TEST_SUITE_P(Station, StationRun, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct StopCase {
    const char* name;
    int signal;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StationStop : public ::testing::TestWithParam<StopCase> {};

// A stop while a printer slow to take its data holds the block: the block
// still goes out whole, and the summary and the record say it was written
// and is still waiting for its power cycle. The printer is played on a USB
// device node, where a bulk transfer can really be held.
TEST_P(StationStop, AWriteUnderWayEndsWithItsBlockAndTheSummaryAgreesWithTheRecord) {
    Testbed testbed;
    TempDir dir;
    const auto printer = test_printers::readyPrinter("QM-S", true);
    const Testbed::UsbfsPrinter device = testbed.addUsbfsPrinter(1, kQm.vendorId, kQm.productId);
    UsbfsPrinterServer server(testbed, device, printer);
    ASSERT_TRUE(server.attached());
    auto frameSeen = std::make_shared<bool>(false);
    server.holdOutTransfers([frameSeen](const unsigned char* bytes, std::size_t length) {
        if (*frameSeen) return true;
        *frameSeen = std::string_view(reinterpret_cast<const char*>(bytes), length)
                         .find("MNT_WT") != std::string_view::npos;
        return false;
    });
    const char* preload = std::getenv("LD_PRELOAD");
    const auto environment = testbed.preloadEnvironment(preload != nullptr ? preload : "");
    const std::string record = dir.path() + "/record.csv";
    Process program({CLI_PROGRAM, "watch", "disable", "--json", "--record", record},
                    {environment.begin(), environment.end()}, dir.path() + "/out",
                    dir.path() + "/err");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.heldCount() != 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(server.heldCount(), 1) << readFile(dir.path() + "/err");
    program.kill(GetParam().signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(program.running()) << "ended with the data block not taken";
    EXPECT_EQ(server.releaseHeld(), 1);
    // A written printer whose power cycle was not seen: not every write
    // was confirmed.
    EXPECT_EQ(program.waitExit(20000), 1) << readFile(dir.path() + "/err");
    EXPECT_EQ(program.exitSignal(), 0);
    EXPECT_EQ(test_printers::writtenSettings(*printer, test_printers::Blocks::kWhole),
              Lines{"00"});

    std::vector<json> lines;
    std::istringstream out(readFile(dir.path() + "/out"));
    for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
    ASSERT_FALSE(lines.empty());
    const json& summary = lines.back();
    EXPECT_EQ(summary["counts"]["written"], 1);
    EXPECT_EQ(summary["waiting_for_power_cycle"].size(), 1u);
    const std::vector<Lines> rows = recordRows(readFile(record));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].back(), "written");
    EXPECT_EQ(rows[1][2], "QM-S");
}

const StopCase kStops[] = {{"Sigint", SIGINT}, {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}};
INSTANTIATE_TEST_SUITE_P(Signals, StationStop, ::testing::ValuesIn(kStops),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace iserial
