/*
 * Presses the buttons in the rows of the printer dialog and compares what the row then shows with
 * what a simulated printer received. Printers are attached before Open(), because the rows are
 * built from what they answer at that moment; faults and unplugging after it create a gap between
 * row and reality that the switch has to notice. The parameterised suite runs one press with a
 * second printer beside it, and the single tests after it cover passing states, refresh, closing
 * and the rules that depend on ISERIAL_MODEL_QM_VT840. The printer's log shows what arrived, while
 * SettingWritesTried also counts a write that was refused on its way.
 */
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "list_button.h"
#include "list_item_ctrl.h"

namespace {

using Transfer = SimulatedPrinter::Transfer;
using Fault = SimulatedPrinter::Fault;

constexpr char kLp0[] = "/dev/usb/lp0";
constexpr char kLp1[] = "/dev/usb/lp1";

// The digits of the last setting block `printer` took; nullopt when it took
// none whole.
std::optional<std::string> WrittenSetting(const SimulatedPrinter& printer) {
    // The search runs from the newest command backwards and the first MNT_WT it meets decides
    // alone, so a broken last write gives nullopt even if an earlier one was whole.
    const std::vector<CommandRecord> log = printer.Log();
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->command != "MNT_WT") continue;
        // The size check also keeps the index 2 and the range from 3 below inside the data.
        if (it->dataMissing || it->data.size() != 32) return std::nullopt;
        EXPECT_EQ(it->argument, "USB_ISERI_SET");
        // A whole block is two digits, a carriage return and 29 zero bytes: 2 + 1 + 29 = 32. These
        // expectations do not stop the function, so a malformed block marks the test failed and
        // the digits still come back.
        EXPECT_EQ(it->data[2], 0x0D);
        EXPECT_TRUE(std::all_of(it->data.begin() + 3, it->data.end(),
                                [](unsigned char c) { return c == 0; }));
        return std::string(it->data.begin(), it->data.begin() + 2);
    }
    return std::nullopt;
}

// Row 0 is printer A at lp0 and row 1 printer B at lp1, both Ready; the case
// changes the world, then Switch is pressed in row 0.
struct OutcomeCase {
    // The cases fill this struct by position, so a field added or moved here has to be added or
    // moved in each of them.
    const char* name;
    // The setting printer A has when the row is made. A switch writes the opposite: true leads to
    // "00" and false to "01".
    bool iSerialOn;
    // Runs after Open() and after the logs are cleared, so the row still holds what it read before
    // the change.
    std::function<void(DialogTest&, SimulatedPrinter& a)> before;
    int code;
    RowLook look;
    // What printer A took during the switch.
    std::vector<std::string> commands;
    // Digits of a whole block, or nullopt when none arrived; nullopt also means that the printer
    // must have no pending setting.
    std::optional<std::string> written;
    // Row 1 is never pressed, yet its code can change: it stays 102 while printer B is attached
    // and becomes 103 when both printers are gone.
    int otherRowCode;
    bool closeEnabled;
};

// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class SwitchOutcomeTest : public DialogTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SwitchOutcomeTest, RowShowsTheOutcomeAndOnlyARightWriteHappens) {
    const OutcomeCase& c = GetParam();
    auto a = AddPrinter(kLp0, "SN-A", c.iSerialOn);
    auto b = AddPrinter(kLp1, "SN-B", true);
    Open();
    ASSERT_EQ(RowCount(), 2);
    // Opening the dialog has already queried both printers. Without clearing, those queries would
    // be counted among the commands of the switch.
    a->ClearLog();
    b->ClearLog();
    c.before(*this, *a);

    ClickRowButton(0);

    ASSERT_EQ(RowCount(), 2);
    EXPECT_EQ(Record(0).GetStatusCode(), c.code);
    EXPECT_EQ(Row(0), c.look);
    // The comparison covers order and number as well as content, so a repeated query or a write
    // ahead of the identity check fails here.
    EXPECT_EQ(Commands(*a), c.commands);
    EXPECT_EQ(WrittenSetting(*a), c.written);
    // The printer's own view must agree with the block: "01" gives true, "00" gives false and no
    // block gives no pending value. This catches a block that looks right in the log but was not
    // taken as a setting.
    EXPECT_EQ(a->PendingUsbISerial(),
              c.written ? std::optional<bool>(*c.written == "01") : std::nullopt);
    EXPECT_TRUE(b->Log().empty()) << "the other printer is not spoken to";
    // An empty log is not enough, since a frame refused at the write does not show up there; the
    // count of tries does include it.
    EXPECT_EQ(SettingWritesTried(platform, kLp1), 0);
    EXPECT_EQ(Record(1).GetStatusCode(), c.otherRowCode);
    EXPECT_EQ(CloseEnabled(), c.closeEnabled);
    // The row keeps the setting it read; the printer applies the new one later.
    EXPECT_EQ(Record(0).GetISerialEnabled(), c.iSerialOn ? 1 : 0);
}

const QString kConnectionFailed = QStringLiteral("Connection failed.");
const QString kSettingFailed = QStringLiteral("Setting failed.");
const QString kDisconnected = QStringLiteral("Disconnected");
const QString kPowerCycle = QString::fromLatin1(expected::kPowerCycle);
// The complete order of a switch: identity first, then status, then the write. Cases that stop
// early list only the front part of it.
const std::vector<std::string> kWriteCommands{"INFO SERIAL_NUMBER", "STATUS",
                                              "MNT_WT USB_ISERI_SET"};

// The number of commands tells how far each case got. With 103 nothing is sent, with 113 only the
// serial number is asked, with 110 the status query or the write fails, and 106 needs all three
// steps. Close is disabled after 110, and after 103 only when no printer is left.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SwitchOutcomeTest,
    ::testing::Values(
        OutcomeCase{"EnableRowWritesOff", true, [](DialogTest&, SimulatedPrinter&) {}, 106,
                    CloseLook("SN-A", kPowerCycle, 1), kWriteCommands, "00", 102, true},
        OutcomeCase{"DisableRowWritesOn", false, [](DialogTest&, SimulatedPrinter&) {}, 106,
                    CloseLook("SN-A", kPowerCycle, 1), kWriteCommands, "01", 102, true},
        // The reachability check does not care what the printer says.
        OutcomeCase{"BusyPrinterIsWrittenAllTheSame", true,
                    [](DialogTest&, SimulatedPrinter& a) { a.SetStatus("00001"); }, 106,
                    CloseLook("SN-A", kPowerCycle, 1), kWriteCommands, "00", 102, true},
        OutcomeCase{"OtherSerialAtThePath",
                    true,
                    [](DialogTest&, SimulatedPrinter& a) { a.SetSerialNumber("SN-C"); },
                    113,
                    CloseLook("SN-A", kConnectionFailed, 2),
                    {"INFO SERIAL_NUMBER"},
                    std::nullopt,
                    102,
                    true},
        OutcomeCase{"SerialIsCaseSensitive",
                    true,
                    [](DialogTest&, SimulatedPrinter& a) { a.SetSerialNumber("sn-a"); },
                    113,
                    CloseLook("SN-A", kConnectionFailed, 2),
                    {"INFO SERIAL_NUMBER"},
                    std::nullopt,
                    102,
                    true},
        // An unanswered identity is no identity: nothing is written.
        OutcomeCase{"SerialQueryFails",
                    true,
                    [](DialogTest&, SimulatedPrinter& a) {
                        // The query reaches the printer and is logged, but its answer is lost
                        // while being read. The single entry expected below also shows that the
                        // query is not repeated.
                        a.InjectFault("INFO", "SERIAL_NUMBER", Fault::Fail(Transfer::kBodyRead));
                    },
                    113,
                    CloseLook("SN-A", kConnectionFailed, 2),
                    {"INFO SERIAL_NUMBER"},
                    std::nullopt,
                    102,
                    true},
        OutcomeCase{"PathGoneWithAnotherPrinterAttached",
                    true,
                    [](DialogTest& fx, SimulatedPrinter&) { fx.platform.Unplug(kLp0); },
                    103,
                    CloseLook("SN-A", kDisconnected, 2),
                    {},
                    std::nullopt,
                    102,
                    true},
        OutcomeCase{"NoPrinterOfTheModel",
                    true,
                    [](DialogTest& fx, SimulatedPrinter&) {
                        // With B gone too, row 1 turns to 103 without being pressed and Close is
                        // disabled; in the case before, B is still attached and neither happens.
                        fx.platform.Unplug(kLp0);
                        fx.platform.Unplug(kLp1);
                    },
                    103,
                    CloseLook("SN-A", kDisconnected, 2),
                    {},
                    std::nullopt,
                    103,
                    false},
        OutcomeCase{"StatusQueryFails",
                    true,
                    [](DialogTest&, SimulatedPrinter& a) {
                        // A busy answer does not stop the switch, but a lost one does: the write
                        // must not follow a status query that failed.
                        a.InjectFault("STATUS", "", Fault::Fail(Transfer::kHeaderRead));
                    },
                    110,
                    CloseLook("SN-A", kSettingFailed, 2),
                    {"INFO SERIAL_NUMBER", "STATUS"},
                    std::nullopt,
                    102,
                    false},
        OutcomeCase{"StatusNeverAnswered",
                    true,
                    [](DialogTest&, SimulatedPrinter& a) {
                        a.InjectFault("STATUS", "", Fault::NoAnswer());
                    },
                    110,
                    CloseLook("SN-A", kSettingFailed, 2),
                    {"INFO SERIAL_NUMBER", "STATUS"},
                    std::nullopt,
                    102,
                    false},
        OutcomeCase{"WriteFailsAtTheFrame",
                    true,
                    [](DialogTest&, SimulatedPrinter& a) {
                        // The frame never arrives, so the printer logs no MNT_WT and the expected
                        // commands end at STATUS.
                        a.InjectFault("MNT_WT", "", Fault::Fail(Transfer::kFrameWrite));
                    },
                    110,
                    CloseLook("SN-A", kSettingFailed, 2),
                    {"INFO SERIAL_NUMBER", "STATUS"},
                    std::nullopt,
                    102,
                    false},
        OutcomeCase{"WriteFailsAtTheBlock", true,
                    [](DialogTest&, SimulatedPrinter& a) {
                        // Here the frame has arrived and only its block is lost. MNT_WT is
                        // therefore in the log, while WrittenSetting gives nullopt because the
                        // data is not whole.
                        a.InjectFault("MNT_WT", "", Fault::Fail(Transfer::kDataWrite));
                    },
                    110, CloseLook("SN-A", kSettingFailed, 2), kWriteCommands, std::nullopt, 102,
                    false},
        OutcomeCase{"PrinterUnpluggedDuringTheWrite", true,
                    [](DialogTest&,
                       SimulatedPrinter&
                           a) { a.InjectFault("MNT_WT", "", Fault::Unplug(Transfer::kDataWrite)); },
                    110, CloseLook("SN-A", kSettingFailed, 2), kWriteCommands, std::nullopt, 102,
                    false}),
    CaseName<OutcomeCase>);

using SwitchTest = DialogTest;

// The log cannot tell a write that was refused from one that was never tried. Counting at the
// platform can, and a count of one rules out a silent second attempt.
TEST_F(SwitchTest, FrameRefusedAtTheWriteWasStillTriedOnlyOnce) {
    auto a = AddPrinter(kLp0, "SN-A", true);
    Open();
    a->InjectFault("MNT_WT", "", Fault::Fail(Transfer::kFrameWrite));
    ClickRowButton(0);
    EXPECT_EQ(SettingWritesTried(platform, kLp0), 1);
    EXPECT_FALSE(a->PendingUsbISerial().has_value());
}

TEST_F(SwitchTest, RowSaysNowUpdatingBeforeThePrinterIsWritten) {
    auto a = AddPrinter(kLp0, "SN-A", true);
    Open();
    std::optional<RowLook> duringCheck;
    std::optional<bool> closeDuringCheck;
    // The observer looks at the dialog in the middle of the click. STATUS is the last command
    // before the write, so a row that says it is updating by then said so before anything was
    // written.
    a->SetCommandObserver([&](const CommandRecord& r) {
        if (r.command == "STATUS") {
            duringCheck = Row(0);
            closeDuringCheck = CloseEnabled();
        }
    });
    ClickRowButton(0);
    // The observer holds references to local variables of this test, and the printer must not call
    // it once they are gone.
    a->SetCommandObserver(nullptr);

    // Stops here if no STATUS was seen, since the next line dereferences the optional.
    ASSERT_TRUE(duringCheck.has_value());
    EXPECT_EQ(*duringCheck,
              (RowLook{ReadyLook("SN-A", true).printer, QStringLiteral("Now updating"),
                       QStringLiteral(" disable"), 3, QStringLiteral("Switch"), false}));
    // An empty optional is not equal to false, so this also fails when the state was never
    // captured.
    EXPECT_EQ(closeDuringCheck, false);
    EXPECT_EQ(Row(0), CloseLook("SN-A", kPowerCycle, 1));
}

// Pressing one row marks both as disconnected when no printer is left. Nothing is plugged in again
// before the refresh, so it is the refresh itself that enables Close.
TEST_F(SwitchTest, NoPrinterLeavesCloseDisabledUntilRefresh) {
    AddPrinter(kLp0, "SN-A", true);
    AddPrinter(kLp1, "SN-B", true);
    Open();
    platform.Unplug(kLp0);
    platform.Unplug(kLp1);
    ClickRowButton(1);
    EXPECT_EQ(Row(0), CloseLook("SN-A", kDisconnected, 2));
    EXPECT_EQ(Row(1), CloseLook("SN-B", kDisconnected, 2));
    EXPECT_FALSE(CloseEnabled());
    ClickRefresh();
    EXPECT_TRUE(CloseEnabled());
}

TEST_F(SwitchTest, AnotherPrinterAtThePathIsNeverWritten) {
    auto a = AddPrinter(kLp0, "SN-A", true);
    Open();
    auto stranger = std::make_shared<SimulatedPrinter>();
    stranger->SetSerialNumber("SN-X");
    // The path answers again but with another serial number, "SN-X", while the row still expects
    // "SN-A". A check of the path alone would let the write through.
    platform.Attach(kLp0, stranger);

    ClickRowButton(0);
    EXPECT_EQ(Row(0), CloseLook("SN-A", kConnectionFailed, 2));
    EXPECT_EQ(Commands(*stranger), std::vector<std::string>{"INFO SERIAL_NUMBER"});
    EXPECT_EQ(SettingWritesTried(platform), 0);
    EXPECT_TRUE(CloseEnabled());
}

// A printer that answers an empty serial number matches a row made from an
// empty answer; one whose answer is lost matches nothing, not even that row.
TEST_F(SwitchTest, EmptySerialMatchesOnlyWhenItWasReallyAnswered) {
    auto answers = AddPrinter(kLp0, "", true);
    auto silent = AddPrinter(kLp1, "", true);
    Open();
    ASSERT_EQ(RowCount(), 2);
    // Set after Open(), so this row was made from a real empty answer and only the later identity
    // check loses its reply. Treating a lost answer as an empty string would make the two equal
    // and let the write happen.
    silent->InjectFault("INFO", "SERIAL_NUMBER", Fault::Fail(Transfer::kHeaderRead));

    ClickRowButton(0);
    ClickRowButton(1);
    EXPECT_EQ(Row(0), CloseLook("", kPowerCycle, 1));
    EXPECT_EQ(WrittenSetting(*answers), "00");
    EXPECT_EQ(Row(1), CloseLook("", kConnectionFailed, 2));
    EXPECT_EQ(SettingWritesTried(platform, kLp1), 0);
}

TEST_F(SwitchTest, SwitchedPrinterShowsItsNewSettingOnlyInAFreshRow) {
    auto a = AddPrinter(kLp0, "SN-A", true);
    Open();
    ClickRowButton(0);
    EXPECT_EQ(Row(0), CloseLook("SN-A", kPowerCycle, 1));

    // The printer takes the setting at power-up; the row stays as it was.
    a->PowerCycle();
    // The refresh keeps a row that already shows an outcome, even though the printer behind it has
    // restarted with the new setting.
    ClickRefresh();
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(Row(0), CloseLook("SN-A", kPowerCycle, 1));

    // Its button now closes the row: no second write from it.
    ClickRowButton(0);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(SettingWritesTried(platform), 1);

    // With the old row closed, the refresh builds a new one from the printer's present answers, so
    // it now shows the setting as off.
    ClickRefresh();
    ASSERT_EQ(RowCount(), 1);
    EXPECT_EQ(Row(0), ReadyLook("SN-A", false));
    ClickRowButton(0);
    // The log holds both writes by now, "00" and then "01"; WrittenSetting reports the newer one.
    EXPECT_EQ(WrittenSetting(*a), "01");
}

TEST_F(SwitchTest, CloseRemovesOnlyItsRowAndAppliesTheCloseRule) {
    auto a = AddPrinter(kLp0, "SN-A", true);
    auto b = AddPrinter(kLp1, "SN-B", true);
    auto c = AddPrinter("/dev/usb/lp2", "SN-C", false);
    Open();
    // The failed write gives row 1 a button that closes it and disables the dialog's Close, which
    // is the starting point for the second click.
    b->InjectFault("MNT_WT", "", Fault::Fail(Transfer::kDataWrite));
    ClickRowButton(1);
    ASSERT_EQ(Row(1), CloseLook("SN-B", kSettingFailed, 2));
    ASSERT_FALSE(CloseEnabled());
    // Taken after the failed switch and before the row is closed, so any difference later comes
    // from the closing alone.
    const std::size_t transfers = platform.Transfers().size();

    ClickRowButton(1);
    ASSERT_EQ(RowCount(), 2);
    EXPECT_EQ(Row(0), ReadyLook("SN-A", true));
    EXPECT_EQ(Row(1), ReadyLook("SN-C", false));
    // The record has to move up together with the visible row. If only one of them moved, the next
    // click would go to the wrong printer.
    EXPECT_EQ(Record(1).GetDevicePath(), QStringLiteral("/dev/usb/lp2"));
    EXPECT_TRUE(CloseEnabled());
    EXPECT_EQ(platform.Transfers().size(), transfers) << "closing a row speaks to no printer";
    // The former row 2 works from its new place.
    ClickRowButton(1);
    // SN-C started with the setting off, so its switch writes "01". That printer A took nothing
    // shows that the click was not sent to a neighbour.
    EXPECT_EQ(WrittenSetting(*c), "01");
    EXPECT_EQ(WrittenSetting(*a), std::nullopt);
}

TEST_F(SwitchTest, DisabledRowDoesNothing) {
    auto a = AddPrinter(kLp0, "SN-A", true);
    Open();
    a->ClearLog();
    // Puts the row into the updating state by hand, without a switch running.
    dialog->ShowRowStatus(0, 105);
    ASSERT_FALSE(Row(0).buttonEnabled);

    ClickRowButton(0);
    // The handler is also called directly, so the refusal is tested apart from the disabled
    // button.
    EXPECT_EQ(dialog->OnCellButtonClicked(0, 3), 0);
    EXPECT_EQ(Row(0).status, QStringLiteral("Now updating"));
    EXPECT_EQ(RowCount(), 1);
    EXPECT_TRUE(a->Log().empty());
}

#if ISERIAL_MODEL_QM_VT840

// Only model codes 0 and A (either case) may be switched on a model-code
// printer; a refused one is not even looked for.
TEST_F(SwitchTest, ModelCodeDecidesWhetherAModelCodePrinterMaySwitch) {
    struct Case {
        const char* modeReply;
        std::optional<std::string> codeReply;
        bool allowed;
    };
    // The first four characters are equal throughout, so the fifth decides: 0, a and A pass and B
    // does not. "0000" has no fifth character and is refused. With QVRMD0 the code is not
    // consulted, so the same "0000B" passes.
    const std::vector<Case> cases{
        {"QVRMD1", "0000a", true},  {"QVRMD1", "0000A", true}, {"QVRMD1", "00000", true},
        {"QVRMD1", "0000B", false}, {"QVRMD1", "0000", false}, {"QVRMD0", "0000B", true},
    };
    std::vector<std::shared_ptr<SimulatedPrinter>> printers;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto printer =
            AddPrinter("/dev/usb/lp" + std::to_string(i), "SN" + std::to_string(i), true);
        printer->SetModeSetting(cases[i].modeReply);
        printer->SetModelCodeReply(cases[i].codeReply);
        printers.push_back(printer);
    }
    // The replies are set before this call because the row reads them when it is made.
    Open();
    ASSERT_EQ(RowCount(), static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].modeReply) + " " + cases[i].codeReply.value_or("-"));
        const int row = static_cast<int>(i);
        // Counted anew for each row, since the allowed switches before it have added transfers.
        const std::size_t transfers = platform.Transfers().size();
        // Each row is clicked once and none is closed, so the index of the case stays the index of
        // its row.
        ClickRowButton(row);
        if (cases[i].allowed) {
            EXPECT_EQ(Row(row), CloseLook("SN" + std::to_string(i), kPowerCycle, 1));
            EXPECT_EQ(WrittenSetting(*printers[i]), "00");
        } else {
            EXPECT_EQ(Record(row).GetStatusCode(), 111);
            EXPECT_EQ(Row(row), CloseLook("SN" + std::to_string(i),
                                          QStringLiteral("Cannot update from this firmware."), 0));
            EXPECT_EQ(platform.Transfers().size(), transfers) << "nothing sent to any printer";
        }
        EXPECT_TRUE(CloseEnabled());
    }
}

TEST_F(SwitchTest, ModelCodeLostAtCreationRefusesTheSwitch) {
    auto printer = AddPrinter(kLp0, "SN-A", true);
    printer->SetModeSetting("QVRMD1");
    // The row is still created when this answer is lost, but without a code that allows the
    // switch; an unknown code is treated like a refused one.
    printer->InjectFault("INFO", "QVR_PRINTER", Fault::Fail(Transfer::kBodyRead));
    Open();
    ASSERT_EQ(RowCount(), 1);
    ClickRowButton(0);
    EXPECT_EQ(Record(0).GetStatusCode(), 111);
    EXPECT_EQ(SettingWritesTried(platform), 0);
}

#else

TEST_F(SwitchTest, OldFirmwareRowOffersOnlyClose) {
    auto old = AddPrinter(kLp0, "SN-OLD", true);
    old->SetFirmwareVersion("FW 01.99");
    Open();
    ASSERT_EQ(Row(0), CloseLook("SN-OLD", QString::fromLatin1(expected::kText112), 4));
    old->ClearLog();
    // The row offers Close from the start, so the first click already removes it, with no identity
    // check and no write.
    ClickRowButton(0);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_TRUE(old->Log().empty());
    EXPECT_TRUE(CloseEnabled());
}

#endif

}  // namespace
