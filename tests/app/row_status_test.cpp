/*
 * Checks how a status code becomes a visible row. Two static functions turn a printer's status
 * reply and firmware text into numbers; ShowRowStatus and ShowReadyStatus then write text, icon,
 * button and a hidden mode text into the row's cells. That hidden text is the shared state: a row
 * button's click acts on it and UpdateCloseButton reads it, so several tests write it straight
 * into the cell. RefreshRows carries the records into the list, and one test changes records and
 * calls it without a scan.
 */
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "list_button.h"
#include "list_item_ctrl.h"

namespace {

// The reply has to match an entry as a whole, and the codes do not follow number ranges: 00500 is
// busy (109) while 00900 is ready (102), and 02900 is unknown (999) though 02800 and 03000 are
// 107.
TEST(StatusCodeFromReplyTest, WholeTableAndNearMisses) {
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
        EXPECT_EQ(CTavelinDlg::StatusCodeFromReply(QString::fromLatin1(reply)), code)
            << "reply \"" << reply << "\"";
    }
}

TEST(FirmwareVersionNumberTest, SixCharactersFromTheFirstBlankWithoutDots) {
    const std::vector<std::pair<const char*, int>> cases{
        {"FW 02.00", 200},    {"FW 01.21", 121},     {"FW 2.0", 20},
        {"FW 1.2.3.4", 123},  {"0200", 0},           {"", 0},
        {"FW ", 0},           {"FW x2.00", 0},       {"A B 01.00", 0},
        {"FW  1.00", 100},    {"FW -1.50", -150},    {"FW +2.00", 200},
        {"FW 02.00abc", 200}, {"FW 99999999", 99999}};
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(CTavelinDlg::FirmwareVersionNumber(QString::fromLatin1(text)), number)
            << "firmware \"" << text << "\"";
    }
}

using RowStatusTest = DialogTest;

#if ISERIAL_MODEL_VT_KB7
TEST_F(RowStatusTest, FirmwareIsSupportedFromTwoPointZeroOn) {
    Open();
    EXPECT_EQ(dialog->IsFirmwareSupported(QStringLiteral("FW 01.99")), 0);
    EXPECT_EQ(dialog->IsFirmwareSupported(QStringLiteral("FW 02.00")), 1);
    EXPECT_EQ(dialog->IsFirmwareSupported(QStringLiteral("FW 2.0")), 0);  // 20
}
#endif

// Every code's text, icon and button mode, shown over a Ready row.
TEST_F(RowStatusTest, EveryCodeShowsItsTextIconAndButton) {
    struct Case {
        int code;
        QString text;
        int icon;
        const char* mode;
    };
    const std::vector<Case> cases{
        {103, QStringLiteral("Disconnected"), 2, " close"},
        {104, QStringLiteral("Please wait..."), 3, " disable"},
        {105, QStringLiteral("Now updating"), 3, " disable"},
        {106, QString::fromLatin1(expected::kPowerCycle), 1, " close"},
        {107, QStringLiteral("Printer is not ready..."), 4, " close"},
        {108, QStringLiteral("Connection timeout."), 2, " close"},
        {109, QStringLiteral("Printer is busy."), 0, " close"},
        {110, QStringLiteral("Setting failed."), 2, " close"},
        {111, QStringLiteral("Cannot update from this firmware."), 0, " close"},
        {112, QString::fromLatin1(expected::kText112), 4, " close"},
        {113, QStringLiteral("Connection failed."), 2, " close"},
        {114,
         QStringLiteral(
             "No updating firmware is necessary.\nThis printer has been already updated."),
         1, " close"},
        {999, QString(), 4, " close"},
    };
    AddPrinter("/dev/usb/lp0", "SN0001", true);
    Open();
    ASSERT_EQ(RowCount(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Starting from Ready each time makes the text change in every case, 999 with its empty
        // text included. Without a change of text ShowRowStatus would leave the icon and button as
        // they were.
        dialog->ShowReadyStatus(0, 102, 1);
        ASSERT_EQ(Row(0), ReadyLook("SN0001", true));
        dialog->ShowRowStatus(0, c.code);
        // A disabling code greys the button but keeps the Ready row's caption; the closing codes
        // rename it to Close and leave it enabled.
        const bool disabled = std::string(c.mode) == " disable";
        EXPECT_EQ(
            Row(0),
            (RowLook{ReadyLook("SN0001", true).printer, c.text, QString::fromLatin1(c.mode), c.icon,
                     disabled ? QStringLiteral("Switch") : QStringLiteral("Close"), !disabled}));
    }
    // The argument decides the look here, not the printer, which was added with the setting
    // enabled.
    dialog->ShowReadyStatus(0, 102, 0);
    EXPECT_EQ(Row(0), ReadyLook("SN0001", false));
}

TEST_F(RowStatusTest, SameCodeTwiceChangesTheRowOnlyOnce) {
    AddPrinter("/dev/usb/lp0", "SN0001", true);
    Open();
    CListButton* button = dialog->List()->GetCellControl(0, CListItemCtrl::kButtonColumn);
    ASSERT_NE(button, nullptr);

    dialog->ShowRowStatus(0, 109);
    ASSERT_EQ(Row(0), CloseLook("SN0001", QStringLiteral("Printer is busy."), 0));
    // Values that neither the busy nor the Ready look has, so a rewrite of icon, caption or
    // enabled state would show.
    dialog->List()->SetItemImage(0, 3);
    button->setText(QStringLiteral("x"));
    button->setEnabled(false);
    const RowLook tampered = Row(0);

    dialog->ShowRowStatus(0, 109);
    EXPECT_EQ(Row(0), tampered) << "an unchanged text leaves icon and button alone";

    // The Ready text is rewritten every time, with its icon and button.
    dialog->ShowReadyStatus(0, 102, 1);
    dialog->List()->SetItemImage(0, 3);
    dialog->ShowReadyStatus(0, 102, 1);
    EXPECT_EQ(Row(0), ReadyLook("SN0001", true));

    // A code without a look changes the text only.
    dialog->ShowRowStatus(0, 500);
    // Code 500 empties the text like 999, but 999 also brings icon 4 and Close, while here icon 5
    // and Switch remain from the Ready row.
    EXPECT_EQ(Row(0), (RowLook{ReadyLook("SN0001", true).printer, QString(), QStringLiteral(" run"),
                               5, QStringLiteral("Switch"), true}));
}

TEST_F(RowStatusTest, RefreshRowsUpdatesInPlaceUntilTheCountChanges) {
    AddPrinter("/dev/usb/lp0", "SN-A", true);
    AddPrinter("/dev/usb/lp1", "SN-B", true);
    AddPrinter("/dev/usb/lp2", "SN-C", false);
    Open();
    ASSERT_EQ(RowCount(), 3);
    // QPointer turns null when its button is destroyed, which lets the end of the test tell
    // rebuilt buttons from reused ones.
    std::vector<QPointer<CListButton>> buttons;
    for (int row = 0; row < 3; ++row) {
        buttons.emplace_back(dialog->List()->GetCellControl(row, CListItemCtrl::kButtonColumn));
    }

    Record(1).SetSerialNumber(QStringLiteral("SN-B2"));
    dialog->RefreshRows();
    EXPECT_EQ(Row(0), ReadyLook("SN-A", true));
    EXPECT_EQ(Row(1), ReadyLook("SN-B2", true));
    EXPECT_EQ(Row(2), ReadyLook("SN-C", false));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(dialog->List()->GetCellControl(row, CListItemCtrl::kButtonColumn),
                  buttons[static_cast<std::size_t>(row)].data())
            << "row " << row << " keeps its button";
    }

    // A fourth record against three rows: the differing count makes RefreshRows build the rows
    // anew from the records, so the SN-B2 edit must survive.
    auto* fourth = new CPrinterInfoItem;
    fourth->SetSerialNumber(QStringLiteral("SN-D"));
    fourth->SetDevicePath(QStringLiteral("/dev/usb/lp3"));
    fourth->SetStatusCode(113);
    dialog->Records().Add(fourth);
    dialog->RefreshRows();
    // Objects released with deleteLater() live until their DeferredDelete event is handled, and no
    // event loop runs here. Without this call old buttons could still be found and counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(RowCount(), 4);
    for (const auto& old : buttons) EXPECT_TRUE(old.isNull()) << "every button is rebuilt";
    EXPECT_EQ(dialog->List()->findChildren<CListButton*>().size(), 4);
    EXPECT_EQ(Row(1), ReadyLook("SN-B2", true));
    EXPECT_EQ(Row(3), CloseLook("SN-D", QStringLiteral("Connection failed."), 2));
}

TEST_F(RowStatusTest, CloseRuleFollowsDisabledRowsOnly) {
    Open();
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(dialog->UpdateCloseButton(), 1);
    EXPECT_TRUE(CloseEnabled());

    AddPrinter("/dev/usb/lp0", "SN-A", true);
    AddPrinter("/dev/usb/lp1", "SN-B", true);
    ClickRefresh();
    ASSERT_EQ(RowCount(), 2);

    // Code 105 sets the mode to " disable" on the second row, so a look at the first row alone
    // would miss it; 106 turns the mode to " close" and frees the dialog's button again.
    dialog->ShowRowStatus(1, 105);
    EXPECT_EQ(dialog->UpdateCloseButton(), 0);
    EXPECT_FALSE(CloseEnabled());
    dialog->ShowRowStatus(1, 106);
    EXPECT_EQ(dialog->UpdateCloseButton(), 1);
    EXPECT_TRUE(CloseEnabled());

    // The hidden text is read without regard to letter case.
    dialog->List()->SetItemText(0, CListItemCtrl::kButtonColumn, QStringLiteral(" DISABLE"));
    EXPECT_EQ(dialog->UpdateCloseButton(), 0);
    EXPECT_FALSE(CloseEnabled());
}

TEST_F(RowStatusTest, RowButtonModeIsReadWithoutRegardToCase) {
    auto a = AddPrinter("/dev/usb/lp0", "SN-A", true);
    AddPrinter("/dev/usb/lp1", "SN-B", true);
    Open();
    // The click looks at the cell as it is now: " RuN" still starts the switch, which ends at the
    // power-cycle text of code 106.
    dialog->List()->SetItemText(0, CListItemCtrl::kButtonColumn, QStringLiteral(" RuN"));
    ClickRowButton(0);
    EXPECT_EQ(Row(0), CloseLook("SN-A", QString::fromLatin1(expected::kPowerCycle), 1));
    dialog->List()->SetItemText(1, CListItemCtrl::kButtonColumn, QStringLiteral(" CLOSE"));
    ClickRowButton(1);
    EXPECT_EQ(RowCount(), 1);

    // Anything else does nothing.
    dialog->List()->SetItemText(0, CListItemCtrl::kButtonColumn, QStringLiteral("run"));
    // Without its leading blank "run" is no mode. The earlier click talked to this printer, so the
    // log is emptied to show that this one sends nothing.
    a->ClearLog();
    ClickRowButton(0);
    EXPECT_EQ(RowCount(), 1);
    EXPECT_TRUE(a->Log().empty());
}

}  // namespace
