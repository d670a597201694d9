// `watch`: its command line, its record, and a run over the in-memory
// platform whose devices a scripted monitor plugs and unplugs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stop_token>

#include "cli_fixture.h"
#include "command_line.h"
#include "station_record.h"
#include "watch_command.h"

namespace iserial::testing {
namespace {

TEST(WatchCommandLine, ReadsTheSettingRecordAndEnd) {
    std::ostringstream out;
    std::ostringstream err;
    const ParsedCommandLine parsed =
        parseCommandLine({"watch", "enable", "--record", "r.csv", "--stop-after", "3", "--json",
                          "--model", "vt-kb7"},
                         out, err);
    // An assertion rather than an expectation, because the lines below dereference the options.
    ASSERT_TRUE(parsed.options) << err.str();
    EXPECT_EQ(parsed.options->command, CliOptions::Command::kWatch);
    EXPECT_TRUE(parsed.options->wantedSetting());
    EXPECT_EQ(parsed.options->recordPath, "r.csv");
    EXPECT_EQ(parsed.options->stopAfter, 3);
    EXPECT_TRUE(parsed.options->json);
    // Compares addresses: the lower-case name has to resolve to the very profile object that kb()
    // returns.
    EXPECT_EQ(parsed.options->models, std::vector<const ModelProfile*>{&kb()});

    // Without the optional arguments the record path is empty and the stop count is unset, which
    // differs from a count of zero; zero is a usage error.
    const ParsedCommandLine plain = parseCommandLine({"watch", "disable"}, out, err);
    ASSERT_TRUE(plain.options);
    EXPECT_FALSE(plain.options->wantedSetting());
    EXPECT_EQ(plain.options->recordPath, "");
    EXPECT_FALSE(plain.options->stopAfter);
}

TEST(WatchCommandLine, UsageErrorsSayWhy) {
    struct Case {
        Lines args;
        // A part of the expected error text, searched for anywhere in the error output, so the
        // wording around it may change.
        const char* says;
    };
    // "1e3" must be refused as a whole instead of being read as 1 up to the letter. --all and a
    // serial number are refused too, since watch takes neither.
    const std::vector<Case> cases{
        {{"watch"}, "SETTING is required"},
        {{"watch", "on"}, "watch: SETTING is enable or disable, not 'on'"},
        {{"watch", "disable", "--record", ""}, "watch: --record needs a FILE"},
        {{"watch", "disable", "--stop-after", "0"}, "--stop-after takes a whole number"},
        {{"watch", "disable", "--stop-after", "1e3"}, "not '1e3'"},
        {{"watch", "disable", "--stop-after", "-1"}, "--stop-after"},
        {{"watch", "disable", "--all"}, "--all"},
        {{"watch", "disable", "SN1"}, "SN1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::ostringstream out;
        std::ostringstream err;
        const ParsedCommandLine parsed = parseCommandLine(c.args, out, err);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.status, ExitStatus::kUsage);
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    }
}

// A comma, a quote or a line break puts the field in quotes, and a quote inside is doubled: say
// "hi" becomes "say ""hi""". Plain and empty fields stay bare, and the row ends with CR LF.
TEST(StationRecordFile, QuotesWhatCsvMustQuote) {
    EXPECT_EQ(StationRecord::line({"plain", "a,b", "say \"hi\"", "two\r\nlines", ""}),
              "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",\r\n");
}

// A step of the scripted monitor: what it does to the devices, and the
// changes it then reports.
using Step = std::function<std::vector<DeviceChange>(MemoryPlatform&)>;

// Replaces waiting for real devices: each call of wait() runs the next step at once and returns
// its changes, ignoring the timeout. With no steps, the first call already ends the run, after the
// command has dealt with the printers attached at the start.
class ScriptedMonitor : public DeviceMonitor {
public:
    ScriptedMonitor(MemoryPlatform& platform, std::vector<Step> steps, std::stop_source& stop)
        : platform_(platform), steps_(std::move(steps)), stop_(stop) {}
    std::vector<DeviceChange> wait(std::chrono::milliseconds, const std::stop_token&) override {
        // Once the script has run out, the user stops the station.
        if (next_ == steps_.size()) {
            stop_.request_stop();
            return {};
        }
        // The step acts on the platform before its changes are returned, so the command learns of
        // a change once it has happened.
        return steps_[next_++](platform_);
    }
    std::string_view source() const override { return "a script"; }

private:
    MemoryPlatform& platform_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    // A reference to the caller's source, because the command watches a token of that same source;
    // a copy held here would do as well only while it shares that state. The caller's objects must
    // outlive the monitor.
    std::stop_source& stop_;
};

std::vector<DeviceChange> removed(const std::string& node) {
    DeviceChange change;
    change.kind = DeviceChange::Kind::kRemoved;
    change.printerPath = node;
    return {change};
}

class WatchRun : public CliTest {
protected:
    // Parses the arguments as the program would and runs the command on this thread, so no locking
    // is needed between the script and the test.
    CliRun watch(const Lines& args, std::vector<Step> steps) {
        std::ostringstream out;
        std::ostringstream err;
        const ParsedCommandLine parsed = parseCommandLine(args, out, err);
        EXPECT_TRUE(parsed.options) << err.str();
        // A failed expectation does not leave the function, and the assertions that do cannot be
        // used where a value is returned, so the options are tested again before use.
        if (!parsed.options) return {};
        std::stop_source stop;
        ScriptedMonitor monitor(platform, std::move(steps), stop);
        CliRun run;
        run.status = runWatchCommand(*parsed.options, platform, monitor, {out, err}, timing,
                                     stop.get_token());
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    // The process id keeps test processes that run at the same time out of each other's directory.
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                                 ("watch-test-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
};

// A serial number with a comma and a quote, a printer already set, and one
// whose power cycle took: the rows say so, and a second run appends to the
// same file without a second header.
TEST_F(WatchRun, RecordsEachOutcomeOnceWithOneHeaderOverRuns) {
    const std::string record = (dir_ / "record.csv").string();
    // The comma and the quotes in the serial number force quoting in the record, while the console
    // output shows it as it is.
    auto odd = addPrinter(qm(), "/dev/usb/lp0", "QM,\"1\"", true);
    addPrinter(kb(), "/dev/usb/lp1", "KB-SET", false);
    const CliRun first = watch({"watch", "disable", "--record", record},
                               {[&](MemoryPlatform& p) {
                                    // This step runs at the first wait, when the setting has
                                    // already been written. The power cycle has to come between
                                    // unplugging and replugging so that the printer returns with
                                    // the new setting. Only the removal is reported, so the
                                    // command has to find the returned printer itself.
                                    p.unplug("/dev/usb/lp0");
                                    odd->powerCycle();
                                    p.replug("/dev/usb/lp0");
                                    return removed("/dev/usb/lp0");
                                }});
    EXPECT_EQ(first.status, ExitStatus::kSuccess) << first.out << first.err;
    EXPECT_NE(first.out.find("QM,\"1\": confirmed: iSerialNumber disabled"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("Summary: 1 written, 1 confirmed, 0 not taken, 1 already set"),
              std::string::npos)
        << first.out;

    // With an empty script this run only looks at the printers attached at the start. Both are
    // disabled by now, so it adds two "already set" rows.
    const CliRun second = watch({"watch", "disable", "--record", record}, {});
    EXPECT_EQ(second.status, ExitStatus::kSuccess);
    // Binary mode keeps the CR of each line end; getline then removes only the LF, which is why
    // the expected rows end in \r.
    std::ifstream in(record, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Lines rows;
    // Past the time ("2026-12-18T05:30:12Z,"): model, serial, node, before,
    // after, result.
    for (std::string row; std::getline(text, row);) {
        // The time takes 20 characters and its comma one more, hence 21. The header is the first
        // row and has no time, so it is kept whole; a later row shorter than that would make
        // substr throw.
        rows.push_back(rows.empty() ? row : row.substr(21));
    }
    EXPECT_EQ(rows, (Lines{
                        "time,model,serial_number,node,setting_before,setting_after,result\r",
                        // Settled as they answer; the writes follow.
                        "VT-KB7,KB-SET,/dev/usb/lp1,disabled,disabled,already set\r",
                        "QM-VT840,\"QM,\"\"1\"\"\",/dev/usb/lp0,enabled,disabled,written\r",
                        "QM-VT840,\"QM,\"\"1\"\"\",/dev/usb/lp0,enabled,disabled,confirmed\r",
                        // The second run: each printer anew, no header.
                        "QM-VT840,\"QM,\"\"1\"\"\",/dev/usb/lp0,disabled,disabled,already set\r",
                        "VT-KB7,KB-SET,/dev/usb/lp1,disabled,disabled,already set\r",
                    }))
        << text.str();
}

TEST_F(WatchRun, AWrittenPrinterNotConfirmedFailsTheRunAndIsListedAsWaiting) {
    addPrinter(qm(), "/dev/usb/lp0", "QM-A", true);
    // The empty script ends the run right after the write, so the power cycle never comes and the
    // printer is still waiting.
    const CliRun run = watch({"watch", "disable", "--json"}, {});
    EXPECT_EQ(run.status, ExitStatus::kFailed);
    Lines lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Has to stop the test on a mismatch, because lines[2], the summary, is read next.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const nlohmann::json summary = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(summary["counts"]["written"], 1);
    EXPECT_EQ(summary["every_written_confirmed"], false);
    EXPECT_EQ(summary["waiting_for_power_cycle"],
              nlohmann::json::parse(
                  R"([{"node":"/dev/usb/lp0","model":"QM-VT840","serial":"QM-A"}])"));
}

TEST_F(WatchRun, ARecordThatCannotBeOpenedEndsTheRunBeforeAnyPrinterIsAsked) {
    auto a = addPrinter(qm(), "/dev/usb/lp0", "QM-A", true);
    // A directory cannot be opened as a file for writing, whatever rights the test runs with, so
    // the failure does not depend on the account.
    const CliRun run = watch({"watch", "disable", "--record", dir_.string()}, {});
    EXPECT_EQ(run.status, ExitStatus::kFailed);
    EXPECT_NE(run.err.find("cannot keep the record: " + dir_.string()), std::string::npos)
        << run.err;
    // An empty log shows that the record is opened first: no printer is asked, let alone written,
    // when its outcome could not be recorded.
    EXPECT_TRUE(a->log().empty());
}

}  // namespace
}  // namespace iserial::testing
