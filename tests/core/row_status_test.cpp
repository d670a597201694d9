/*
 * Pins the rules that turn a printer's raw replies into row state, and row state into what the
 * operator sees, without running a scan or a simulated printer. The plain tests feed literal
 * strings to the parsers for status, firmware version and model code. The parameterized ones start
 * from a row status or a model profile and check text, icon, button and switch rule, taking
 * model-specific wording from expectedFor. The tables give statuses as bare numbers, so
 * renumbering the enum fails here too.
 */
#include "row_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_profile.h"
#include "printer_row.h"
#include "session_fixture.h"

namespace iserial::testing {
namespace {

TEST(StatusFromReply, WholeTableAndNearMisses) {
    // The number is the RowStatus value: 102 ready, 107 not ready, 109 busy, 999 no status. The
    // whole reply has to match, so a blank at either end, a missing or extra digit, or a letter O
    // for a zero gives 999. Ranges would not do either: 00900 is ready, while 02900 is unknown.
    const std::vector<std::pair<const char*, int>> cases{{"00000", 102},
                                                         {"00001", 109},
                                                         {"00500", 109},
                                                         {"00510", 109},
                                                         {"01000", 102},
                                                         {"01010", 102},
                                                         {"01100", 102},
                                                         {"01200", 102},
                                                         {"01300", 102},
                                                         {"01400", 102},
                                                         {"01500", 102},
                                                         {"01600", 102},
                                                         {"02000", 107},
                                                         {"02100", 107},
                                                         {"02200", 107},
                                                         {"02300", 107},
                                                         {"02400", 107},
                                                         {"02500", 107},
                                                         {"02600", 107},
                                                         {"02610", 107},
                                                         {"02700", 107},
                                                         {"02800", 107},
                                                         {"03000", 107},
                                                         {"00900", 102},
                                                         // Near misses: none of them is a status.
                                                         {"02900", 999},
                                                         {"FU00001", 999},
                                                         {"", 999},
                                                         {"0000", 999},
                                                         {"00000 ", 999},
                                                         {" 00000", 999},
                                                         {"000000", 999},
                                                         {"0000O", 999},
                                                         {"01700", 999},
                                                         {"00002", 999},
                                                         {"0300", 999},
                                                         {"030000", 999}};
    for (const auto& [reply, code] : cases) {
        // The quotes in the message make a leading or trailing blank visible when a case fails.
        EXPECT_EQ(static_cast<int>(statusFromReply(reply)), code) << "reply \"" << reply << "\"";
    }
}

// The number comes from six characters starting at the first blank, the blank included, with the
// dots dropped. "FW 01.21" gives " 01.21", then " 0121", so 121.
TEST(FirmwareVersionNumber, SixCharactersFromTheFirstBlankWithoutDots) {
    const std::vector<std::pair<const char*, int>> cases{
        {"FW 02.00", 200},    {"FW 01.21", 121},     {"FW 2.0", 20},
        {"FW 1.2.3.4", 123},  {"0200", 0},           {"", 0},
        {"FW ", 0},           {"FW x2.00", 0},       {"A B 01.00", 0},
        {"FW  1.00", 100},    {"FW -1.50", -150},    {"FW +2.00", 200},
        {"FW 02.00abc", 200}, {"FW 99999999", 99999}};
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(firmwareVersionNumber(text), number) << "firmware \"" << text << "\"";
    }
}

TEST(ModelCode, ModeReplyAndCodeRules) {
    // The expected text is matched at the start of the reply without regard to case. Anything may
    // follow it, but a leading blank or a missing last digit fails.
    for (const auto& [reply, modelCode] :
         std::vector<std::pair<const char*, bool>>{{"QVRMD1", true},
                                                   {"qvRmd1xyz", true},
                                                   {"QVRMD0", false},
                                                   {"QVRMD", false},
                                                   {"", false},
                                                   {" QVRMD1", false}}) {
        EXPECT_EQ(isModelCodeModeReply(reply, profiles::qmVt840()), modelCode)
            << "mode reply \"" << reply << "\"";
    }
    // The code is the reply's fifth character alone, so "0000ab" gives "a". A reply of four
    // characters or fewer gives an empty code instead of failing.
    for (const auto& [reply, code] : std::vector<std::pair<const char*, const char*>>{
             {"0000A", "A"}, {"0000ab", "a"}, {"0000", ""}, {"", ""}}) {
        EXPECT_EQ(modelCodeOf(reply), code) << "model-code reply \"" << reply << "\"";
    }
    // A code passes only as one whole character, which is why "0A" fails although both "0" and "A"
    // pass. The empty code that a short reply leaves is refused.
    for (const auto& [code, allowed] : std::vector<std::pair<const char*, bool>>{{"0", true},
                                                                                 {"A", true},
                                                                                 {"a", true},
                                                                                 {"B", false},
                                                                                 {"", false},
                                                                                 {"0A", false},
                                                                                 {"00", false}}) {
        EXPECT_EQ(modelCodeAllowsSwitch(code, profiles::qmVt840()), allowed)
            << "code \"" << code << "\"";
    }
}

// Every status's text, icon and button, as each model words it.
class StatusLookTest : public ::testing::TestWithParam<const ModelProfile*> {};

// Ready is left out of this table because its text depends on the row's setting;
// ReadyRowShowsItsSetting covers it.
TEST_P(StatusLookTest, EveryStatusHasItsTextIconAndButton) {
    struct Case {
        int code;
        std::string text;
        StatusIcon icon;
        RowAction action;
    };
    const std::vector<Case> cases{
        {103, "Disconnected", StatusIcon::kFailed, RowAction::kClose},
        {104, "Please wait...", StatusIcon::kInProgress, RowAction::kWait},
        {105, "Now updating", StatusIcon::kInProgress, RowAction::kWait},
        {106, kPowerCycle, StatusIcon::kDone, RowAction::kClose},
        {107, "Printer is not ready...", StatusIcon::kWarning, RowAction::kClose},
        {108, "Connection timeout.", StatusIcon::kFailed, RowAction::kClose},
        {109, "Printer is busy.", StatusIcon::kProhibited, RowAction::kClose},
        {110, "Setting failed.", StatusIcon::kFailed, RowAction::kClose},
        {111, "Cannot update from this firmware.", StatusIcon::kProhibited, RowAction::kClose},
        {112, expectedFor(*GetParam()).firmwareText, StatusIcon::kWarning, RowAction::kClose},
        {113, "Connection failed.", StatusIcon::kFailed, RowAction::kClose},
        {114, "No updating firmware is necessary.\nThis printer has been already updated.",
         StatusIcon::kDone, RowAction::kClose},
        {999, "", StatusIcon::kWarning, RowAction::kClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        PrinterRow row;
        row.status = static_cast<RowStatus>(c.code);
        // With the setting on, a status whose text wrongly followed the setting would show kEnable
        // and fail.
        row.usbSerialEnabled = true;
        EXPECT_EQ(statusText(row, *GetParam()), c.text);
        EXPECT_EQ(lookOf(row.status).icon, c.icon);
        EXPECT_EQ(row.action(), c.action);
    }
    EXPECT_EQ(buttonCaption(RowAction::kSwitch), "Switch");
    // Waiting keeps the Switch caption, so the caption alone does not tell a waiting row from a
    // ready one; the row's action does.
    EXPECT_EQ(buttonCaption(RowAction::kWait), "Switch");
    EXPECT_EQ(buttonCaption(RowAction::kClose), "Close");
}

TEST_P(StatusLookTest, ReadyRowShowsItsSetting) {
    PrinterRow row;
    row.status = RowStatus::kReady;
    // Only the text may change with the setting; icon and action stay the same for both values.
    for (const bool on : {true, false}) {
        row.usbSerialEnabled = on;
        EXPECT_EQ(statusText(row, *GetParam()), on ? kEnable : kDisable);
        EXPECT_EQ(lookOf(row.status).icon, StatusIcon::kInformation);
        EXPECT_EQ(row.action(), RowAction::kSwitch);
    }
}

TEST_P(StatusLookTest, ProfileCarriesTheModelsNameCaptionAndRule) {
    const ExpectedModel& expected = expectedFor(*GetParam());
    EXPECT_EQ(GetParam()->name, expected.name);
    EXPECT_EQ(GetParam()->caption, expected.caption);
    // Profiles are told apart by address, so the parameter has to point at the profile object
    // itself; a copy would land in the other branch.
    if (GetParam() == &profiles::vtKb7()) {
        EXPECT_EQ(GetParam()->switchRule, SwitchRule::kMinimumFirmware);
        // Same scale as firmwareVersionNumber: "FW 02.00" gives 200 and just meets the minimum,
        // while "FW 01.99" gives 199 and falls short.
        EXPECT_EQ(GetParam()->minimumFirmwareVersion, 200);
    } else {
        EXPECT_EQ(GetParam()->switchRule, SwitchRule::kModelCode);
    }
}

// Runs each TEST_P above once per profile. The names profileName returns become part of the test
// names, so they must be unique and hold only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Models, StatusLookTest, ::testing::ValuesIn(kBothProfiles), profileName);

}  // namespace
}  // namespace iserial::testing
