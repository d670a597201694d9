#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "model_config.h"
#include "printer_info_list.h"
#include "status_table.h"

class CComPrinter;
class CListItemCtrl;
class DevicePlatform;
class QPushButton;

// The program's one window: a row per printer of the model, Refresh, Close
// and the About item. Every printer exchange runs on the GUI thread and blocks
// it, bounded by the channel's transfer time limit.
class CTavelinDlg : public QDialog {
    Q_OBJECT

public:
    // `platform` finds and opens the printers; it must outlive the dialog.
    explicit CTavelinDlg(DevicePlatform& platform, QWidget* parent = nullptr);
    ~CTavelinDlg() override;

    // Runs once, when the window is first shown (or when a test calls it):
    // the first scan pass and the Close rule.
    void OnInitDialog();

    void ScanPrinters();
    static int FirmwareVersionNumber(const QString& text);
#if ISERIAL_MODEL_VT_KB7
    int IsFirmwareSupported(const QString& firmwareVersion) const;
#endif

    int OnCellButtonClicked(int row, int column);
    void SwitchISerial(int row);
    int CanSwitch(const CPrinterInfoItem& record) const;
    void CloseRow(int row);

    static int StatusCodeFromReply(const QString& reply);
    void ShowRowStatus(int row, int code);
    void ShowReadyStatus(int row, int code, int iSerialEnabled);
    void ApplyStatusLook(int row, int code);
    void SetRowButtonMode(int row, status::ButtonMode mode);
    void RefreshRows();
    void ShowAllStatuses();
    int UpdateCloseButton();
    void OnRefresh();
    void OnAbout();

    CPrinterInfoList& Records() { return records_; }
    CListItemCtrl* List() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateRow(CComPrinter& printer, int deviceIndex);
    QString PrinterColumnText(const CPrinterInfoItem& record) const;

    DevicePlatform& platform_;
    CListItemCtrl* list_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* hiddenDefaultButton_ = nullptr;
    QPushButton* aboutButton_ = nullptr;
    CPrinterInfoList records_;
    int minimumFirmwareVersion = 0;
    bool initialized_ = false;
};
