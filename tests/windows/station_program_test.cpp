// usbiserial-setting.exe watch under Wine, where no device notification
// comes for the made-up printers: the listing once a second sees a printer
// plugged in, unplugged and back after its power cycle, and the station
// confirms it and records it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "simulated_printer.h"
#include "test_printers.h"
#include "test_programs.h"
#include "windows_text.h"
#include "wine_printer_devices.h"

namespace iserial {
namespace {

using cli_run::kQm;
using cli_run::Lines;
using cli_run::ProgramRun;

// Plays the operator while the program watches: waits for the write, unplugs the printer, cycles
// its power and plugs it back in. The program must then confirm the setting and stop after that
// one printer.
TEST(StationProgram, APrinterPowerCycledIsConfirmedThroughTheListing) {
    if (!WinePrinterDevices::underWine()) {
        GTEST_SKIP() << "registers made-up devices, which only Wine's registry may get";
    }
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    const std::string record =
        toUtf8(directory) + "iserial-station-" + std::to_string(GetCurrentProcessId()) + ".csv";
    // A file left under the same name would add its rows to those compared below.
    DeleteFileW(toWide(record).value().c_str());

    WinePrinterDevices devices;
    const std::shared_ptr<SimulatedPrinter> printer = test_printers::readyPrinter("QM-A", true);
    const std::wstring id = L"USB\\VID_" + toWide(kQm.vendorId).value() + L"&PID_" +
                            toWide(kQm.productId).value();
    const std::vector<std::wstring> ids{id + L"&REV_0100", id};
    const std::string first = devices.serve(ids, printer);
    ASSERT_FALSE(first.empty());

    // run() blocks until the program ends, so it needs its own thread while this one handles the
    // printer. If an assertion below returns early, the future's destructor still waits for that
    // thread, which uses locals declared before it.
    std::future<ProgramRun> run = std::async(std::launch::async, [&] {
        return test_programs::run(
            test_programs::besideThisProgram(CLI_PROGRAM),
            {"watch", "disable", "--model", "qm-vt840", "--record", record, "--stop-after", "1"});
    });
    // Unplugging before the whole block has arrived would cut the write short.
    cli_run::awaitWrite(*printer, test_printers::Blocks::kWhole, std::chrono::seconds(30));
    devices.unplug(first);
    // Long enough for a listing to see it gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The power cycle happens while the printer is unplugged, so it comes back already restarted.
    printer->powerCycle();
    const std::string second = devices.serve(ids, printer);
    ASSERT_FALSE(second.empty());

    const ProgramRun result = run.get();
    EXPECT_EQ(result.exit, cli_run::kSuccess) << result.out << result.err;
    EXPECT_NE(result.err.find("a listing once a second)"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("QM-A: confirmed: iSerialNumber disabled"), std::string::npos)
        << result.out;
    // One block in all: the returning printer is confirmed, not written a second time.
    EXPECT_EQ(test_printers::writtenSettings(*printer, test_printers::Blocks::kWhole),
              Lines{"00"});

    std::ifstream in(record, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Lines results;
    for (std::string row; std::getline(text, row);) {
        // Keeps the last column: a row ending in ",written\r" gives "written\r". The carriage
        // return stays because the file is read in binary and getline strips just the line feed.
        results.push_back(row.substr(row.rfind(',') + 1));
    }
    EXPECT_EQ(results, (Lines{"result\r", "written\r", "confirmed\r"})) << text.str();
    DeleteFileW(toWide(record).value().c_str());
}

}  // namespace
}  // namespace iserial
