#include "main_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdint>
#include <utility>

#include "about_dialog.h"
#include "latin1_text.h"
#include "printer_list_accessible.h"
#include "printer_list_view.h"
#include "printer_row_model.h"
#include "window_layout.h"

namespace iserial {

MainWindow::MainWindow(const ModelProfile& profile, DevicePlatform& platform, QWidget* parent)
    : QDialog(parent), profile_(profile) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(latin1Text(profile.caption));
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));

    PrinterListAccessible::install();
    list_ = new PrinterListView(this);

    // A line under the list for what the rows cannot say; all of it, with
    // the detail, in the tooltip. A long notice wraps rather than running
    // past the window's edge, where its "(and N more)" would be lost; the
    // list gives up the height.
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("noticeLabel"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    notice_->setWordWrap(true);
    notice_->hide();

    aboutButton_ = new QPushButton(latin1Text(window_layout::kAboutButtonText), this);
    aboutButton_->setObjectName(QStringLiteral("aboutButton"));
    aboutButton_->setFlat(true);
    refreshButton_ = new QPushButton(latin1Text(window_layout::kRefreshButtonText), this);
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    closeButton_ = new QPushButton(latin1Text(window_layout::kCloseButtonText), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    // No default button: Enter must not end the window by accident.
    for (QPushButton* b : {aboutButton_, refreshButton_, closeButton_}) b->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(aboutButton_);
    buttons->addStretch(1);
    buttons->addWidget(refreshButton_);
    buttons->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(notice_);
    layout->addLayout(buttons);

    presenter_ = std::make_unique<WindowPresenter>(profile, platform, *this);
    presenter_->setDoubleClickIntervalMs(QGuiApplication::styleHints()->mouseDoubleClickInterval());

    connect(list_, &PrinterListView::rowButtonPressed, this, [this](RowId id, bool byKey) {
        presenter_->rowButtonPressed(id, byKey ? WindowPresenter::PressSource::kKey
                                               : WindowPresenter::PressSource::kPointer);
    });
    connect(list_, &PrinterListView::rowButtonPressEnded, this,
            [this] { presenter_->pressEnded(); });
    connect(list_, &PrinterListView::rowButtonFocused, this,
            [this](RowId id, Qt::FocusReason reason) {
                // Qt also says Tab when it moves the focus on from a button
                // that a render disabled or removed: only a move the user
                // made outside a render counts.
                const bool byUser =
                    !rendering_ &&
                    (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                     reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason);
                presenter_->focusMovedTo(id, byUser);
            });
    connect(list_, &PrinterListView::rowButtonClicked, this,
            [this](RowId id) { presenter_->rowButtonClicked(id); });
    connect(refreshButton_, &QPushButton::clicked, this, [this] { presenter_->refreshPressed(); });
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(aboutButton_, &QPushButton::clicked, this, [this] {
        AboutDialog about(profile_, this);
        about.exec();
    });
    // The worker leaves its news with the presenter under a lock of the
    // presenter's and wakes this thread with a signal that carries nothing:
    // nothing the worker allocates is touched here, and the hand-over is one
    // ThreadSanitizer can see.
    connect(
        this, &MainWindow::woken, this, [this] { presenter_->deliver(); }, Qt::QueuedConnection);

    // Wide enough for all four columns side by side, tall enough for a few rows.
    int columnsWidth = 0;
    for (int c = 0; c < PrinterRowModel::kColumnCount; ++c) columnsWidth += list_->columnWidth(c);
    list_->setMinimumWidth(columnsWidth + 2 * list_->frameWidth() +
                           list_->verticalScrollBar()->sizeHint().width());
    resize(sizeHint().width(), window_layout::kWindowHeightPx);
    // Every pointer motion over the window, wherever it lands, says where
    // the pointer is.
    setMouseTracking(true);
    list_->setMouseTracking(true);
    list_->viewport()->setMouseTracking(true);
    qApp->installEventFilter(this);
    render(presenter_->view());
}

// The presenter goes first: its thread may still wake this window.
MainWindow::~MainWindow() {
    deviceWatch_.reset();
    qApp->removeEventFilter(this);
    presenter_.reset();
}

void MainWindow::watchDevices(std::unique_ptr<DeviceMonitor> monitor) {
    if (deviceWatch_ == nullptr) {
        connect(this, &MainWindow::devicesWoken, this, &MainWindow::takeDeviceChanges,
                Qt::QueuedConnection);
    }
    deviceWatch_.reset();
    deviceWatch_ = std::make_unique<DeviceWatch>(std::move(monitor),
                                                 [this] { emit devicesWoken(QPrivateSignal()); });
}

void MainWindow::takeDeviceChanges() {
    if (deviceWatch_ == nullptr || presenter_ == nullptr) return;
    presenter_->devicesChanged(deviceWatch_->take());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            const auto* widget = qobject_cast<QWidget*>(watched);
            if (widget == nullptr || widget->window() != this || presenter_ == nullptr) break;
            pointer_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            tellPointer();
            break;
        }
        case QEvent::Leave:
            if (watched == this && presenter_ != nullptr) {
                pointer_.reset();
                tellPointer();
            }
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

// Judged from screen positions, the buttons' as they stand now: an event
// that Qt makes up when a button moves under a still pointer tells the same
// place as the motion before it.
void MainWindow::tellPointer() {
    presenter_->pointerAt(pointer_ ? list_->rowOfButtonAt(*pointer_) : std::nullopt);
}

void MainWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window that opens under a still pointer has it over itself before
    // any motion says so.
    if (const QPoint at = QCursor::pos(); frameGeometry().contains(at)) pointer_ = at;
    presenter_->windowShown();
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    presenter_->windowPainted();
}

void MainWindow::closeRequested() { presenter_->closeRequested(); }

void MainWindow::bringToFront() {
    if (!presenter_->view().visible) return;
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::done(int result) {
    closeResult_ = result;
    presenter_->closeRequested();
}

void MainWindow::wake() { emit woken(QPrivateSignal()); }

void MainWindow::startTimer(int delayMs, std::function<void()> call) {
    // Tied to this window: no timer fires once it is gone.
    QTimer::singleShot(delayMs, this, std::move(call));
}

std::optional<MainWindow::FocusTarget> MainWindow::focusTargetOf(const QWidget* widget) const {
    if (widget == nullptr) return std::nullopt;
    if (widget == list_ && parkedFocus_) return parkedFocus_;
    for (QPushButton* button : {aboutButton_, refreshButton_, closeButton_}) {
        if (widget == button) return FocusTarget{button, std::nullopt};
    }
    for (int r = 0; r < list_->rowModel().rowCount(); ++r) {
        if (list_->buttonAt(r) == widget)
            return FocusTarget{nullptr, list_->rowModel().rowAt(r)->id};
    }
    return std::nullopt;
}

QPushButton* MainWindow::buttonOf(const FocusTarget& target) const {
    if (!target.row) return target.button;
    for (int r = 0; r < list_->rowModel().rowCount(); ++r) {
        if (list_->rowModel().rowAt(r)->id == *target.row) return list_->buttonAt(r);
    }
    return nullptr;
}

void MainWindow::keepFocus(const std::optional<FocusTarget>& target) {
    parkedFocus_.reset();
    if (!target) return;
    QPushButton* button = buttonOf(*target);
    if (button == nullptr) {
        // Its row is gone (Close): the list is the nearest place to go on
        // from, where Qt would have moved on to the next button in the
        // chain and a second Space would press it.
        list_->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (button->isEnabled()) {
        if (focusWidget() != button) button->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Qt moves the focus off a button it disables, to the next one in the
    // chain: a second Space on Refresh would press Close. The list holds it
    // instead, where Space and Enter press nothing and Escape still closes.
    list_->setFocus(Qt::OtherFocusReason);
    parkedFocus_ = target;
}

void MainWindow::render(const WindowView& view) {
    const bool nested = std::exchange(rendering_, true);
    drawView(view);
    rendering_ = nested;
    // Once the buttons stand where this render put them.
    if (view.visible) tellPointer();
}

void MainWindow::drawView(const WindowView& view) {
    const std::optional<FocusTarget> focus = focusTargetOf(focusWidget());
    list_->setRows(view.rows);
    refreshButton_->setEnabled(view.refreshEnabled);
    closeButton_->setEnabled(view.closeEnabled);
    if (view.busy) {
        list_->viewport()->setCursor(Qt::BusyCursor);
    } else {
        list_->viewport()->unsetCursor();
    }
    if (view.noticeLine.empty()) {
        notice_->hide();
        notice_->clear();
        notice_->setToolTip(QString());
    } else {
        QStringList lines;
        for (const std::string& line : view.notices) lines << QString::fromStdString(line);
        notice_->setText(QString::fromStdString(view.noticeLine));
        notice_->setToolTip(lines.join(u'\n'));
        notice_->show();
    }
    if (view.visible) keepFocus(focus);
    if (!view.visible && isVisible()) QDialog::done(closeResult_);
    const bool workEnded = busyShown_ && !view.busy;
    busyShown_ = view.busy;
    if (workEnded) emit workFinished();
}

void MainWindow::finish() { emit closed(); }

}  // namespace iserial
