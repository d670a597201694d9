#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "printer_conversation.h"
#include "session_fixture.h"

namespace iserial::testing {
namespace {

std::string lp(std::size_t n) { return "/dev/usb/lp" + std::to_string(n); }

using ScanPassTest = SessionTest;

TEST_P(ScanPassTest, NewPrinterGetsARowThenAReadyRowIsAskedTwicePerPass) {
    auto printer = addPrinter(kLp0, "SN0001", true);
    session.scan();

    EXPECT_EQ(commands(*printer), Lines{"STATUS"} + newRowCommands());
    ASSERT_EQ(rowCount(), 1u);
    EXPECT_EQ(rowAt(0).status, RowStatus::kReady);
    EXPECT_EQ(textAt(0), kEnable);
    EXPECT_EQ(rowAt(0).serialNumber, "SN0001");
    EXPECT_EQ(rowAt(0).firmwareVersion, kGoodFirmware);
    EXPECT_EQ(rowAt(0).devicePath, kLp0);
    EXPECT_TRUE(rowAt(0).attached);
    EXPECT_FALSE(rowAt(0).updating);
    EXPECT_TRUE(session.closeAllowed());

    const std::size_t before = printer->log().size();
    const RowId id = idAt(0);
    session.scan();
    EXPECT_EQ(commands(*printer, before), (Lines{"STATUS", "STATUS"}));
    ASSERT_EQ(rowCount(), 1u);
    EXPECT_EQ(idAt(0), id) << "the same row, refreshed";
    EXPECT_EQ(textAt(0), kEnable);
    EXPECT_EQ(settingWritesTried(platform), 0);
}

// The waits for a silent line of each question since `from`, in order:
// before its frame (the first number) and after its reply (the second).
std::vector<std::pair<int, int>> silentLineWaits(const MemoryPlatform& platform, std::size_t from) {
    const std::vector<MemoryPlatform::TransferRecord> all = platform.transfers();
    std::vector<std::pair<int, int>> waits;
    bool framed = false;
    int before = 0;
    for (std::size_t i = from; i < all.size(); ++i) {
        const MemoryPlatform::TransferRecord& t = all[i];
        if (t.direction == MemoryPlatform::Direction::kWrite) {
            if (!framed) waits.emplace_back(std::exchange(before, 0), 0);
            framed = true;
        } else if (t.requested != 8 && t.requested != 32) {
            (framed ? waits.back().second : before) = t.waitMs;
        }
        if (i + 1 < all.size() && all[i + 1].open != t.open) framed = false;
    }
    return waits;
}

// A conversation waits for a silent line before its first question only
// when the one before it on the node did not end silent: in this session,
// with its last question followed by nothing, every answer in time and
// nothing written.
TEST_P(ScanPassTest, ASilentLineIsWaitedForOnlyWhereNoConversationEndedSilent) {
    constexpr int kBefore = PrinterConversation::kQuietBeforeMs;
    constexpr int kAfter = PrinterConversation::kQuietAfterMinMs;
    using Waits = std::vector<std::pair<int, int>>;
    auto printer = addPrinter(kLp0, "SN0001", true);
    std::size_t from = platform.transfers().size();
    session.scan();
    // Nothing known of the node: the first question waits; the serial
    // number asked again last is followed by a silent line.
    Waits made(newRowCommands().size() + 1, {0, 0});
    made.front().first = kBefore;
    made.back().second = kAfter;
    EXPECT_EQ(silentLineWaits(platform, from), made);

    // The row's pass ended silent: none before the next, whose last status
    // is followed by a silent line in its turn.
    for (int pass = 0; pass < 2; ++pass) {
        from = platform.transfers().size();
        session.scan();
        EXPECT_EQ(silentLineWaits(platform, from), (Waits{{0, 0}, {0, kAfter}}));
    }

    // Another session knows nothing of the node.
    PrinterSession other(profile(), platform);
    from = platform.transfers().size();
    other.scan();
    EXPECT_EQ(silentLineWaits(platform, from), made);

    // A switch after the pass waits for nothing first; its write ends with
    // nothing known of what the printer sends next.
    from = platform.transfers().size();
    other.switchSetting(other.rows().at(0).id);
    ASSERT_EQ(other.rows().at(0).status, RowStatus::kPowerCycle);
    const Waits switched = silentLineWaits(platform, from);
    EXPECT_EQ(switched, (Waits{{0, 0}, {0, 0}, {0, 0}, {0, kAfter}, {0, 0}}));
    from = platform.transfers().size();
    other.scan();
    EXPECT_EQ(silentLineWaits(platform, from).front().first, kBefore);

    // A question that failed leaves the line unknown.
    PrinterSession failed(profile(), platform);
    failed.scan();
    printer->injectFault("STATUS", "", Fault::fail(Transfer::kBodyRead, 1));
    failed.scan();
    from = platform.transfers().size();
    failed.scan();
    EXPECT_EQ(silentLineWaits(platform, from).front().first, kBefore);
}

TEST_P(ScanPassTest, TwoPrintersGiveTwoRowsInTheOrderOfTheirNodes) {
    // Listed by the system lp3 first; rows follow the nodes' order.
    auto first = addPrinter("/dev/usb/lp3", "SN-B", false);
    auto second = addPrinter(kLp1, "SN-A", true);
    session.scan();

    ASSERT_EQ(rowCount(), 2u);
    EXPECT_EQ(rowAt(0).serialNumber, "SN-A");
    EXPECT_EQ(textAt(0), kEnable);
    EXPECT_EQ(rowAt(0).devicePath, kLp1);
    EXPECT_EQ(rowAt(1).serialNumber, "SN-B");
    EXPECT_EQ(textAt(1), kDisable);
    EXPECT_EQ(rowAt(1).devicePath, "/dev/usb/lp3");
    EXPECT_NE(idAt(0), idAt(1));
    for (const auto& printer : {first, second}) {
        EXPECT_EQ(commands(*printer), Lines{"STATUS"} + newRowCommands());
    }
}

// A printer's row joins the rows as soon as that printer is done, in device
// order: the first printer is held at its first command until the rows of
// the two after it have been handed out, and its row then comes above them.
TEST_P(ScanPassTest, RowsJoinAsTheirPrintersAnswerInDeviceOrder) {
    auto held = addPrinter(kLp0, "SN-A", true);
    addPrinter(kLp1, "SN-B", true);
    addPrinter("/dev/usb/lp2", "SN-C", false);
    std::mutex mutex;
    std::condition_variable changed;
    bool othersShown = false;
    bool released = false;
    held->setCommandObserver([&](const CommandRecord&) {
        std::unique_lock lock(mutex);
        released = changed.wait_for(lock, std::chrono::seconds(10), [&] { return othersShown; });
    });
    std::vector<std::vector<std::string>> handedOut;
    session.setProgressHandler([&] {
        std::vector<std::string> serials;
        for (const PrinterRow& r : session.rows()) serials.push_back(r.serialNumber);
        handedOut.push_back(serials);
        const std::lock_guard lock(mutex);
        othersShown = serials == std::vector<std::string>{"SN-B", "SN-C"};
        if (othersShown) changed.notify_all();
    });
    session.scan();
    held->setCommandObserver(nullptr);

    EXPECT_TRUE(released) << "the rows of the printers that answered waited for the held one";
    ASSERT_EQ(rowCount(), 3u);
    EXPECT_EQ(rowAt(0).serialNumber, "SN-A");
    EXPECT_EQ(rowAt(1).serialNumber, "SN-B");
    EXPECT_EQ(rowAt(2).serialNumber, "SN-C");
    EXPECT_LT(idAt(0), idAt(1));
    EXPECT_LT(idAt(1), idAt(2));
    ASSERT_FALSE(handedOut.empty());
    EXPECT_EQ(handedOut.back(), (std::vector<std::string>{"SN-A", "SN-B", "SN-C"}));
}

TEST_P(ScanPassTest, NoPrinterOfTheModelGivesNoRowAndSendsNothing) {
    platform.addDevice(0x04B8, 0x0E28, {"/dev/usb/lp9"});  // another model
    session.scan();
    EXPECT_EQ(rowCount(), 0u);
    EXPECT_TRUE(session.closeAllowed());
    EXPECT_TRUE(platform.transfers().empty());
}

// A Ready row takes whatever its printer now answers.
TEST_P(ScanPassTest, ReadyRowFollowsTheReply) {
    struct Case {
        const char* name;
        std::function<void(SimulatedPrinter&)> change;
        RowStatus status;
    };
    const std::vector<Case> cases{
        {"still ready", [](SimulatedPrinter&) {}, RowStatus::kReady},
        {"ready while printing", [](SimulatedPrinter& p) { p.setStatus("01600"); },
         RowStatus::kReady},
        {"busy", [](SimulatedPrinter& p) { p.setStatus("00001"); }, RowStatus::kBusy},
        {"not ready", [](SimulatedPrinter& p) { p.setStatus("02000"); }, RowStatus::kNotReady},
        // Only the first of the pass's two status queries reads for the row.
        {"query fails",
         [](SimulatedPrinter& p) {
             p.injectFault("STATUS", "", Fault::fail(Transfer::kBodyRead, 1));
         },
         RowStatus::kNone},
        {"unplugged while the status is awaited",
         [](SimulatedPrinter& p) {
             p.injectFault("STATUS", "", Fault::unplug(Transfer::kBodyRead));
         },
         RowStatus::kDisconnected},
        // Nothing was said: the row keeps what it had.
        {"never answers",
         [](SimulatedPrinter& p) { p.injectFault("STATUS", "", Fault::noAnswer()); },
         RowStatus::kReady},
        // Matched like any other answer; it only keeps a printer from a new row.
        {"firmware updating", [](SimulatedPrinter& p) { p.setStatus("FU00001"); },
         RowStatus::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform world;
        PrinterSession s(profile(), world);
        auto printer = addReadyPrinter(world, profile(), kLp0, "SN0001");
        s.scan();
        ASSERT_EQ(s.rows().size(), 1u);
        c.change(*printer);
        s.scan();
        ASSERT_EQ(s.rows().size(), 1u);
        EXPECT_EQ(s.rows()[0].status, c.status);
        EXPECT_EQ(s.rows()[0].action(),
                  c.status == RowStatus::kReady ? RowAction::kSwitch : RowAction::kClose);
    }
}

// What a pass leaves of a row, with its printer still there and gone.
TEST_P(ScanPassTest, PassKeepsOrMarksTheRow) {
    struct Case {
        const char* name;
        // Brings row 0 (a Ready row at lp0 of `printer`) into the state.
        std::function<void(MemoryPlatform&, PrinterSession&, SimulatedPrinter&)> prepare;
        RowStatus attached;
        RowStatus unplugged;
    };
    const std::vector<Case> cases{
        {"ready", [](auto&, auto&, auto&) {}, RowStatus::kReady, RowStatus::kDisconnected},
        {"busy",
         [](auto&, PrinterSession& s, SimulatedPrinter& p) {
             p.setStatus("00001");
             s.scan();
         },
         RowStatus::kBusy, RowStatus::kDisconnected},
        // A printer back at its old node keeps the row's Disconnected.
        {"disconnected",
         [](MemoryPlatform& w, PrinterSession& s, auto&) {
             w.unplug(kLp0);
             s.scan();
             w.replug(kLp0);
         },
         RowStatus::kDisconnected, RowStatus::kDisconnected},
        {"switch failed",
         [](auto&, PrinterSession& s, SimulatedPrinter& p) {
             p.injectFault("MNT_WT", "", Fault::fail(Transfer::kFrameWrite));
             s.switchSetting(s.rows()[0].id);
         },
         RowStatus::kSettingFailed, RowStatus::kSettingFailed},
        {"switched", [](auto&, PrinterSession& s, auto&) { s.switchSetting(s.rows()[0].id); },
         RowStatus::kPowerCycle, RowStatus::kPowerCycle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform world;
        PrinterSession s(profile(), world);
        auto printer = addReadyPrinter(world, profile(), kLp0, "SN0001");
        s.scan();
        c.prepare(world, s, *printer);

        // Whatever the printer says now, only a Ready row listens.
        printer->setStatus("00000");
        printer->clearFaults();
        s.scan();
        ASSERT_EQ(s.rows().size(), 1u) << "a pass neither adds nor drops a row for a known node";
        EXPECT_EQ(s.rows()[0].status, c.attached);
        EXPECT_TRUE(s.rows()[0].attached);

        world.unplug(kLp0);
        s.scan();
        ASSERT_EQ(s.rows().size(), 1u);
        EXPECT_EQ(s.rows()[0].status, c.unplugged);
        EXPECT_FALSE(s.rows()[0].attached);
        EXPECT_EQ(s.rows()[0].action(), RowAction::kClose);
        EXPECT_EQ(settingWritesTried(world) > 0, s.rows()[0].updating)
            << "only the switch cases wrote";
    }
}

TEST_P(ScanPassTest, OnlyReadyRowsAreAskedTheirStatusBeforeNewPrinters) {
    auto ready = addPrinter(kLp0, "SN-R", true);
    auto busy = addPrinter(kLp1, "SN-B", true);
    busy->setStatus("00001");
    session.scan();
    ASSERT_EQ(rowCount(), 2u);
    ready->clearLog();
    busy->clearLog();

    busy->setStatus("00000");
    session.scan();
    EXPECT_EQ(commands(*ready), (Lines{"STATUS", "STATUS"}));
    EXPECT_EQ(commands(*busy), Lines{"STATUS"});
    // Busy sticks, even though the printer is ready again.
    EXPECT_EQ(rowAt(1).status, RowStatus::kBusy);
}

TEST_P(ScanPassTest, PrinterUpdatingItsFirmwareNeverGetsARow) {
    auto updating = addPrinter(kLp0, "SN-U", true);
    updating->setStatus("FU00001");
    addPrinter(kLp1, "SN-O", true);
    session.scan();
    session.scan();

    EXPECT_EQ(commands(*updating), (Lines{"STATUS", "STATUS"}));
    ASSERT_EQ(rowCount(), 1u);
    EXPECT_EQ(rowAt(0).serialNumber, "SN-O");
}

// A query a new row cannot do without: its failure leaves the printer
// without a row until a later pass gets an answer.
TEST_P(ScanPassTest, RequiredQueryFailureMeansNoRowUntilALaterPass) {
    struct Case {
        const char* name;
        const char* command;
        const char* argument;
        Fault fault;
        bool modelCodeRuleOnly = false;
    };
    const std::vector<Case> cases{
        {"serial frame fails", "INFO", "SERIAL_NUMBER", Fault::fail(Transfer::kFrameWrite, 1)},
        {"serial header fails", "INFO", "SERIAL_NUMBER", Fault::fail(Transfer::kHeaderRead, 1)},
        {"serial body fails", "INFO", "SERIAL_NUMBER", Fault::fail(Transfer::kBodyRead, 1)},
        {"serial never answered", "INFO", "SERIAL_NUMBER", Fault::noAnswer(1)},
        {"firmware fails", "INFO", "FVER", Fault::fail(Transfer::kHeaderRead, 1)},
        {"mode setting fails", "MNT_RD", "QVR_MODE_SETTING", Fault::fail(Transfer::kBodyRead, 1),
         true},
    };
    for (const Case& c : cases) {
        if (c.modelCodeRuleOnly && !modelCodeRule()) continue;
        SCOPED_TRACE(c.name);
        MemoryPlatform world;
        PrinterSession s(profile(), world);
        auto printer = addReadyPrinter(world, profile(), kLp0, "SN0001");
        printer->injectFault(c.command, c.argument, c.fault);
        s.scan();

        EXPECT_TRUE(s.rows().empty());
        // Nothing after the failed query; a refused frame never reached the printer.
        const Lines all = Lines{"STATUS"} + newRowCommands();
        const auto failed =
            std::find(all.begin(), all.end(), std::string(c.command) + " " + c.argument);
        ASSERT_NE(failed, all.end());
        const bool frameRefused = c.fault.kind == SimulatedPrinter::FaultKind::kFail &&
                                  c.fault.at == Transfer::kFrameWrite;
        EXPECT_EQ(commands(*printer), Lines(all.begin(), frameRefused ? failed : failed + 1));
        EXPECT_EQ(settingWritesTried(world), 0);

        s.scan();
        ASSERT_EQ(s.rows().size(), 1u);
        EXPECT_EQ(s.rows()[0].status, RowStatus::kReady);
    }
}

// A status that fails at creation still makes a row, one without a status
// that the next pass asks again; a setting that cannot be read makes none,
// since a guessed setting would make Switch write what the printer has.
TEST_P(ScanPassTest, FailedStatusOrSettingQueryAtCreation) {
    auto noStatus = addPrinter(kLp0, "SN-S", false);
    // The first status query of the pass is the one every printer gets; the
    // one that reads for the new row follows the identity queries.
    noStatus->setCommandObserver([p = noStatus.get()](const CommandRecord& r) {
        if (commandLine(r) == "INFO FVER") {
            p->injectFault("STATUS", "", Fault::fail(Transfer::kHeaderRead, 1));
        }
    });
    auto noSetting = addPrinter(kLp1, "SN-I", true);
    noSetting->injectFault("MNT_RD", "USB_ISERI_SET", Fault::fail(Transfer::kBodyRead, 1));
    session.scan();

    ASSERT_EQ(rowCount(), 1u);
    EXPECT_EQ(rowAt(0).serialNumber, "SN-S");
    EXPECT_EQ(rowAt(0).status, RowStatus::kNone);
    EXPECT_EQ(rowAt(0).action(), RowAction::kClose) << "a row without a status can be closed";
    EXPECT_EQ(textAt(0), "");

    noStatus->setCommandObserver(nullptr);
    noStatus->clearLog();
    session.scan();
    EXPECT_EQ(commands(*noStatus), (Lines{"STATUS", "STATUS"})) << "asked again, as a Ready row";
    ASSERT_EQ(rowCount(), 2u);
    EXPECT_EQ(rowAt(0).status, RowStatus::kReady);
    EXPECT_EQ(textAt(0), kDisable);
    EXPECT_EQ(rowAt(1).serialNumber, "SN-I");
    EXPECT_EQ(textAt(1), kEnable);
}

// A printer that runs out of time is asked nothing more in that pass: a late
// reply could otherwise pass for the next question's answer.
TEST_P(ScanPassTest, PrinterThatRunsOutOfTimeIsAskedNothingMoreThatPass) {
    platform.setTransferTimeoutMs(100);
    auto slow = addPrinter(kLp0, "SN-SLOW", true);
    auto late = addPrinter(kLp1, "SN-LATE", true);
    // Slow but in time: every reply takes 40 ms.
    slow->setReplyLatencyMs(40);
    // Its status comes just after the limit, once.
    late->injectFault("STATUS", "", Fault::slowReply(150, 1));
    session.scan();

    ASSERT_EQ(rowCount(), 1u) << "the late printer gets no row in this pass";
    EXPECT_EQ(rowAt(0).serialNumber, "SN-SLOW");
    EXPECT_EQ(commands(*late), Lines{"STATUS"}) << "nothing asked after the timeout";

    // The next pass starts afresh, once the late reply has come and gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    session.scan();
    ASSERT_EQ(rowCount(), 2u);
    EXPECT_EQ(rowAt(1).serialNumber, "SN-LATE");
    EXPECT_EQ(rowAt(1).status, RowStatus::kReady);

    // A known row whose printer runs out of time keeps its status.
    late->injectFault("STATUS", "", Fault::slowReply(150, 1));
    late->clearLog();
    session.scan();
    EXPECT_EQ(rowAt(1).status, RowStatus::kReady);
    EXPECT_TRUE(rowAt(1).attached);
    EXPECT_EQ(commands(*late), Lines{"STATUS"});
}

TEST_P(ScanPassTest, OnlyExactlyZeroZeroAndZeroOneAreASetting) {
    // Anything else says nothing for sure: such a printer gets no row, as
    // one whose setting went unanswered.
    const std::vector<std::pair<std::string, std::optional<bool>>> cases{{"01", true},
                                                                         {"00", false},
                                                                         {"1", std::nullopt},
                                                                         {"01 ", std::nullopt},
                                                                         {"10", std::nullopt},
                                                                         {"", std::nullopt},
                                                                         {"0", std::nullopt},
                                                                         {"001", std::nullopt},
                                                                         {std::string("0\0"
                                                                                      "1",
                                                                                      3),
                                                                          std::nullopt}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto printer = addPrinter(lp(i), "SN" + std::to_string(i), false);
        printer->injectFault("MNT_RD", "USB_ISERI_SET", Fault::raw(framedReply(cases[i].first)));
    }
    session.scan();
    std::vector<std::string> expectedRows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].second) expectedRows.push_back(lp(i) + (*cases[i].second ? " on" : " off"));
    }
    std::vector<std::string> rows;
    for (const PrinterRow& row : session.rows()) {
        rows.push_back(row.devicePath + (row.usbSerialEnabled ? " on" : " off"));
    }
    EXPECT_EQ(rows, expectedRows);
}

TEST_P(ScanPassTest, DisconnectedRowClosedByTheOperatorIsMadeAfreshNextPass) {
    auto printer = addPrinter(kLp0, "SN0001", true);
    session.scan();
    platform.unplug(kLp0);
    session.scan();
    EXPECT_EQ(rowAt(0).status, RowStatus::kDisconnected);

    platform.replug(kLp0);
    printer->setUsbSerialEnabled(false);
    session.scan();
    EXPECT_EQ(rowAt(0).status, RowStatus::kDisconnected);

    EXPECT_TRUE(session.closeRow(idAt(0)));
    EXPECT_EQ(rowCount(), 0u);
    session.scan();
    ASSERT_EQ(rowCount(), 1u);
    EXPECT_EQ(textAt(0), kDisable);
}

TEST_P(ScanPassTest, PrinterAtANewNodeGetsANewRowBesideItsOldOne) {
    auto printer = addPrinter(kLp0, "SN0001", true);
    session.scan();
    movePrinter(printer, kLp0, kLp1);
    session.scan();

    ASSERT_EQ(rowCount(), 2u);
    EXPECT_EQ(rowAt(0).status, RowStatus::kDisconnected);
    EXPECT_EQ(rowAt(1).status, RowStatus::kReady);
    EXPECT_EQ(rowAt(1).devicePath, kLp1);
}

// Not seeing the devices says nothing of the printers: the rows keep what
// they show, a notice says why nothing changed, and the next pass that can
// list the devices goes on as ever.
TEST_P(ScanPassTest, UnreadableDeviceListKeepsTheRowsAndSaysSo) {
    auto a = addPrinter(kLp0, "SN-A", true);
    addPrinter(kLp1, "SN-B", true);
    session.scan();
    ASSERT_EQ(rowCount(), 2u);
    a->setStatus("00001");
    platform.setListFails(true);
    session.scan();
    ASSERT_EQ(rowCount(), 2u);
    EXPECT_EQ(rowAt(0).status, RowStatus::kReady);
    EXPECT_EQ(rowAt(1).status, RowStatus::kReady);
    EXPECT_EQ(session.notices(), (std::vector<Notice>{{Notice::Kind::kDevicesUnlisted, {}}}));

    platform.setListFails(false);
    session.scan();
    EXPECT_EQ(rowAt(0).status, RowStatus::kBusy) << "asked again";
    EXPECT_EQ(rowAt(1).status, RowStatus::kReady);
    EXPECT_TRUE(session.notices().empty());
}

TEST_P(ScanPassTest, AtMostSixPrintersAPass) {
    for (std::size_t i = 0; i < 8; ++i) addPrinter(lp(i), "SN" + std::to_string(i), true);
    session.scan();
    ASSERT_EQ(rowCount(), 6u);
    EXPECT_EQ(rowAt(5).devicePath, lp(5));
}

// A model code never answered runs out of time, as on a node: the printer
// is asked nothing more and gets no row in this pass.
TEST_P(ScanPassTest, ModelCodeNeverAnsweredMakesNoRow) {
    if (!modelCodeRule()) GTEST_SKIP() << "no model codes";
    auto silent = addPrinter(kLp0, "SN", true);
    silent->setModeSetting("QVRMD1");
    silent->setModelCodeReply(std::nullopt);
    session.scan();
    EXPECT_EQ(rowCount(), 0u);
    EXPECT_EQ(commands(*silent), (Lines{"STATUS", "INFO SERIAL_NUMBER", "INFO FVER",
                                        "MNT_RD QVR_MODE_SETTING", "INFO QVR_PRINTER"}));
    EXPECT_EQ(session.problems(), (std::vector<DeviceProblem>{{kLp0, DeviceError::kTimeout}}));
}

TEST_P(ScanPassTest, ModelRuleAtCreation) {
    if (modelCodeRule()) {
        // The mode reply decides whether the model code is asked for at all;
        // the code is its reply's fifth character.
        struct Case {
            const char* modeReply;
            std::optional<std::string> codeReply;
            bool modelCodePrinter;
            const char* code;
        };
        const std::vector<Case> cases{
            {"QVRMD1", "0000A", true, "A"}, {"qvRmd1xyz", "0000ab", true, "a"},
            {"QVRMD1", "0000", true, ""},   {"QVRMD1", "", true, ""},
            {"QVRMD0", "0000A", false, ""}, {"QVRMD", "0000A", false, ""}};
        std::vector<std::shared_ptr<SimulatedPrinter>> printers;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto printer = addPrinter(lp(i), "SN", true);
            printer->setModeSetting(cases[i].modeReply);
            printer->setModelCodeReply(cases[i].codeReply);
            printers.push_back(printer);
        }
        printers[0]->setFirmwareVersion("0100");  // not looked at under this rule
        session.scan();
        ASSERT_EQ(rowCount(), cases.size());

        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(std::string("mode reply \"") + cases[i].modeReply + "\"");
            EXPECT_EQ(rowAt(i).modelCodePrinter, cases[i].modelCodePrinter);
            EXPECT_EQ(rowAt(i).modelCode, cases[i].code);
            EXPECT_EQ(rowAt(i).status, RowStatus::kReady);
            EXPECT_EQ(commands(*printers[i]),
                      Lines{"STATUS"} + newRowCommands(cases[i].modelCodePrinter));
        }
    } else {
        // Below the minimum the row asks for an update and the printer is
        // asked nothing more.
        struct Case {
            const char* firmware;
            bool supported;
        };
        const std::vector<Case> cases{{"FW 01.99", false},
                                      {"FW 02.00", true},
                                      {"0200", false},
                                      {"FW 2.0", false},
                                      {"V 10.00", true}};
        std::vector<std::shared_ptr<SimulatedPrinter>> printers;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto printer = addPrinter(lp(i), "SN", true);
            printer->setFirmwareVersion(cases[i].firmware);
            printers.push_back(printer);
        }
        session.scan();
        ASSERT_EQ(rowCount(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].firmware);
            if (cases[i].supported) {
                EXPECT_EQ(rowAt(i).status, RowStatus::kReady);
                EXPECT_EQ(commands(*printers[i]), Lines{"STATUS"} + newRowCommands());
            } else {
                EXPECT_EQ(rowAt(i).status, RowStatus::kFirmwareTooOld);
                EXPECT_EQ(textAt(i), expectedFor(profile()).firmwareText);
                EXPECT_EQ(rowAt(i).action(), RowAction::kClose);
                EXPECT_EQ(commands(*printers[i]), (Lines{"STATUS", "INFO SERIAL_NUMBER",
                                                         "INFO FVER", "INFO SERIAL_NUMBER"}));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ScanPassTest, ::testing::ValuesIn(kBothProfiles), profileName);

}  // namespace
}  // namespace iserial::testing
