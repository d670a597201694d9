// The printer service's stop: what a printer has received, and what the
// service answers, when a stop comes at each point of a set.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "cli_run.h"
#include "memory_platform.h"
#include "model_profiles.h"
#include "printer_service.h"
#include "test_printers.h"

namespace iserial {
namespace {

using Lines = std::vector<std::string>;
using test_printers::Blocks;
using test_printers::commands;
using test_printers::operator+;

constexpr char kLp0[] = "/dev/usb/lp0";

const ModelProfile& qm() { return profiles::qmVt840(); }

TEST(PrinterServiceStop, NothingNewIsAskedOrWrittenAfterTheStop) {
    struct Case {
        const char* name;
        // The command whose `count`th arrival requests the stop; none: the
        // stop comes before the set.
        const char* command;
        int count;
        Lines received;
        const char* reason;
    };
    const Lines survey = cli_run::surveyCommands(true);
    const std::vector<Case> cases{
        {"before the set", nullptr, 0, {}, "not asked: stopped; nothing written"},
        {"during the survey",
         "INFO SERIAL_NUMBER",
         1,
         {"STATUS", "INFO SERIAL_NUMBER"},
         "not asked: stopped; nothing written"},
        {"at the identity check", "INFO SERIAL_NUMBER", 3, survey + Lines{"INFO SERIAL_NUMBER"},
         "stopped before it was written; nothing written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform platform;
        auto printer = platform.addPrinter(qm().vendorId, qm().productId, kLp0);
        test_printers::makeReady(*printer, "QM-A", true);
        std::stop_source stop;
        if (c.command == nullptr) {
            stop.request_stop();
        } else {
            cli_run::after(*printer, c.command, c.count,
                           [&stop](SimulatedPrinter&) { stop.request_stop(); });
        }
        const PrinterService service(platform, {&qm()}, {}, stop.get_token());
        SetRequest request;
        request.all = true;
        SetReport report = service.set(request, service.find());

        EXPECT_EQ(commands(*printer), c.received);
        EXPECT_EQ(test_printers::writtenSettings(*printer, Blocks::kWithDigits), Lines{});
        ASSERT_EQ(report.results.size(), 1u);
        EXPECT_EQ(report.results[0].outcome, SetResult::Outcome::kFailed);
        EXPECT_EQ(report.results[0].reason, c.reason);
    }
}

TEST(PrinterServiceStop, AWrittenPrinterIsReportedUnconfirmedWithoutWaiting) {
    MemoryPlatform platform;
    auto printer = platform.addPrinter(qm().vendorId, qm().productId, kLp0);
    test_printers::makeReady(*printer, "QM-A", true);
    std::stop_source stop;
    // The stop comes as the block goes out: the write is done, the wait is
    // not even begun.
    cli_run::after(*printer, "MNT_WT USB_ISERI_SET", 1,
                   [&stop](SimulatedPrinter&) { stop.request_stop(); });
    const PrinterService service(platform, {&qm()}, {}, stop.get_token());
    SetRequest request;
    request.all = true;
    SetReport report = service.set(request, service.find());
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].outcome, SetResult::Outcome::kWritten);
    EXPECT_EQ(test_printers::writtenSettings(*printer, Blocks::kWhole), Lines{"00"});

    int settled = 0;
    service.awaitPowerCycle(report, false, std::chrono::hours(1),
                            [&settled](const SetResult&) { ++settled; });
    EXPECT_EQ(settled, 1);
    ASSERT_TRUE(report.results[0].wait);
    EXPECT_FALSE(report.results[0].wait->confirmed);
    EXPECT_EQ(report.results[0].wait->reason, "stopped before a power cycle was seen");
}

// A printer slow to take the data block: within the time limit it is
// written whole and reported written; past it, the block is lost and the
// set says the setting may have been written, never that it was.
TEST(PrinterServiceSlowPrinter, ABlockIsWrittenOnlyWhenThePrinterTookIt) {
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;
        SetResult::Outcome outcome;
        Lines written;
        const char* reason;
    };
    const Case cases[] = {
        {"half a second late", std::chrono::milliseconds(500), SetResult::Outcome::kWritten,
         Lines{"00"}, ""},
        {"past the limit", std::chrono::seconds(10), SetResult::Outcome::kFailed, Lines{},
         "setting failed (no answer in time) after its command went out; it may have been "
         "written: list the printer after a power cycle to see what it has"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform platform;
        auto printer = platform.addPrinter(qm().vendorId, qm().productId, kLp0);
        test_printers::makeReady(*printer, "QM-A", true);
        // Only the data block, which is the write that does not start a frame.
        platform.setTakeDelay([&c](const std::string&, const unsigned char* bytes, std::size_t n) {
            return n > 0 && bytes[0] != 0x1B ? c.delay : std::chrono::milliseconds(0);
        });
        const PrinterService service(platform, {&qm()}, {});
        SetRequest request;
        request.all = true;
        const SetReport report = service.set(request, service.find());
        ASSERT_EQ(report.results.size(), 1u);
        EXPECT_EQ(report.results[0].outcome, c.outcome);
        EXPECT_EQ(report.results[0].reason, c.reason);
        EXPECT_EQ(test_printers::writtenSettings(*printer, Blocks::kWithDigits), c.written);
    }
}

// A node another program holds is tried again after a pause; a stop ends
// the pause, and the printer is reported as what it was found to be: busy.
TEST(PrinterServiceStop, AStopEndsTheBusyRetry) {
    MemoryPlatform platform;
    auto printer = platform.addPrinter(qm().vendorId, qm().productId, kLp0);
    test_printers::makeReady(*printer, "QM-A", true);
    platform.setHeldElsewhere(kLp0, true);
    std::stop_source stop;
    // Retries for an hour, pausing a minute each time, unless stopped.
    const PrinterService service(platform, {&qm()}, {BusyRetry{3600000, 60000}, {}},
                                 stop.get_token());
    auto surveyed = std::async(std::launch::async, [&] { return service.survey(service.find()); });
    // Most likely in the first pause by now; a stop that came before the
    // first try would be answered the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
    // Only a guard against a hang: a pause that ignored the stop would last
    // a minute.
    ASSERT_EQ(surveyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::vector<SurveyedPrinter> printers = surveyed.get();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].error, DeviceError::kBusy);
    EXPECT_EQ(commands(*printer), Lines{});
}

// A set goes on where its survey's conversation ended: the check before the
// write waits for no silent line first, and each check's last question is
// followed by one.
TEST(PrinterServiceWaits, TheSetWaitsForASilentLineOnlyBeforeItsSurvey) {
    MemoryPlatform platform;
    auto printer = platform.addPrinter(qm().vendorId, qm().productId, kLp0);
    test_printers::makeReady(*printer, "QM-A", true);
    const PrinterService service(platform, {&qm()});
    SetRequest request;
    request.all = true;
    request.wanted = false;
    const SetReport report = service.set(request, service.find());
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].outcome, SetResult::Outcome::kWritten);
    std::vector<int> waits;
    for (const MemoryPlatform::TransferRecord& t : platform.transfers()) {
        if (t.direction == MemoryPlatform::Direction::kRead && t.requested != 8 &&
            t.requested != 32) {
            waits.push_back(t.waitMs);
        }
    }
    EXPECT_EQ(waits, (std::vector<int>{PrinterConversation::kQuietBeforeMs,
                                       PrinterConversation::kQuietAfterMinMs,
                                       PrinterConversation::kQuietAfterMinMs}));
}

// A printer that sends every reply twice, the copy some time after the
// reply: a copy can meet a later question and pass for its answer. Whatever
// the timing, a printer the survey answers for carries exactly what the
// printer said to each question, and a set writes it or fails, never calling
// it unchanged.
TEST(PrinterServiceRepeats, LateCopiesOfRepliesAreNeverTakenForAnswers) {
    for (const int latencyMs : {0, 5, 20, 30}) {
        for (const int repeatMs : {10, 25, 50}) {
            SCOPED_TRACE("latency " + std::to_string(latencyMs) + " ms, copy after " +
                         std::to_string(repeatMs) + " ms");
            MemoryPlatform platform;
            platform.setTransferTimeoutMs(200);
            auto printer = platform.addPrinter(qm().vendorId, qm().productId, kLp0);
            test_printers::makeReady(*printer, "QM-A", true);
            printer->setReplyLatencyMs(latencyMs);
            printer->setRepeatRepliesAfterMs(repeatMs);
            const PrinterService service(platform, {&qm()});
            SetRequest request;
            request.all = true;
            request.wanted = false;
            const SetReport report = service.set(request, service.find());

            ASSERT_EQ(report.results.size(), 1u);
            const SetResult& result = report.results[0];
            ASSERT_TRUE(result.printer.has_value());
            if (result.printer->row) {
                const PrinterRow& row = *result.printer->row;
                EXPECT_EQ(row.serialNumber, "QM-A");
                EXPECT_EQ(row.firmwareVersion, test_printers::kGoodFirmware);
                EXPECT_TRUE(row.usbSerialEnabled);
            }
            EXPECT_NE(result.outcome, SetResult::Outcome::kUnchanged) << result.reason;
            const Lines written = test_printers::writtenSettings(*printer, Blocks::kWithDigits);
            EXPECT_EQ(written,
                      result.outcome == SetResult::Outcome::kWritten ? Lines{"00"} : Lines{})
                << result.reason;
        }
    }
}

}  // namespace
}  // namespace iserial
