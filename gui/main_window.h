#pragma once

#include <QDialog>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
//
// The session's work (a pass, a switch) runs on a thread of its own, so the
// window paints and answers throughout. While it runs, Refresh and every
// row's button are disabled and the list shows a busy cursor: a press made
// meanwhile acts on nothing, now or later. Closing the window stops the
// work once the exchanges under way have ended; a setting write under way
// always ends with its data block.
class MainWindow : public QDialog {
    Q_OBJECT

public:
    // `platform` finds and opens the printers; it must outlive the window.
    MainWindow(const ModelProfile& profile, DevicePlatform& platform, QWidget* parent = nullptr);
    ~MainWindow() override;

    PrinterListView* list() const { return list_; }
    // Only while no work runs.
    const PrinterSession& session() const { return session_; }
    bool busy() const { return worker_.joinable(); }

    void done(int result) override;

signals:
    // The session's work that was running has ended and its rows show.
    void workFinished();
    // From the worker: new rows wait in progressRows_; the work has ended.
    void workProgressed(QPrivateSignal);
    void workEnded(QPrivateSignal);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void firstPass();
    void refresh();
    void onRowButton(RowId id);
    void startWork(std::function<void()> work);
    void showProgress();
    void finishWork();
    void stopWork();
    void showBusy(bool busy);
    void showRows();
    void showNotices();

    PrinterSession session_;
    PrinterListView* list_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* aboutButton_ = nullptr;
    QLabel* notice_ = nullptr;
    bool scanned_ = false;
    std::thread worker_;
    std::mutex progressMutex_;
    std::optional<std::vector<PrinterRow>> progressRows_;
    // Nodes already named on standard error, so that each is named once.
    std::set<std::string> toldAccessDenied_;
};

}  // namespace iserial
