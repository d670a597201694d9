/*
 * Lets tests drive the real dialog against printers simulated in memory. A test normally adds
 * printers to the platform, calls Open(), clicks through the helpers, and compares what Row()
 * reads from the list with a look built by ReadyLook() or CloseLook(). What reached the printer is
 * checked separately, through its command log or the platform's transfer records. Helpers that
 * touch the list, records or buttons use the dialog, so Open() must have run before them.
 */
#include "dialog_fixture.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <ostream>

#include "list_button.h"
#include "list_item_ctrl.h"

namespace expected {

// The commands expected for a new row, in order. `modelCodePrinter` matters only in the
// ISERIAL_MODEL_QM_VT840 build, where it puts one more query between the mode setting and STATUS.
std::vector<std::string> NewRowCommands(bool modelCodePrinter) {
#if ISERIAL_MODEL_QM_VT840
    std::vector<std::string> commands{"INFO SERIAL_NUMBER", "INFO FVER", "MNT_RD QVR_MODE_SETTING"};
    if (modelCodePrinter) commands.push_back("INFO QVR_PRINTER");
    commands.push_back("STATUS");
    commands.push_back("MNT_RD USB_ISERI_SET");
    return commands;
#else
    (void)modelCodePrinter;
    return {"INFO SERIAL_NUMBER", "INFO FVER", "STATUS", "MNT_RD USB_ISERI_SET"};
#endif
}

}  // namespace expected

// GoogleTest finds this overload by argument-dependent lookup and uses it to show both rows in
// readable form when a comparison fails.
void PrintTo(const RowLook& row, std::ostream* os) {
    *os << "{printer \"" << row.printer.toStdString() << "\", status \"" << row.status.toStdString()
        << "\", mode \"" << row.mode.toStdString() << "\", icon " << row.icon << ", button \""
        << row.caption.toStdString() << "\" " << (row.buttonEnabled ? "enabled" : "disabled")
        << "}";
}

namespace {

QString PrinterText(const std::string& serial) {
    return QString::fromLatin1(expected::kModelName) + u'\n' + QString::fromStdString(serial);
}

}  // namespace

RowLook ReadyLook(const std::string& serial, bool iSerialOn) {
    return RowLook{PrinterText(serial),
                   QString::fromLatin1(iSerialOn ? expected::kEnable : expected::kDisable),
                   QStringLiteral(" run"),
                   5,
                   QStringLiteral("Switch"),
                   true};
}

RowLook CloseLook(const std::string& serial, const QString& status, int icon) {
    return RowLook{PrinterText(serial),     status, QStringLiteral(" close"), icon,
                   QStringLiteral("Close"), true};
}

std::string CommandLine(const CommandRecord& record) {
    return record.argument.empty() ? record.command : record.command + " " + record.argument;
}

// Passing the log's size from before an action as `from` gives only the commands that followed it;
// a `from` at or past the end gives an empty list.
std::vector<std::string> Commands(const SimulatedPrinter& printer, std::size_t from) {
    std::vector<std::string> lines;
    const std::vector<CommandRecord> log = printer.Log();
    for (std::size_t i = from; i < log.size(); ++i) lines.push_back(CommandLine(log[i]));
    return lines;
}

// Counts at the transfer level rather than from a printer's log. An empty `path` counts the writes
// on every path.
int SettingWritesTried(const MemoryPlatform& platform, const std::string& path) {
    static const std::string kWord = "MNT_WT";
    int count = 0;
    for (const MemoryPlatform::TransferRecord& t : platform.Transfers()) {
        if (t.direction != MemoryPlatform::Direction::kWrite) continue;
        if (!path.empty() && t.path != path) continue;
        // The size test comes first and keeps the comparison inside the buffer: two lead bytes
        // plus the six of the word, so at least 8. Whatever follows the word is ignored.
        if (t.bytes.size() >= 2 + kWord.size() && t.bytes[0] == 0x1B && t.bytes[1] == 'P' &&
            std::equal(kWord.begin(), kWord.end(), t.bytes.begin() + 2)) {
            ++count;
        }
    }
    return count;
}

std::vector<std::string> ModelHardwareIds() {
    const std::string id =
        std::string("USB\\VID_") + model_config::kVendorId + "&PID_" + model_config::kProductId;
    return {id + "&REV_0100", id};
}

void DialogTest::TearDown() {
    // The dialog must go before the platform it was built on. A test that never called Open() has
    // none, hence the check.
    if (dialog) dialog->hide();
    dialog.reset();
    // Buttons released while their own click was handled go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::shared_ptr<SimulatedPrinter> DialogTest::AddPrinter(const std::string& path,
                                                         const std::string& serial,
                                                         bool iSerialOn) {
    auto printer = platform.AddPrinter(model_config::kVendorId, model_config::kProductId, path);
    printer->SetSerialNumber(serial);
    printer->SetFirmwareVersion(expected::kGoodFirmware);
    printer->SetStatus("00000");
    printer->SetUsbISerial(iSerialOn);
    printer->SetModeSetting("QVRMD0");
    return printer;
}

// The same printer object is attached at the new path, so a test's pointer to it stays valid. The
// old path is unplugged first, and the new device is added before the printer is attached to it.
void DialogTest::MovePrinter(const std::shared_ptr<SimulatedPrinter>& printer,
                             const std::string& from, const std::string& to) {
    platform.Unplug(from);
    platform.AddDevice(ModelHardwareIds(), {to});
    platform.Attach(to, printer);
}

void DialogTest::Open() {
    dialog = std::make_unique<CTavelinDlg>(platform);
    dialog->show();
    // Waits until the window is really shown and active before a test sends it input. A failed
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
}

void DialogTest::ClickRefresh() {
    QTest::mouseClick(DialogButton("refreshButton"), Qt::LeftButton);
}

void DialogTest::ClickRowButton(int row) {
    CListButton* button = dialog->List()->GetCellControl(row, CListItemCtrl::kButtonColumn);
    ASSERT_NE(button, nullptr) << "row " << row;
    QTest::mouseClick(button, Qt::LeftButton);
}

int DialogTest::RowCount() const {
    const int rows = dialog->List()->GetItemCount();
    // Each count also checks that the list and the records behind it agree; a mismatch is reported
    // but does not stop the test.
    EXPECT_EQ(rows, dialog->Records().GetCount()) << "rows and records disagree";
    return rows;
}

RowLook DialogTest::Row(int row) const {
    const CListItemCtrl* list = dialog->List();
    RowLook look;
    look.printer = list->GetItemText(row, 1);
    look.status = list->GetItemText(row, 2);
    look.mode = list->GetItemText(row, CListItemCtrl::kButtonColumn);
    look.icon = list->GetItemImage(row);
    // A row without a button keeps the caption and enabled state that a new RowLook starts with.
    if (const CListButton* button = list->GetCellControl(row, CListItemCtrl::kButtonColumn)) {
        look.caption = button->text();
        look.buttonEnabled = button->isEnabled();
    }
    return look;
}

CPrinterInfoItem& DialogTest::Record(int row) const {
    CPrinterInfoItem* record = dialog->Records().GetAt(row);
    if (record == nullptr) {
        ADD_FAILURE() << "no record " << row;
        static CPrinterInfoItem none;
        return none;
    }
    return *record;
}

QPushButton* DialogTest::DialogButton(const char* objectName) const {
    // Searches all of the dialog's descendants by Qt object name, so renaming a button in the
    // dialog shows up here as a test failure.
    auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(objectName));
    EXPECT_NE(button, nullptr) << objectName;
    return button;
}

bool DialogTest::CloseEnabled() const { return DialogButton("closeButton")->isEnabled(); }
