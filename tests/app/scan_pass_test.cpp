/*
 * Follows whole scan passes through simulated printers and compares the commands they received
 * with the rows that result. A pass first asks the printers of Ready rows for their status, then
 * queries the status of the printers it found, and for a path without a row goes on with the
 * identity and setting queries. The device path ties a printer to its row, so a row outlives
 * unplugging until it is closed. Tests shape the answers with faults, raw replies and status
 * values, run a pass by opening the dialog or clicking Refresh, and read rows, records and command
 * logs.
 */
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog_fixture.h"

namespace {

using Transfer = SimulatedPrinter::Transfer;
using Fault = SimulatedPrinter::Fault;

constexpr char kLp0[] = "/dev/usb/lp0";
constexpr char kLp1[] = "/dev/usb/lp1";

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A reply as the printer frames it: header with the body length, text, CR.
std::vector<unsigned char> FramedReply(const std::string& text) {
    // Nine bytes hold ESC, R, six digits and the terminating NUL, which the 8 below leaves out.
    // The length counts the CR: "01" is framed as ESC R 000003, then 01 and CR; empty text has
    // length 1.
    char header[9];
    std::snprintf(header, sizeof header, "\x1BR%06zu", text.size() + 1);
    const std::string framed = std::string(header, 8) + text + '\r';
    return {framed.begin(), framed.end()};
}

using ScanPassTest = DialogTest;

TEST_F(ScanPassTest, NewPrinterGetsARowThenAReadyRowIsAskedTwicePerPass) {
    auto printer = AddPrinter(kLp0, "SN0001", true);
    Open();

    EXPECT_EQ(Commands(*printer), Concat({"STATUS"}, expected::NewRowCommands()));
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(Row(0), ReadyLook("SN0001", true));
    EXPECT_EQ(Record(0).GetDevicePath(), QString::fromLatin1(kLp0));
    EXPECT_EQ(Record(0).GetAttached(), 1);
    EXPECT_EQ(Record(0).GetUpdating(), 0);
    EXPECT_EQ(Record(0).GetISerialEnabled(), 1);
    EXPECT_TRUE(CloseEnabled());

    const std::size_t before = printer->Log().size();
    ClickRefresh();
    // One STATUS comes from the refresh of the Ready row, the other from the search for new
    // printers. The path already has a row, so the identity queries are not repeated.
    EXPECT_EQ(Commands(*printer, before), (std::vector<std::string>{"STATUS", "STATUS"}));
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(Row(0), ReadyLook("SN0001", true));
    EXPECT_EQ(SettingWritesTried(platform), 0);
}

TEST_F(ScanPassTest, TwoPrintersGiveTwoRowsInDeviceOrder) {
    // Path and serial both sort the other way round, so the order SN-B, SN-A can come only from
    // the order in which the devices were added.
    auto first = AddPrinter("/dev/usb/lp3", "SN-B", false);
    auto second = AddPrinter(kLp1, "SN-A", true);
    Open();

    ASSERT_EQ(RowCount(), 2);
    EXPECT_EQ(Row(0), ReadyLook("SN-B", false));
    EXPECT_EQ(Row(1), ReadyLook("SN-A", true));
    EXPECT_EQ(Record(0).GetDevicePath(), QStringLiteral("/dev/usb/lp3"));
    EXPECT_EQ(Record(1).GetDevicePath(), QString::fromLatin1(kLp1));
    for (const auto& printer : {first, second}) {
        EXPECT_EQ(Commands(*printer), Concat({"STATUS"}, expected::NewRowCommands()));
    }
    // The first device is done with before the second is spoken to.
    const auto& transfers = platform.Transfers();
    // Looks at the traffic from the first lp1 transfer on. An empty range would pass too, but the
    // command checks above have shown that lp1 was spoken to.
    const auto firstAtLp1 = std::find_if(transfers.begin(), transfers.end(),
                                         [](const auto& t) { return t.path == kLp1; });
    EXPECT_TRUE(std::none_of(firstAtLp1, transfers.end(),
                             [](const auto& t) { return t.path == "/dev/usb/lp3"; }));
}

TEST_F(ScanPassTest, NoPrinterGivesNoRowAndAnEnabledClose) {
    platform.AddDevice({"USB\\VID_04B8&PID_0E28&REV_0100"}, {"/dev/usb/lp9"});  // another model
    Open();
    EXPECT_EQ(RowCount(), 0);
    EXPECT_TRUE(CloseEnabled());
    EXPECT_TRUE(platform.Transfers().empty());
}

// A Ready row takes whatever its printer now answers.
struct ReadyRefreshCase {
    const char* name;
    std::function<void(SimulatedPrinter&)> change;
    int code;
    RowLook look;
};

// GoogleTest finds PrintTo through the namespace of its argument; without it the struct would be
// printed as raw bytes in failure messages.
void PrintTo(const ReadyRefreshCase& c, std::ostream* os) { *os << c.name; }

class ReadyRowRefreshTest : public DialogTest,
                            public ::testing::WithParamInterface<ReadyRefreshCase> {};

TEST_P(ReadyRowRefreshTest, StatusFollowsTheReply) {
    auto printer = AddPrinter(kLp0, "SN0001", false);
    Open();
    GetParam().change(*printer);
    ClickRefresh();
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(Record(0).GetStatusCode(), GetParam().code);
    EXPECT_EQ(Row(0), GetParam().look);
}

// The unknown code 999 gives icon 4 and Close here because the row's text goes from Ready to
// empty; a row just made, whose text is empty already, keeps its defaults instead.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadyRowRefreshTest,
    ::testing::Values(
        ReadyRefreshCase{"StillReady", [](SimulatedPrinter&) {}, 102, ReadyLook("SN0001", false)},
        ReadyRefreshCase{"ReadyWhilePrinting", [](SimulatedPrinter& p) { p.SetStatus("01600"); },
                         102, ReadyLook("SN0001", false)},
        ReadyRefreshCase{"Busy", [](SimulatedPrinter& p) { p.SetStatus("00001"); }, 109,
                         CloseLook("SN0001", QStringLiteral("Printer is busy."), 0)},
        ReadyRefreshCase{"NotReady", [](SimulatedPrinter& p) { p.SetStatus("02000"); }, 107,
                         CloseLook("SN0001", QStringLiteral("Printer is not ready..."), 4)},
        // Only the first of the pass's two status queries reads for the row.
        ReadyRefreshCase{"QueryFails",
                         [](SimulatedPrinter& p) {
                             // The fault is spent on the row's own query. The pass's second STATUS
                             // succeeds, yet the row stays at 999, as that answer is not written
                             // to it.
                             p.InjectFault("STATUS", "", Fault::Fail(Transfer::kBodyRead, 1));
                         },
                         999, CloseLook("SN0001", QString(), 4)},
        ReadyRefreshCase{
            "NeverAnswers",
            [](SimulatedPrinter& p) { p.InjectFault("STATUS", "", Fault::NoAnswer()); }, 999,
            CloseLook("SN0001", QString(), 4)},
        // Matched like any other answer; it only keeps a printer from a new row.
        ReadyRefreshCase{"FirmwareUpdating", [](SimulatedPrinter& p) { p.SetStatus("FU00001"); },
                         999, CloseLook("SN0001", QString(), 4)}),
    CaseName<ReadyRefreshCase>);

// What a pass leaves of a row, with its printer still there and gone.
struct RowStateCase {
    const char* name;
    // Brings row 0 (a Ready row at lp0 of `printer`) into the state.
    std::function<void(DialogTest&, SimulatedPrinter&)> prepare;
    int attachedCode;
    int unpluggedCode;
};

void PrintTo(const RowStateCase& c, std::ostream* os) { *os << c.name; }

class RowStateTest : public DialogTest, public ::testing::WithParamInterface<RowStateCase> {};

TEST_P(RowStateTest, PassKeepsOrMarksTheRow) {
    auto printer = AddPrinter(kLp0, "SN0001", true);
    Open();
    GetParam().prepare(*this, *printer);
    const int before = Record(0).GetStatusCode();

    // Whatever the printer says now, only a Ready row listens.
    printer->SetStatus("00000");
    // With the faults gone and the status good, a code that stays is held by the row itself and
    // not by the printer's answers.
    printer->ClearFaults();
    ClickRefresh();
    ASSERT_EQ(RowCount(), 1) << "a pass neither adds nor drops a row for a known path";
    EXPECT_EQ(Record(0).GetStatusCode(), GetParam().attachedCode) << "was " << before;
    // Holds for the Disconnected case as well: the replugged printer sets the flag back to 1 while
    // the code stays 103.
    EXPECT_EQ(Record(0).GetAttached(), 1);

    platform.Unplug(kLp0);
    ClickRefresh();
    ASSERT_EQ(RowCount(), 1);
    // Idle rows go to 103; the two that tried to switch keep 110 or 106, so the outcome of the
    // switch stays on screen.
    EXPECT_EQ(Record(0).GetStatusCode(), GetParam().unpluggedCode);
    EXPECT_EQ(Record(0).GetAttached(), 0);
    EXPECT_EQ(Row(0).caption, QStringLiteral("Close"));
    EXPECT_EQ(Row(0).mode, QStringLiteral(" close"));
    // Both sides are conditions: writes were tried exactly when the record is marked as updating.
    // SwitchFailed counts too, because the attempt is what is counted, and its mark stays at 1
    // after the failure.
    EXPECT_EQ(SettingWritesTried(platform) > 0, Record(0).GetUpdating() == 1)
        << "only the switch cases wrote";
}

INSTANTIATE_TEST_SUITE_P(
    States, RowStateTest,
    ::testing::Values(RowStateCase{"Ready", [](DialogTest&, SimulatedPrinter&) {}, 102, 103},
                      RowStateCase{"Busy",
                                   [](DialogTest& fx, SimulatedPrinter& p) {
                                       p.SetStatus("00001");
                                       fx.ClickRefresh();
                                   },
                                   109, 103},
                      // A printer back at its old path keeps the row's Disconnected.
                      RowStateCase{"Disconnected",
                                   [](DialogTest& fx, SimulatedPrinter&) {
                                       // The pass between unplugging and replugging is what marks
                                       // the row; without it the absence would go unnoticed.
                                       fx.platform.Unplug(kLp0);
                                       fx.ClickRefresh();
                                       fx.platform.Replug(kLp0);
                                   },
                                   103, 103},
                      RowStateCase{"SwitchFailed",
                                   [](DialogTest& fx, SimulatedPrinter& p) {
                                       p.InjectFault("MNT_WT", "",
                                                     Fault::Fail(Transfer::kFrameWrite));
                                       fx.ClickRowButton(0);
                                   },
                                   110, 110},
                      RowStateCase{"Switched",
                                   [](DialogTest& fx, SimulatedPrinter&) { fx.ClickRowButton(0); },
                                   106, 106}),
    CaseName<RowStateCase>);

TEST_F(ScanPassTest, OnlyReadyRowsAreAskedTheirStatusBeforeNewPrinters) {
    auto ready = AddPrinter(kLp0, "SN-R", true);
    auto busy = AddPrinter(kLp1, "SN-B", true);
    busy->SetStatus("00001");
    Open();
    ASSERT_EQ(RowCount(), 2);
    ready->ClearLog();
    busy->ClearLog();

    busy->SetStatus("00000");
    ClickRefresh();
    EXPECT_EQ(Commands(*ready), (std::vector<std::string>{"STATUS", "STATUS"}));
    // This printer is asked once, by the search for new printers; a Busy row sends no query of its
    // own. That one answer says ready, yet the row keeps 109.
    EXPECT_EQ(Commands(*busy), std::vector<std::string>{"STATUS"});
    // Busy sticks, even though the printer is ready again.
    EXPECT_EQ(Row(1), CloseLook("SN-B", QStringLiteral("Printer is busy."), 0));
}

TEST_F(ScanPassTest, PrinterUpdatingItsFirmwareNeverGetsARow) {
    auto updating = AddPrinter(kLp0, "SN-U", true);
    updating->SetStatus("FU00001");
    auto other = AddPrinter(kLp1, "SN-O", true);
    Open();
    ClickRefresh();

    // Two passes, one STATUS each: the updating answer ends the talk before the identity queries.
    // The search still goes on to lp1, where SN-O gets its row.
    EXPECT_EQ(Commands(*updating), (std::vector<std::string>{"STATUS", "STATUS"}));
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(Row(0), ReadyLook("SN-O", true));
}

// A query a new row cannot do without: its failure leaves the printer
// without a row until a later pass gets an answer.
struct RequiredQueryCase {
    const char* name;
    // Command and argument, joined by a blank, have to equal a line of expected::NewRowCommands(),
    // or the test stops at its assertion.
    const char* command;
    const char* argument;
    Fault fault;
};

void PrintTo(const RequiredQueryCase& c, std::ostream* os) { *os << c.name; }

class RequiredQueryTest : public DialogTest,
                          public ::testing::WithParamInterface<RequiredQueryCase> {};

TEST_P(RequiredQueryTest, FailureMeansNoRowUntilALaterPass) {
    const RequiredQueryCase& c = GetParam();
    auto printer = AddPrinter(kLp0, "SN0001", true);
    // The case is const, so a copy gets the limit of one use. The fault then hits the first pass
    // and is spent by the time Refresh is clicked.
    Fault once = c.fault;
    once.times = 1;
    printer->InjectFault(c.command, c.argument, once);
    Open();

    EXPECT_EQ(RowCount(), 0);
    // Nothing after the failed query; a refused frame never reached the printer.
    const std::vector<std::string> all = Concat({"STATUS"}, expected::NewRowCommands());
    const auto failed =
        std::find(all.begin(), all.end(), std::string(c.command) + " " + c.argument);
    ASSERT_NE(failed, all.end());
    // A command whose frame was refused is missing from the printer's log, so the expected list
    // ends before it. When the header or body read fails, or no answer comes, the printer did
    // receive the command, and the list ends with it.
    const bool frameRefused =
        c.fault.kind == SimulatedPrinter::FaultKind::kFail && c.fault.at == Transfer::kFrameWrite;
    EXPECT_EQ(Commands(*printer),
              std::vector<std::string>(all.begin(), frameRefused ? failed : failed + 1));
    EXPECT_EQ(SettingWritesTried(platform), 0);

    ClickRefresh();
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(Row(0), ReadyLook("SN0001", true));
}

// An array and not a list inside the macro call, since preprocessor conditionals within macro
// arguments are undefined behaviour. The new row's STATUS and USB_ISERI_SET have no case here, as
// a row is made even when they fail.
const RequiredQueryCase kRequiredQueries[] = {
    {"SerialFrameFails", "INFO", "SERIAL_NUMBER", Fault::Fail(Transfer::kFrameWrite)},
    {"SerialHeaderFails", "INFO", "SERIAL_NUMBER", Fault::Fail(Transfer::kHeaderRead)},
    {"SerialBodyFails", "INFO", "SERIAL_NUMBER", Fault::Fail(Transfer::kBodyRead)},
    {"SerialNeverAnswered", "INFO", "SERIAL_NUMBER", Fault::NoAnswer()},
    {"FirmwareFails", "INFO", "FVER", Fault::Fail(Transfer::kHeaderRead)},
#if ISERIAL_MODEL_QM_VT840
    {"ModeSettingFails", "MNT_RD", "QVR_MODE_SETTING", Fault::Fail(Transfer::kBodyRead)},
#endif
};

INSTANTIATE_TEST_SUITE_P(Queries, RequiredQueryTest, ::testing::ValuesIn(kRequiredQueries),
                         CaseName<RequiredQueryCase>);

TEST_F(ScanPassTest, FailedStatusOrSettingQueryAtCreationStillMakesTheRow) {
    auto noStatus = AddPrinter(kLp0, "SN-S", false);
    // The first status query of the pass is the one every printer gets;
    // the one that reads for the new row follows the identity queries.
    noStatus->SetCommandObserver([p = noStatus.get()](const CommandRecord& r) {
        // FVER comes after the pass's first STATUS, so arming the single fault here lets that one
        // through and fails the next.
        if (CommandLine(r) == "INFO FVER") {
            p->InjectFault("STATUS", "", Fault::Fail(Transfer::kHeaderRead, 1));
        }
    });
    auto noSetting = AddPrinter(kLp1, "SN-I", true);
    noSetting->InjectFault("MNT_RD", "USB_ISERI_SET", Fault::Fail(Transfer::kBodyRead, 1));
    Open();

    ASSERT_EQ(RowCount(), 2);
    EXPECT_EQ(Record(0).GetStatusCode(), 999);
    // A new row's Status cell is already empty, so 999 sets neither icon nor
    // button: the row keeps the list's defaults.
    EXPECT_EQ(Row(0), (RowLook{ReadyLook("SN-S", false).printer, QString(), QString(), 0, QString(),
                               true}));
    EXPECT_EQ(Record(1).GetISerialEnabled(), 0) << "an unread setting counts as off";
    EXPECT_EQ(Row(1), ReadyLook("SN-I", false));
}

TEST_F(ScanPassTest, OnlyExactlyZeroOneReadsAsEnabled) {
    // The reply is compared as a whole: "01 " with a trailing blank and a bare "1" count as off,
    // and so does a reply that holds nothing but the CR.
    const std::vector<std::pair<std::string, bool>> cases{
        {"01", true}, {"00", false}, {"1", false}, {"01 ", false}, {"10", false}, {"", false}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto printer =
            AddPrinter("/dev/usb/lp" + std::to_string(i), "SN" + std::to_string(i), false);
        printer->InjectFault("MNT_RD", "USB_ISERI_SET",
                             Fault::RawReply(FramedReply(cases[i].first)));
    }
    Open();
    ASSERT_EQ(RowCount(), static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("reply \"" + cases[i].first + "\"");
        EXPECT_EQ(Row(static_cast<int>(i)), ReadyLook("SN" + std::to_string(i), cases[i].second));
    }
}

TEST_F(ScanPassTest, DisconnectedRowClosedByTheOperatorIsMadeAfreshNextPass) {
    auto printer = AddPrinter(kLp0, "SN0001", true);
    Open();
    platform.Unplug(kLp0);
    ClickRefresh();
    EXPECT_EQ(Row(0), CloseLook("SN0001", QStringLiteral("Disconnected"), 2));

    platform.Replug(kLp0);
    // Changed while the old row is still shown, so the disabled look at the end proves that the
    // row was read anew and not revived.
    printer->SetUsbISerial(false);
    ClickRefresh();
    EXPECT_EQ(Row(0), CloseLook("SN0001", QStringLiteral("Disconnected"), 2));

    ClickRowButton(0);
    EXPECT_EQ(RowCount(), 0);
    ClickRefresh();
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(Row(0), ReadyLook("SN0001", false));
}

TEST_F(ScanPassTest, PrinterAtANewPathGetsANewRowBesideItsOldOne) {
    auto printer = AddPrinter(kLp0, "SN0001", true);
    Open();
    // The path is the key, not the serial: the old row finds nothing at lp0 and turns
    // Disconnected, while lp1 has no row yet and gets one with the same serial.
    MovePrinter(printer, kLp0, kLp1);
    ClickRefresh();

    ASSERT_EQ(RowCount(), 2);
    EXPECT_EQ(Row(0), CloseLook("SN0001", QStringLiteral("Disconnected"), 2));
    EXPECT_EQ(Row(1), ReadyLook("SN0001", true));
    EXPECT_EQ(Record(1).GetDevicePath(), QString::fromLatin1(kLp1));
}

TEST_F(ScanPassTest, FailedDiscoveryMarksEveryIdleRowDisconnected) {
    AddPrinter(kLp0, "SN-A", true);
    AddPrinter(kLp1, "SN-B", true);
    Open();
    ASSERT_EQ(RowCount(), 2);
    // A failed device list counts like an empty one: no path is found, so both rows are treated as
    // unplugged.
    platform.SetListFails(true);
    ClickRefresh();
    ASSERT_EQ(RowCount(), 2);
    EXPECT_EQ(Row(0), CloseLook("SN-A", QStringLiteral("Disconnected"), 2));
    EXPECT_EQ(Row(1), CloseLook("SN-B", QStringLiteral("Disconnected"), 2));
    EXPECT_TRUE(CloseEnabled());
}

#if ISERIAL_MODEL_QM_VT840

// The mode reply decides whether the model code is asked for at all.
TEST_F(ScanPassTest, ModelCodeIsAskedOnlyOfModelCodePrinters) {
    // The mode reply must begin with QVRMD1 in upper or lower case; what follows is ignored, as in
    // "qvRmd1xyz", but a leading blank or a missing 1 is not accepted.
    struct Case {
        const char* modeReply;
        bool modelCodePrinter;
    };
    // Six: as many printers as one pass takes.
    const std::vector<Case> cases{{"QVRMD1", true}, {"qvRmd1xyz", true}, {"QVRMD0", false},
                                  {"QVRMD", false}, {"", false},         {" QVRMD1", false}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto printer = AddPrinter("/dev/usb/lp" + std::to_string(i), "SN", true);
        printer->SetModeSetting(cases[i].modeReply);
        // Each printer could answer with code A, so an empty code in a record shows that the mode
        // reply kept it out.
        printer->SetModelCodeReply("0000A");
    }
    Open();
    ASSERT_EQ(RowCount(), static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string("mode reply \"") + cases[i].modeReply + "\"");
        const int row = static_cast<int>(i);
        EXPECT_EQ(Record(row).GetQvrMode(), cases[i].modelCodePrinter ? 1 : 0);
        EXPECT_EQ(Record(row).GetQvrPrinterCode(),
                  cases[i].modelCodePrinter ? QStringLiteral("A") : QString());
    }
}

TEST_F(ScanPassTest, ModelCodeIsTheFifthCharacterOfItsReply) {
    // The character is taken as it is, without change of case: "0000ab" gives "a". Four characters
    // have no fifth, which leaves the code empty.
    const std::vector<std::pair<std::optional<std::string>, QString>> cases{
        {"0000A", QStringLiteral("A")},
        {"0000ab", QStringLiteral("a")},
        {"0000", QString()},
        {std::nullopt, QString()},  // never answered: the row is made all the same
    };
    std::vector<std::shared_ptr<SimulatedPrinter>> printers;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto printer = AddPrinter("/dev/usb/lp" + std::to_string(i), "SN", true);
        printer->SetModeSetting("QVRMD1");
        printer->SetModelCodeReply(cases[i].first);
        printers.push_back(printer);
    }
    Open();
    ASSERT_EQ(RowCount(), static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Record(static_cast<int>(i)).GetQvrPrinterCode(), cases[i].second);
        EXPECT_EQ(Commands(*printers[i]), Concat({"STATUS"}, expected::NewRowCommands(true)));
        EXPECT_EQ(Row(static_cast<int>(i)), ReadyLook("SN", true));
    }
}

TEST_F(ScanPassTest, FirmwareVersionIsNotCheckedByThisModel) {
    auto printer = AddPrinter(kLp0, "SN0001", true);
    // Without a blank "0100" has the firmware number 0, far below 200; the row is Ready all the
    // same.
    printer->SetFirmwareVersion("0100");
    Open();
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(Row(0), ReadyLook("SN0001", true));
}

#else

// Below 2.00 the row asks for an update and the printer is asked nothing more.
TEST_F(ScanPassTest, FirmwareBelowTheMinimumGetsTheUpdateRow) {
    struct Case {
        const char* firmware;
        bool supported;
    };
    // Compared as numbers: 199 is too low, 200 passes, "0200" has no blank and gives 0, "FW 2.0"
    // gives 20, and "V 10.00" gives 1000, whatever the text before the blank.
    const std::vector<Case> cases{{"FW 01.99", false},
                                  {"FW 02.00", true},
                                  {"0200", false},
                                  {"FW 2.0", false},
                                  {"V 10.00", true}};
    std::vector<std::shared_ptr<SimulatedPrinter>> printers;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto printer = AddPrinter("/dev/usb/lp" + std::to_string(i), "SN", true);
        printer->SetFirmwareVersion(cases[i].firmware);
        printers.push_back(printer);
    }
    Open();
    ASSERT_EQ(RowCount(), static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].firmware);
        const int row = static_cast<int>(i);
        if (cases[i].supported) {
            EXPECT_EQ(Row(row), ReadyLook("SN", true));
            EXPECT_EQ(Commands(*printers[i]), Concat({"STATUS"}, expected::NewRowCommands()));
        } else {
            EXPECT_EQ(Record(row).GetStatusCode(), 112);
            EXPECT_EQ(Row(row), CloseLook("SN", QString::fromLatin1(expected::kText112), 4));
            // The talk stops after FVER: the row's own STATUS and the setting query are missing,
            // so 112 comes from the version alone.
            EXPECT_EQ(Commands(*printers[i]),
                      (std::vector<std::string>{"STATUS", "INFO SERIAL_NUMBER", "INFO FVER"}));
        }
    }
}

#endif

}  // namespace
