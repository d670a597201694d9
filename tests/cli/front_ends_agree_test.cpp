// The window and the command line reach the printers by one path, so that
// in the same situation both tell the user the same thing. Each situation
// below is played twice on a fresh printer: once as the window meets it (a
// pass, then Switch on the printer's row) and once as the command line does
// (`disable SERIAL`), and each front end's visible result is read back as
// the kind of outcome a user takes from it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "command_line.h"
#include "printer_session.h"

namespace iserial::testing {
namespace {

using Transfer = SimulatedPrinter::Transfer;
using Fault = SimulatedPrinter::Fault;

enum class Kind {
    kWritten,
    // Nothing written, and the user is told why.
    kDevicesUnlisted,
    kBusy,
    kGone,
    kNotReady,
    kSettingChanged,
    kNotTheSamePrinter,
    // The write failed after its command went out, and the user is told that
    // the printer may have the setting all the same.
    kMayBeWritten,
    // Anything else: always a failure of the test.
    kOther,
};

std::string nameOf(Kind kind) {
    switch (kind) {
        case Kind::kWritten:
            return "written";
        case Kind::kDevicesUnlisted:
            return "devices unlisted";
        case Kind::kBusy:
            return "busy";
        case Kind::kGone:
            return "gone";
        case Kind::kNotReady:
            return "not ready";
        case Kind::kSettingChanged:
            return "setting changed";
        case Kind::kNotTheSamePrinter:
            return "not the same printer";
        case Kind::kMayBeWritten:
            return "may be written";
        case Kind::kOther:
            break;
    }
    return "other";
}

constexpr char kNode[] = "/dev/usb/lp0";
constexpr char kSerial[] = "SN-1";

// One printer and what happens to it. `now` runs right before the front
// end acts; `afterSurvey` runs on the printer's thread once it has taken the
// commands of its survey, which the window's pass and the command line's
// own survey send alike, so that it changes the printer between the survey
// and the check before the write.
struct World {
    MemoryPlatform platform;
    std::shared_ptr<SimulatedPrinter> printer;
    std::jthread later;

    World() {
        printer = platform.addPrinter(qm().vendorId, qm().productId, kNode);
        test_printers::makeReady(*printer, kSerial, true);
    }
    void afterCommands(std::size_t count, std::function<void(World&)> change) {
        auto taken = std::make_shared<std::atomic<std::size_t>>(0);
        printer->setCommandObserver([this, count, taken, change](const CommandRecord&) {
            if (++*taken == count) change(*this);
        });
    }
};

struct Situation {
    const char* name;
    std::function<void(World&)> now;
    std::function<void(World&)> afterSurvey;
    Kind expected;
};

// The window's and the command line's services wait this long for a node
// another program holds, as they do out of tests.
const ServiceTiming kTiming{BusyRetry{2000, 20}, PowerCycleWait::Timing{5, 20}};

void holdFor(World& world, std::chrono::milliseconds held) {
    world.platform.setHeldElsewhere(kNode, true);
    world.later = std::jthread([&world, held] {
        std::this_thread::sleep_for(held);
        world.platform.setHeldElsewhere(kNode, false);
    });
}

const std::vector<Situation>& situations() {
    using namespace std::chrono_literals;
    static const std::vector<Situation> all{
        {"nothing in the way", {}, {}, Kind::kWritten},
        {"the device list cannot be read",
         [](World& w) { w.platform.setListFails(true); },
         {},
         Kind::kDevicesUnlisted},
        {"the block fails after the frame went out",
         [](World& w) {
             w.printer->injectFault("MNT_WT", "USB_ISERI_SET", Fault::fail(Transfer::kDataWrite));
         },
         {},
         Kind::kMayBeWritten},
        {"the printer vanishes as its block goes out",
         [](World& w) {
             w.printer->injectFault("MNT_WT", "USB_ISERI_SET", Fault::unplug(Transfer::kDataWrite));
         },
         {},
         Kind::kMayBeWritten},
        {"busy for 0.5 s, then free", {}, [](World& w) { holdFor(w, 500ms); }, Kind::kWritten},
        {"busy throughout",
         {},
         [](World& w) { w.platform.setHeldElsewhere(kNode, true); },
         Kind::kBusy},
        {"gone in the middle of the switch",
         {},
         [](World& w) {
             w.printer->injectFault("STATUS", "", Fault::unplug(Transfer::kFrameWrite));
         },
         Kind::kGone},
        {"not Ready", {}, [](World& w) { w.printer->setStatus("00001"); }, Kind::kNotReady},
        {"the setting changed meanwhile",
         {},
         [](World& w) { w.printer->setUsbSerialEnabled(false); },
         Kind::kSettingChanged},
        {"the serial number changed meanwhile",
         {},
         [](World& w) { w.printer->setSerialNumber("SN-2"); },
         Kind::kNotTheSamePrinter},
    };
    return all;
}

// What the survey of a Ready printer of the model sends it.
std::size_t surveyCommandCount() { return surveyCommands(qm()).size(); }

bool hasNotice(const std::vector<Notice>& notices, Notice::Kind kind) {
    return std::any_of(notices.begin(), notices.end(),
                       [kind](const Notice& n) { return n.kind == kind; });
}

// What the window shows after Switch: the row and the notice line.
Kind windowOutcome(const Situation& situation) {
    World world;
    if (situation.afterSurvey) world.afterCommands(surveyCommandCount(), situation.afterSurvey);
    PrinterSession session(qm(), world.platform, kTiming);
    std::vector<RowStatus> shown;
    session.setProgressHandler([&] {
        if (!session.rows().empty()) shown.push_back(session.rows()[0].status);
    });
    session.scan();
    EXPECT_EQ(session.rows().size(), 1u);
    if (session.rows().empty()) return Kind::kOther;
    const PrinterRow before = session.rows()[0];
    if (situation.now) situation.now(world);
    session.switchSetting(before.id);
    world.later = {};
    const PrinterRow after = session.rows()[0];
    const std::vector<Notice> notices = session.notices();
    if (situation.expected == Kind::kWritten && situation.afterSurvey) {
        // The wait for the held node showed in the row.
        EXPECT_NE(std::find(shown.begin(), shown.end(), RowStatus::kPleaseWait), shown.end());
    }
    if (hasNotice(notices, Notice::Kind::kDevicesUnlisted)) {
        return after == before ? Kind::kDevicesUnlisted : Kind::kOther;
    }
    if (hasNotice(notices, Notice::Kind::kMayBeWritten)) {
        return after.action() == RowAction::kClose && after.status != RowStatus::kPowerCycle
                   ? Kind::kMayBeWritten
                   : Kind::kOther;
    }
    switch (after.status) {
        case RowStatus::kPowerCycle:
            return Kind::kWritten;
        case RowStatus::kDisconnected:
            return Kind::kGone;
        case RowStatus::kConnectionFailed:
            return Kind::kNotTheSamePrinter;
        case RowStatus::kBusy:
        case RowStatus::kNotReady:
            return Kind::kNotReady;
        case RowStatus::kReady:
            if (after == before) {
                return hasNotice(notices, Notice::Kind::kBusy) ? Kind::kBusy : Kind::kOther;
            }
            return after.usbSerialEnabled != before.usbSerialEnabled ? Kind::kSettingChanged
                                                                     : Kind::kOther;
        default:
            return Kind::kOther;
    }
}

// What the command line prints for `disable SERIAL`.
Kind commandLineOutcome(const Situation& situation) {
    World world;
    if (situation.afterSurvey) world.afterCommands(surveyCommandCount(), situation.afterSurvey);
    if (situation.now) situation.now(world);
    std::ostringstream out;
    std::ostringstream err;
    const ParsedCommandLine parsed = parseCommandLine({"disable", kSerial, "--json"}, out, err);
    EXPECT_TRUE(parsed.options.has_value());
    if (!parsed.options) return Kind::kOther;
    const ExitStatus status = runCommand(*parsed.options, world.platform, {out, err}, kTiming);
    world.later = {};
    if (status == ExitStatus::kFailed &&
        err.str().find("cannot list the USB devices") != std::string::npos) {
        return Kind::kDevicesUnlisted;
    }
    const nlohmann::json results = cli_run::parsedOutput(out.str())["results"];
    if (results.size() != 1) return Kind::kOther;
    const std::string outcome = results[0]["outcome"];
    const std::string reason = results[0]["reason"].is_string() ? results[0]["reason"] : "";
    const auto says = [&](const char* words) { return reason.find(words) != std::string::npos; };
    if (outcome == "written") return Kind::kWritten;
    if (outcome == "refused" && results[0]["printer"]["refusal"] == "not-ready") {
        return Kind::kNotReady;
    }
    if (outcome == "unchanged" && says("changed since it was read")) return Kind::kSettingChanged;
    if (outcome != "failed") return Kind::kOther;
    if (says("may have been written")) return Kind::kMayBeWritten;
    if (says("nothing written")) {
        if (says("busy")) return Kind::kBusy;
        if (says("gone")) return Kind::kGone;
        if (says("another printer")) return Kind::kNotTheSamePrinter;
    }
    return Kind::kOther;
}

TEST(FrontEndsAgree, EverySituationEndsTheSameInTheWindowAndOnTheCommandLine) {
    for (const Situation& situation : situations()) {
        SCOPED_TRACE(situation.name);
        const Kind window = windowOutcome(situation);
        const Kind commandLine = commandLineOutcome(situation);
        EXPECT_EQ(nameOf(window), nameOf(situation.expected)) << "the window";
        EXPECT_EQ(nameOf(commandLine), nameOf(situation.expected)) << "the command line";
    }
}

}  // namespace
}  // namespace iserial::testing
