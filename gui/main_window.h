#pragma once

#include <QDialog>
#include <set>
#include <string>

#include "model_profile.h"
#include "printer_session.h"

class QLabel;
class QPushButton;

namespace iserial {

class DevicePlatform;
class PrinterListView;

// The program's one window: a row per printer of the model, Refresh, Close
// and the version box. It shows the session's rows and forwards the
// operator's presses to it; the printers' state lives in the session.
class MainWindow : public QDialog {
    Q_OBJECT

public:
    // `platform` finds and opens the printers; it must outlive the window.
    MainWindow(const ModelProfile& profile, DevicePlatform& platform, QWidget* parent = nullptr);
    ~MainWindow() override;

    PrinterListView* list() const { return list_; }
    const PrinterSession& session() const { return session_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void onRowButton(RowId id);
    void showRows();
    void showNotices();

    PrinterSession session_;
    PrinterListView* list_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* aboutButton_ = nullptr;
    QLabel* notice_ = nullptr;
    bool scanned_ = false;
    // Nodes already named on standard error, so that each is named once.
    std::set<std::string> toldAccessDenied_;
};

}  // namespace iserial
