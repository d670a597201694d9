/*
 * Keeps one row per printer and lets the user flip that printer's USB serial number setting. A
 * scan pass finds the devices, matches them to the records by device path, adds records for new
 * ones and then brings the list in line; row i of the list stands for record i. A record's status
 * code picks the row's text, icon and button mode through the status table, and the mode is stored
 * as hidden text in column 3, which decides what a click does. The Close rule reads that text too,
 * so it sees a new status only once the list shows it.
 */
#include "main_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <array>
#include <memory>

#include "about_dlg.h"
#include "com_printer.h"
#include "list_button.h"
#include "list_item_ctrl.h"

namespace {

// Printer replies are single-byte ASCII; each byte becomes one character.
QString FromReply(const std::string& reply) {
    // The length is passed explicitly, so a zero byte inside a reply does not cut it short.
    return QString::fromLatin1(reply.data(), static_cast<qsizetype>(reply.size()));
}

// Paths are compared as QString, so both sides of a comparison must come through this one
// conversion.
QString FromPath(const std::string& path) { return QString::fromStdString(path); }

// A printer that answers this status is still busy with a firmware update and
// is left alone until it answers otherwise.
constexpr char kFirmwareUpdatingReply[] = "FU00001";

}  // namespace

CTavelinDlg::CTavelinDlg(DevicePlatform& platform, QWidget* parent)
    : QDialog(parent), platform_(platform) {
    setWindowTitle(QString::fromLatin1(model_config::kMainCaption));
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    setObjectName(QStringLiteral("mainDialog"));

    list_ = new CListItemCtrl(this);

    aboutButton_ = new QPushButton(QString::fromLatin1(status::kAboutItemText), this);
    aboutButton_->setObjectName(QStringLiteral("aboutButton"));
    aboutButton_->setFlat(true);
    aboutButton_->setAutoDefault(false);

    // The old dialog's default button: never visible, never enabled, so Enter
    // cannot end the dialog by accident; its command still ends it.
    hiddenDefaultButton_ = new QPushButton(QStringLiteral("test用 close"), this);
    hiddenDefaultButton_->setObjectName(QStringLiteral("hiddenDefaultButton"));
    hiddenDefaultButton_->setDefault(true);
    hiddenDefaultButton_->setEnabled(false);
    hiddenDefaultButton_->setVisible(false);

    refreshButton_ = new QPushButton(QStringLiteral("Refresh"), this);
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    closeButton_ = new QPushButton(QStringLiteral("Close"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take Enter in place of the disabled default button.
    for (QPushButton* b : {refreshButton_, closeButton_}) b->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(aboutButton_);
    buttons->addStretch(1);
    buttons->addWidget(hiddenDefaultButton_);
    buttons->addWidget(refreshButton_);
    buttons->addWidget(closeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    // A direct connection runs the handler inside the signal, so the row's work is finished before
    // the emitting code goes on.
    connect(list_, &CListItemCtrl::cellButtonClicked, this, &CTavelinDlg::OnCellButtonClicked,
            Qt::DirectConnection);
    connect(refreshButton_, &QPushButton::clicked, this, &CTavelinDlg::OnRefresh);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(hiddenDefaultButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(aboutButton_, &QPushButton::clicked, this, &CTavelinDlg::OnAbout);

    // Wide enough for all four columns side by side, tall enough for a few rows.
    int columnsWidth = 0;
    // The minimum width is the sum of the columns plus both frame edges, the vertical scroll bar
    // and the row header, so a scroll bar that appears does not cover the last column.
    for (int c = 0; c < list_->columnCount(); ++c) columnsWidth += list_->columnWidth(c);
    list_->setMinimumWidth(columnsWidth + 2 * list_->frameWidth() +
                           list_->verticalScrollBar()->sizeHint().width() +
                           list_->verticalHeader()->width());
    resize(sizeHint().width(), 360);
}

CTavelinDlg::~CTavelinDlg() = default;

void CTavelinDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog that is hidden and shown again comes through here each time; the flag keeps it from
    // scanning anew.
    if (!initialized_) OnInitDialog();
}

void CTavelinDlg::OnInitDialog() {
    initialized_ = true;
    // Must be set before the scan: CreateRow() may compare a printer's firmware with it, and the
    // initial 0 would let a version of 0 or more pass.
    minimumFirmwareVersion = model_config::kMinimumFirmwareVersion;
    ScanPrinters();
    UpdateCloseButton();
}

void CTavelinDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CTavelinDlg::OnRefresh() {
    ScanPrinters();
    UpdateCloseButton();
}

// --- scan pass -----------------------------------------------------------

void CTavelinDlg::ScanPrinters() {
    // Brings the records in line with the attached devices in three steps: refresh the rows whose
    // path is still there, mark the missing ones Disconnected, then make rows for unknown paths.
    // Records are only added here, never removed; a row goes away through CloseRow().
    CComPrinter printer(platform_);
    printer.SetVidPid(model_config::kVendorId, model_config::kProductId);
    printer.FindPrinters();  // nothing found leaves the count at 0
    const int deviceCount = printer.GetDeviceCount();
    const int rowCount = records_.GetCount();

    // Clear every mark first, so that after the matching loop a 0 means the path was not found in
    // this pass.
    for (int i = 0; i < rowCount; ++i) records_.GetAt(i)->SetAttached(0);

    for (int j = 0; j < deviceCount; ++j) {
        const QString path = FromPath(printer.GetDevicePathAt(j));
        for (int k = 0; k < rowCount; ++k) {
            CPrinterInfoItem* record = records_.GetAt(k);
            if (record->GetDevicePath() != path) continue;
            // Only a Ready row that is not being switched is asked again. Any other status, such
            // as Setting failed, stays on screen until the user closes the row, even though the
            // printer is attached.
            if (record->GetUpdating() == 0 && record->GetStatusCode() == status::kReady) {
                std::string reply;
                printer.GetStatus(reply, j);
                record->SetStatusCode(StatusCodeFromReply(FromReply(reply)));
            }
            record->SetAttached(1);
        }
    }

    // A row being switched is exempt: the user is told to power-cycle that printer, so its absence
    // is expected and must not replace the message.
    for (int i = 0; i < rowCount; ++i) {
        CPrinterInfoItem* record = records_.GetAt(i);
        if (record->GetUpdating() == 0 && record->GetAttached() == 0) {
            record->SetStatusCode(status::kDisconnected);
        }
    }

    // rowCount is still the count from before this loop, so the records added here are not
    // searched; GetAt(k) stays within the older rows.
    for (int r = 0; r < deviceCount; ++r) {
        const QString path = FromPath(printer.GetDevicePathAt(r));
        bool known = false;
        for (int k = 0; k < rowCount && !known; ++k) {
            known = records_.GetAt(k)->GetDevicePath() == path;
        }
        // The status is asked even when the path has a row, so a Ready row's printer gets this
        // question twice in one pass.
        std::string reply;
        printer.GetStatus(reply, r);
        // Counting the printer as known only suppresses the new row. No record is made, so the
        // next scan asks again and adds the row once the answer differs.
        if (reply == kFirmwareUpdatingReply) known = true;
        if (!known) CreateRow(printer, r);
    }

    RefreshRows();
}

// Asks the questions that make up a row and adds the record only at the end. If a required answer
// is missing it returns without a record, so the path stays unknown and the next scan tries again.
void CTavelinDlg::CreateRow(CComPrinter& printer, int deviceIndex) {
    std::string serialNumber;
    std::string firmwareVersion;
    if (!printer.GetInfo(serialNumber, CComPrinter::kInfoSerialNumber, deviceIndex)) return;
    if (!printer.GetInfo(firmwareVersion, CComPrinter::kInfoFirmwareVersion, deviceIndex)) return;
#if ISERIAL_MODEL_QM_VT840
    std::string modeReply;
    if (!printer.GetQvrModeSetting(modeReply, deviceIndex)) return;
#endif

    auto record = std::make_unique<CPrinterInfoItem>();
    record->SetSerialNumber(FromReply(serialNumber));
#if ISERIAL_MODEL_QM_VT840
    // The mode reply reaches the record only through this call, so it has to come before
    // GetQvrMode() is read below.
    record->SetFirmwareVersion(FromReply(firmwareVersion), FromReply(modeReply));
#else
    record->SetFirmwareVersion(FromReply(firmwareVersion));
#endif
    record->SetUpdating(0);
    record->SetAttached(1);
    record->SetDevicePath(FromPath(printer.GetDevicePathAt(deviceIndex)));

    bool askStatus = true;
#if ISERIAL_MODEL_QM_VT840
    if (record->GetQvrMode() == 1) {
        std::string codeReply;
        if (printer.GetQvrPrinter(codeReply, deviceIndex)) {
            // The code is the fifth character of the reply: "0000A" gives "A". A shorter reply
            // gives an empty code, which CanSwitch() turns down.
            record->SetQvrPrinterCode(FromReply(codeReply).mid(4, 1));
        }
    }
#else
    // With firmware below the minimum, the row keeps the update notice: neither the status nor the
    // setting is asked, since a status answer would overwrite the notice.
    if (IsFirmwareSupported(record->GetFirmwareVersion()) == 0) {
        record->SetStatusCode(status::kFirmwareTooOld);
        askStatus = false;
    }
#endif

    if (askStatus) {
        std::string statusReply;
        printer.GetStatus(statusReply, deviceIndex);
        record->SetStatusCode(StatusCodeFromReply(FromReply(statusReply)));

        std::string setting;
        const int read = printer.GetUsbISerial(setting, deviceIndex);
        // Only a successful read of exactly "01" counts as enabled. A failed read or any other
        // answer is stored as 0, and a switch would then ask for 1.
        record->SetISerialEnabled(read == 1 && setting == "01" ? 1 : 0);
    }
    // The unique_ptr gives up the record here, and from now on the list holds it.
    records_.Add(record.release());
}

// Turns the part after the first blank into a number for comparison. "VTKB7 02.10" gives " 02.10",
// then " 0210" without the point, then 210; "VTKB7 02.00" gives 200. Text without a blank gives 0,
// and so does a part that does not start with digits.
int CTavelinDlg::FirmwareVersionNumber(const QString& text) {
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    if (blank < 0) return 0;
    // The six characters include the blank itself, which leaves five for the version and keeps the
    // number below 100000.
    QString digits = text.mid(blank, 6);
    digits.remove(QLatin1Char('.'));

    // Read as a C library integer conversion would: leading white space, an
    // optional sign, then decimal digits up to the first other character.
    qsizetype i = 0;
    auto isSpace = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    while (i < digits.size() && isSpace(digits[i])) ++i;
    int sign = 1;
    // At most one sign is taken; a second one ends the number at once and gives 0.
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) {
        if (digits[i] == u'-') sign = -1;
        ++i;
    }
    int number = 0;  // at most five digits: no overflow
    for (; i < digits.size() && digits[i] >= u'0' && digits[i] <= u'9'; ++i) {
        number = number * 10 + (digits[i].unicode() - u'0');
    }
    return sign * number;
}

#if ISERIAL_MODEL_VT_KB7
int CTavelinDlg::IsFirmwareSupported(const QString& firmwareVersion) const {
    return FirmwareVersionNumber(firmwareVersion) >= minimumFirmwareVersion ? 1 : 0;
}
#endif

// --- switch request --------------------------------------------------------

int CTavelinDlg::OnCellButtonClicked(int row, int /*column*/) {
    // The hidden text, not the button's caption, tells which action is due. A row whose text is "
    // disable" matches neither branch, so a click on it does nothing.
    const QString mode = list_->GetItemText(row, 3);
    if (mode.compare(status::HiddenText(status::ButtonMode::kRun), Qt::CaseInsensitive) == 0) {
        // Close is disabled before the exchange starts, so the window's own button cannot end the
        // dialog while a printer is being written to.
        closeButton_->setEnabled(false);
        SwitchISerial(row);
        RefreshRows();
    } else if (mode.compare(status::HiddenText(status::ButtonMode::kClose),
                            Qt::CaseInsensitive) == 0) {
        CloseRow(row);
    }
    return 0;
}

// Finds the row's printer again by path, checks its serial number, then writes the opposite of the
// setting stored in the record. Each outcome ends as a status code in the record; the caller
// refreshes the list afterwards.
void CTavelinDlg::SwitchISerial(int row) {
    CPrinterInfoItem* record = records_.GetAt(row);
    // The record pointer is used throughout, so a row without a record ends here.
    if (record == nullptr) return;

    if (CanSwitch(*record) == 0) {
        record->SetStatusCode(status::kCannotUpdate);
        UpdateCloseButton();
        return;
    }

    const QString serialNumber = record->GetSerialNumber();
    const QString devicePath = record->GetDevicePath();

    CComPrinter printer(platform_);
    printer.SetVidPid(model_config::kVendorId, model_config::kProductId);
    // With no printer of the model attached, no row can be right, so every record is marked. Only
    // the clicked row is shown here; the others follow in the caller's RefreshRows().
    if (printer.FindPrinters() == 0) {
        for (int i = 0; i < records_.GetCount(); ++i) {
            records_.GetAt(i)->SetStatusCode(status::kDisconnected);
        }
        ShowRowStatus(row, status::kDisconnected);
        return;
    }

    bool found = false;
    for (int j = 0; j < printer.GetDeviceCount(); ++j) {
        if (FromPath(printer.GetDevicePathAt(j)) != devicePath) continue;
        // Set before the serial number check: a path with the wrong printer behind it ends as
        // Connection failed, not as Disconnected.
        found = true;

        // Only a printer that names itself with the row's serial number is
        // written to: an unanswered question proves nothing about which
        // printer now sits at this path.
        std::string currentSerial;
        const int asked = printer.GetInfo(currentSerial, CComPrinter::kInfoSerialNumber, j);
        if (asked != 1 || FromReply(currentSerial) != serialNumber) {
            record->SetStatusCode(status::kConnectionFailed);
            ShowRowStatus(row, status::kConnectionFailed);
            UpdateCloseButton();
            continue;
        }

        record->SetStatusCode(status::kNowUpdating);
        ShowRowStatus(row, status::kNowUpdating);
        // The exchange below blocks the GUI thread, so a queued paint would come too late;
        // repaint() draws "Now updating" at once.
        repaint();
        // From here on ScanPrinters() neither asks this row for its status nor marks it
        // Disconnected.
        record->SetUpdating(1);

        std::string reachable;
        // Only whether the printer answers matters here; the status text itself is not looked at.
        if (printer.GetStatus(reachable, j) == 0) {
            record->SetStatusCode(status::kSettingFailed);
            ShowRowStatus(row, status::kSettingFailed);
            return;
        }
        // Asks for the opposite of the stored setting: 1 becomes 0, and anything else becomes 1.
        if (printer.SetUsbISerial(record->GetISerialEnabled() == 1 ? 0 : 1, j) == 0) {
            record->SetStatusCode(status::kSettingFailed);
            ShowRowStatus(row, status::kSettingFailed);
            return;
        }
        record->SetStatusCode(status::kPowerCycle);
        // The list must be refreshed before the Close rule runs: column 3 still says " disable"
        // from "Now updating", and Close would stay disabled.
        RefreshRows();
        UpdateCloseButton();
        break;
    }

    if (!found) {
        record->SetStatusCode(status::kDisconnected);
        ShowRowStatus(row, status::kDisconnected);
        UpdateCloseButton();
    }
}

// With model codes, a printer whose mode is 0 may be switched, and one in another mode only with
// code "0" or "A" (either case). Without them, each printer may be switched.
int CTavelinDlg::CanSwitch(const CPrinterInfoItem& record) const {
#if ISERIAL_MODEL_QM_VT840
    if (record.GetQvrMode() == 0) return 1;
    const QString code = record.GetQvrPrinterCode();
    return code.compare(u"0", Qt::CaseInsensitive) == 0 ||
                   code.compare(u"A", Qt::CaseInsensitive) == 0
               ? 1
               : 0;
#else
    (void)record;
    return 1;
#endif
}

// Only the record is dropped. If the printer is still attached, its path is now unknown and the
// next scan makes a fresh row, which is how a switched printer gets to show its new setting.
void CTavelinDlg::CloseRow(int row) {
    records_.RemoveAt(row);
    RefreshRows();
    UpdateCloseButton();
}

// --- row status and presentation -------------------------------------------

int CTavelinDlg::StatusCodeFromReply(const QString& reply) {
    struct Mapping {
        const char* reply;
        int code;
    };
    static constexpr std::array kMappings{
        Mapping{"00000", status::kReady},  Mapping{"00001", status::kBusy},
        Mapping{"00500", status::kBusy},   Mapping{"00510", status::kBusy},
        Mapping{"01000", status::kReady},  Mapping{"01010", status::kReady},
        Mapping{"01100", status::kReady},  Mapping{"01200", status::kReady},
        Mapping{"01300", status::kReady},  Mapping{"01400", status::kReady},
        Mapping{"01500", status::kReady},  Mapping{"01600", status::kReady},
        Mapping{"02000", status::kNotReady}, Mapping{"02100", status::kNotReady},
        Mapping{"02200", status::kNotReady}, Mapping{"02300", status::kNotReady},
        Mapping{"02400", status::kNotReady}, Mapping{"02500", status::kNotReady},
        Mapping{"02600", status::kNotReady}, Mapping{"02610", status::kNotReady},
        Mapping{"02700", status::kNotReady}, Mapping{"02800", status::kNotReady},
        Mapping{"03000", status::kNotReady}, Mapping{"00900", status::kReady},
    };
    // The whole reply must match. "02610" gives kNotReady, while an empty or longer reply, such as
    // the firmware-update answer, falls through to kNone.
    for (const Mapping& m : kMappings) {
        if (reply == QLatin1String(m.reply)) return m.code;
    }
    return status::kNone;
}

void CTavelinDlg::ShowRowStatus(int row, int code) {
    const QString text = status::Text(code);
    // Unchanged text means the icon and button are left as they are, which spares the row a redraw
    // on each refresh.
    if (text == list_->GetItemText(row, 2)) return;
    list_->SetItemText(row, 2, text);
    ApplyStatusLook(row, code);
}

// Ready rows show the current setting in place of the word "Ready", so they need the record's flag
// as well as the code. Unlike ShowRowStatus(), this writes the row each time.
void CTavelinDlg::ShowReadyStatus(int row, int code, int iSerialEnabled) {
    list_->SetItemText(row, 2,
                       iSerialEnabled == 1 ? QStringLiteral("USB iSerialNumber = Enable")
                                           : QStringLiteral("USB iSerialNumber = Disable"));
    ApplyStatusLook(row, code);
}

void CTavelinDlg::ApplyStatusLook(int row, int code) {
    const status::StatusLook* look = status::FindLook(code);
    // A code outside the table leaves the icon and button untouched.
    if (look == nullptr) return;
    list_->SetItemImage(row, look->icon);
    SetRowButtonMode(row, look->mode);
}

void CTavelinDlg::SetRowButtonMode(int row, status::ButtonMode mode) {
    // Written before the button is looked up, because clicks and the Close rule go by this text
    // even when the cell has no button.
    list_->SetItemText(row, 3, status::HiddenText(mode));
    CListButton* button = list_->GetCellControl(row, 3);
    if (button == nullptr) return;
    button->setText(status::Caption(mode));
    button->setEnabled(status::Enabled(mode));
}

QString CTavelinDlg::PrinterColumnText(const CPrinterInfoItem& record) const {
    return QString::fromLatin1(model_config::kModelName) + u'\n' + record.GetSerialNumber();
}

void CTavelinDlg::RefreshRows() {
    const int recordCount = records_.GetCount();
    // A different count means rows were added or removed, so the list is rebuilt to keep row and
    // record numbers equal. With the same count, only printer texts that changed are written.
    if (recordCount != list_->GetItemCount()) {
        list_->DeleteAllItems();
        for (int i = 0; i < recordCount; ++i) {
            list_->InsertItem(i, QString());
            list_->SetItemText(i, 1, PrinterColumnText(*records_.GetAt(i)));
        }
        list_->Refresh(true);
    } else {
        for (int i = 0; i < recordCount; ++i) {
            const QString text = PrinterColumnText(*records_.GetAt(i));
            if (text != list_->GetItemText(i, 1)) list_->SetItemText(i, 1, text);
        }
    }
    // Needed after both branches: a rebuilt list has lost its status texts, and in an unchanged
    // one the codes may have moved on.
    ShowAllStatuses();
}

void CTavelinDlg::ShowAllStatuses() {
    for (int i = 0; i < records_.GetCount(); ++i) {
        const CPrinterInfoItem* record = records_.GetAt(i);
        if (record->GetStatusCode() == status::kReady) {
            ShowReadyStatus(i, status::kReady, record->GetISerialEnabled());
        } else {
            ShowRowStatus(i, record->GetStatusCode());
        }
    }
}

// One row with the hidden text " disable" is enough to keep Close disabled. With no rows at all
// the loop finds nothing and Close is enabled.
int CTavelinDlg::UpdateCloseButton() {
    int result = 1;
    const QString disabled = status::HiddenText(status::ButtonMode::kDisabled);
    for (int i = 0; i < records_.GetCount(); ++i) {
        if (list_->GetItemText(i, 3).compare(disabled, Qt::CaseInsensitive) == 0) {
            result = 0;
            break;
        }
    }
    closeButton_->setEnabled(result == 1);
    return result;
}
