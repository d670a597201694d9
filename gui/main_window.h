#pragma once

#include <QDialog>
#include <QPoint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "device_monitor.h"
#include "device_watch.h"
#include "model_profile.h"
#include "window_presenter.h"

class QLabel;
class QPushButton;

namespace iserial {

class DevicePlatform;
class PrinterListView;

// The program's one window: a row per printer of the model, Refresh, Close
// and the version box. It is the Qt host of the window presenter: it draws
// the presenter's view state into its widgets and hands the operator's
// input to it; what the window does lives there.
//
// Every way out (Close, Escape, the close box, closeRequested()) hides the
// window at once; closed() follows once the work under way has ended.
class MainWindow : public QDialog, public WindowHost {
    Q_OBJECT

public:
    // `platform` finds and opens the printers; it must outlive the window.
    MainWindow(const ModelProfile& profile, DevicePlatform& platform, QWidget* parent = nullptr);
    ~MainWindow() override;

    PrinterListView* list() const { return list_; }
    const WindowPresenter& presenter() const { return *presenter_; }
    // Only while no work runs.
    const PrinterSession& session() const { return presenter_->session(); }
    bool busy() const { return presenter_->workRunning(); }

    // From now on, a printer of the model plugged in or unplugged (as
    // `monitor` reports it, on a thread of its own) shows in the notice
    // line, which suggests Refresh; nothing is asked or written.
    void watchDevices(std::unique_ptr<DeviceMonitor> monitor);

    // As the close box: for a signal to end the program.
    void closeRequested();
    // Another copy of the program asked for this window; not once it closes.
    void bringToFront();
    // Every way of ending a dialog (reject(), the close box, Escape) ends
    // here: it asks the presenter to close.
    void done(int result) override;

    // WindowHost
    void wake() override;
    void startTimer(int delayMs, std::function<void()> call) override;
    void render(const WindowView& view) override;
    void finish() override;

signals:
    // The work that was running has ended and its rows show.
    void workFinished();
    // The window has closed and no work is left: the program may end.
    void closed();
    // From any thread: the presenter has news for the GUI thread.
    void woken(QPrivateSignal);
    // From the device watch: changes wait in it.
    void devicesWoken(QPrivateSignal);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the user put the keyboard focus: a button at the bottom, or the
    // button of a row, by the row's id.
    struct FocusTarget {
        QPushButton* button = nullptr;
        std::optional<RowId> row;
    };
    std::optional<FocusTarget> focusTargetOf(const QWidget* widget) const;
    void drawView(const WindowView& view);
    // Tells the presenter which row's button is under the pointer now.
    void tellPointer();
    QPushButton* buttonOf(const FocusTarget& target) const;
    // Keeps the focus on `target`, or, while it is disabled, on the list
    // until it is enabled again.
    void keepFocus(const std::optional<FocusTarget>& target);
    // On the GUI thread: hands what the device watch left to the presenter.
    void takeDeviceChanges();

    const ModelProfile& profile_;
    PrinterListView* list_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* aboutButton_ = nullptr;
    QLabel* notice_ = nullptr;
    int closeResult_ = QDialog::Rejected;
    bool busyShown_ = false;
    // The focus the list holds for a button that work has disabled.
    std::optional<FocusTarget> parkedFocus_;
    // Where the pointer was last seen over the window, on the screen; none
    // once it has left.
    std::optional<QPoint> pointer_;
    // Inside render(): focus moves then are the program's.
    bool rendering_ = false;
    // Last: made once the widgets exist, gone (and its thread joined) before
    // they go.
    std::unique_ptr<WindowPresenter> presenter_;
    // Joined first: its queued news is dropped with the window. What it saw
    // is handed over under its own lock (as the presenter's news is), so
    // that no data of ours crosses threads inside Qt's event alone.
    std::unique_ptr<DeviceWatch> deviceWatch_;
};

}  // namespace iserial
