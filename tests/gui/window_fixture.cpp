/*
 * Drives a real main window over simulated printers. addPrinter() puts printers on the platform,
 * open() builds the window and returns once the first pass is over and the rows have held still,
 * and the click helpers send mouse events and then wait for the work these start. row() reads back
 * what the model and the row's button show, ready to compare with readyLook() or closeLook(). The
 * helpers that click or read rows need a window to exist first.
 */
#include "window_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QWindow>

#include "printer_list_view.h"
#include "printer_row_model.h"

namespace iserial::testing {

// GoogleTest finds this by argument-dependent lookup, so it must stay in RowLook's namespace for a
// failed comparison to print readable rows.
void PrintTo(const RowLook& row, std::ostream* os) {
    *os << "{printer \"" << row.printer.toStdString() << "\", status \"" << row.status.toStdString()
        << "\", icon " << row.icon << ", button \"" << row.caption.toStdString() << "\" "
        << (row.buttonEnabled ? "enabled" : "disabled") << "}";
}

void WindowTest::SetUp() {
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(doubleClickIntervalMs);
}

// Works without a window and may run twice, so a test can call it between its own cases.
void WindowTest::TearDown() {
    if (window) window->hide();
    window.reset();
    // Objects given to deleteLater() go now, as no event loop runs between tests to delete them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::shared_ptr<SimulatedPrinter> WindowTest::addPrinter(const std::string& path,
                                                         const std::string& serial,
                                                         bool usbSerialOn) {
    auto printer = platform.addPrinter(profile().vendorId, profile().productId, path);
    test_printers::makeReady(*printer, serial, usbSerialOn);
    return printer;
}

void WindowTest::open() {
    // Set again because a test may have changed the interval after SetUp().
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(doubleClickIntervalMs);
    window = std::make_unique<MainWindow>(profile(), platform);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    waitUntilIdle();
    // The printers answer in any order: a row that an earlier printer's row
    // pushed down holds its button back a moment.
    settle();
}

void WindowTest::waitUntilIdle() {
    // The first pass is queued behind the first show; let it start.
    QApplication::processEvents();
    // Gives up after 2000 waits of 5 ms, about 10 s. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    for (int i = 0; i < 2000 && window->busy(); ++i) QTest::qWait(5);
    ASSERT_FALSE(window->busy()) << "the window's work did not end";
    QApplication::processEvents();
}

void WindowTest::clickRefresh() {
    QTest::mouseClick(windowButton("refreshButton"), Qt::LeftButton);
    waitUntilIdle();
}

// With the default interval of 100 ms this waits 250 ms; with 400 it waits 850 ms.
void WindowTest::settle() { QTest::qWait(2 * doubleClickIntervalMs + 50); }

void WindowTest::clickRowButton(int r) {
    // Settling comes before the centre is worked out, so that a row still moving can't leave the
    // click on an old spot.
    settle();
    ASSERT_NE(window->list()->buttonAt(r), nullptr) << "row " << r;
    const QPoint at = rowButtonCentre(r);
    comeTo(at);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    waitUntilIdle();
}

void WindowTest::comeTo(QPoint pos) {
    // The window's margin, outside every button.
    QTest::mouseMove(window->windowHandle(), QPoint(2, 2));
    // Coming from the margin makes this a real move onto the button even if the pointer was
    // already there.
    QTest::mouseMove(window->windowHandle(), pos);
}

QPoint WindowTest::rowButtonCentre(int r) const {
    const QPushButton* button = window->list()->buttonAt(r);
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value; a missing
    // button gives the point (0, 0).
    EXPECT_NE(button, nullptr) << "row " << r;
    return button != nullptr ? button->mapTo(window.get(), button->rect().center()) : QPoint();
}

void WindowTest::clickAt(QPoint pos) {
    settle();
    comeTo(pos);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pos);
    waitUntilIdle();
}

void WindowTest::doubleClickAt(QPoint pos) {
    settle();
    comeTo(pos);
    QWindow* handle = window->windowHandle();
    const QPointF global = handle->mapToGlobal(QPointF(pos));
    // The events carry their own timestamps, so however long the first click's work takes, the
    // presses stay 60 apart. If the last timestamp was 5000, they come at 6000 and 6060. The
    // interval must be longer than 60 for the two to pair up.
    int at = QTest::lastMouseTimestamp + 1000;
    for (int click = 0; click < 2; ++click) {
        qt_handleMouseEvent(handle, pos, global, Qt::LeftButton, Qt::LeftButton,
                            QEvent::MouseButtonPress, {}, at);
        qt_handleMouseEvent(handle, pos, global, Qt::NoButton, Qt::LeftButton,
                            QEvent::MouseButtonRelease, {}, at + 5);
        QApplication::processEvents();
        // Whatever the first click started is done before the second comes.
        waitUntilIdle();
        at += 60;
    }
    // QTest's own clicks come later by its clock, as single clicks.
    QTest::lastMouseTimestamp = at + QTest::mouseDoubleClickInterval;
}

int WindowTest::rowCount() const { return window->list()->model()->rowCount(); }

RowLook WindowTest::row(int r) const {
    const QAbstractItemModel* model = window->list()->model();
    RowLook look;
    look.printer = model->index(r, PrinterRowModel::kPrinterColumn).data().toString();
    look.status = model->index(r, PrinterRowModel::kStatusColumn).data().toString();
    look.icon = model->index(r, PrinterRowModel::kIconColumn)
                    .data(PrinterRowModel::kStatusIconRole)
                    .toInt();
    // A row without a button keeps the defaults: an empty caption, not enabled.
    if (const QPushButton* button = window->list()->buttonAt(r)) {
        look.caption = button->text();
        look.buttonEnabled = button->isEnabled();
    }
    return look;
}

QPushButton* WindowTest::windowButton(const char* objectName) const {
    auto* button = window->findChild<QPushButton*>(QString::fromLatin1(objectName));
    EXPECT_NE(button, nullptr) << objectName;
    return button;
}

bool WindowTest::closeEnabled() const { return windowButton("closeButton")->isEnabled(); }

RowLook WindowTest::readyLook(const std::string& serial, bool on) const {
    return RowLook{QStringLiteral("QM-VT840\n") + QString::fromStdString(serial),
                   on ? QStringLiteral("USB iSerialNumber = Enable")
                      : QStringLiteral("USB iSerialNumber = Disable"),
                   5, QStringLiteral("Switch"), true};
}

RowLook WindowTest::closeLook(const std::string& serial, const QString& status, int icon) const {
    return RowLook{QStringLiteral("QM-VT840\n") + QString::fromStdString(serial), status, icon,
                   QStringLiteral("Close"), true};
}

}  // namespace iserial::testing
