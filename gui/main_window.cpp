#include "main_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "about_dialog.h"
#include "latin1_text.h"
#include "printer_list_view.h"
#include "printer_row_model.h"

namespace iserial {
namespace {

// How long after it shows the window waits for its first paint before it
// asks the printers all the same.
constexpr int kFirstPassLatestMs = 500;

}  // namespace

MainWindow::MainWindow(const ModelProfile& profile, DevicePlatform& platform, QWidget* parent)
    : QDialog(parent), session_(profile, platform) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(latin1Text(profile.caption));
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));

    list_ = new PrinterListView(profile, this);

    // One line under the list for what the rows cannot say; all of it in
    // the tooltip when there is more than one thing to say.
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("noticeLabel"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(false);
    notice_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    notice_->hide();

    aboutButton_ = new QPushButton(QStringLiteral("Version Info(&A)..."), this);
    aboutButton_->setObjectName(QStringLiteral("aboutButton"));
    aboutButton_->setFlat(true);
    refreshButton_ = new QPushButton(QStringLiteral("Refresh"), this);
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    closeButton_ = new QPushButton(QStringLiteral("Close"), this);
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

    connect(list_, &PrinterListView::rowButtonClicked, this, &MainWindow::onRowButton);
    connect(refreshButton_, &QPushButton::clicked, this, &MainWindow::refresh);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(aboutButton_, &QPushButton::clicked, this, [this] {
        AboutDialog about(session_.profile(), this);
        about.exec();
    });
    // The worker hands its news over through members under a lock of ours
    // and signals that wake this thread: nothing the worker allocates is
    // touched here, and the hand-over is one ThreadSanitizer can see.
    connect(this, &MainWindow::workProgressed, this, &MainWindow::showProgress,
            Qt::QueuedConnection);
    connect(this, &MainWindow::workEnded, this, &MainWindow::finishWork, Qt::QueuedConnection);
    session_.setProgressHandler([this] {
        // On the worker: the row says "Now updating" before the printer is
        // written. The window gets a copy of the rows to show.
        {
            const std::lock_guard lock(progressMutex_);
            progressRows_ = session_.rows();
        }
        emit workProgressed(QPrivateSignal());
    });

    // Wide enough for all four columns side by side, tall enough for a few rows.
    int columnsWidth = 0;
    for (int c = 0; c < PrinterRowModel::kColumnCount; ++c) columnsWidth += list_->columnWidth(c);
    list_->setMinimumWidth(columnsWidth + 2 * list_->frameWidth() +
                           list_->verticalScrollBar()->sizeHint().width());
    resize(sizeHint().width(), 360);
}

MainWindow::~MainWindow() { stopWork(); }

void MainWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The first pass starts once the window has been painted; should the
    // window system never ask for a paint, it starts all the same.
    QTimer::singleShot(kFirstPassLatestMs, this, &MainWindow::firstPass);
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (!scanned_) QMetaObject::invokeMethod(this, &MainWindow::firstPass, Qt::QueuedConnection);
}

void MainWindow::firstPass() {
    if (scanned_) return;
    scanned_ = true;
    refresh();
}

void MainWindow::done(int result) {
    stopWork();
    QDialog::done(result);
}

void MainWindow::refresh() {
    startWork([this] { session_.scan(); });
}

void MainWindow::onRowButton(RowId id) {
    if (busy()) return;
    const PrinterRow* row = session_.row(id);
    if (row == nullptr) return;
    switch (row->action()) {
        case RowAction::kSwitch:
            startWork([this, id] { session_.switchSetting(id); });
            break;
        case RowAction::kClose:
            // Speaks to no printer: nothing to wait for.
            session_.closeRow(id);
            showRows();
            break;
        case RowAction::kWait:
            break;
    }
}

void MainWindow::startWork(std::function<void()> work) {
    if (busy()) return;
    showBusy(true);
    worker_ = std::thread([this, work = std::move(work)] {
        work();
        emit workEnded(QPrivateSignal());
    });
}

void MainWindow::showProgress() {
    std::optional<std::vector<PrinterRow>> rows;
    {
        const std::lock_guard lock(progressMutex_);
        rows.swap(progressRows_);
    }
    if (!rows) return;
    list_->setRows(*rows);
    closeButton_->setEnabled(false);
}

void MainWindow::finishWork() {
    // Stopped and joined already when the window closed meanwhile.
    if (!worker_.joinable()) return;
    worker_.join();
    showBusy(false);
    showRows();
    showNotices();
    emit workFinished();
}

void MainWindow::stopWork() {
    if (!worker_.joinable()) return;
    session_.requestStop();
    worker_.join();
}

void MainWindow::showBusy(bool busy) {
    refreshButton_->setEnabled(!busy);
    list_->setButtonsEnabled(!busy);
    if (busy) {
        list_->viewport()->setCursor(Qt::BusyCursor);
    } else {
        list_->viewport()->unsetCursor();
    }
}

void MainWindow::showRows() {
    list_->setRows(session_.rows());
    closeButton_->setEnabled(session_.closeAllowed());
}

void MainWindow::showNotices() {
    QStringList lines;
    for (const Notice& notice : session_.notices()) {
        const std::string text = noticeText(notice, session_.profile());
        lines << QString::fromStdString(text);
        // The line on standard error stays for those who start the program
        // from a terminal and for the system log.
        if (notice.kind == Notice::Kind::kAccessDenied &&
            toldAccessDenied_.insert(notice.path).second) {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
    }
    if (lines.isEmpty()) {
        notice_->hide();
        notice_->clear();
        notice_->setToolTip(QString());
        return;
    }
    QString line = lines.front();
    if (lines.size() > 1) line += QStringLiteral("  (and %1 more)").arg(lines.size() - 1);
    notice_->setText(line);
    notice_->setToolTip(lines.join(u'\n'));
    notice_->show();
}

}  // namespace iserial
