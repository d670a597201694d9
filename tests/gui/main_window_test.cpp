#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include "about_dialog.h"
#include "close_signals.h"
#include "printer_list_view.h"
#include "window_fixture.h"

namespace iserial::testing {
namespace {

using Fault = SimulatedPrinter::Fault;
using Transfer = SimulatedPrinter::Transfer;

constexpr char kLp0[] = "/dev/usb/lp0";
constexpr char kLp1[] = "/dev/usb/lp1";

using MainWindowTest = WindowTest;

// Holds a printer's exchanges until released (or a generous while has
// passed, so that a broken test fails instead of hanging).
struct Hold {
    std::atomic<bool> released = false;
    std::atomic<bool> reached = false;
    void operator()() {
        reached = true;
        for (int i = 0; i < 10000 && !released; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST_F(MainWindowTest, StartUpLook) {
    open();
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("QM-VT840   USB iSerialNumber Enable/Disable setting tool   V.1.00"));
    EXPECT_FALSE(window->windowIcon().isNull());

    QPushButton* refresh = windowButton("refreshButton");
    QPushButton* close = windowButton("closeButton");
    EXPECT_EQ(refresh->text(), QStringLiteral("Refresh"));
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    EXPECT_TRUE(close->isEnabled()) << "no printer, nothing being written";
    // "Refresh" then "Close", in the bottom right corner, below the list.
    const QRect list = window->list()->geometry();
    EXPECT_LT(refresh->geometry().right(), close->geometry().left());
    EXPECT_EQ(refresh->geometry().top(), close->geometry().top());
    EXPECT_GT(refresh->geometry().top(), list.bottom());
    EXPECT_LE(window->width() - close->geometry().right(), 24);
    EXPECT_LE(window->height() - close->geometry().bottom(), 24);
    EXPECT_GT(refresh->geometry().left(), window->width() / 2);
    // Enter has no default button to press.
    for (const QPushButton* b : window->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->isDefault() || b->autoDefault()) << b->text().toStdString();
    }
}

TEST_F(MainWindowTest, CaptionIsTheModelsOwn) {
    const ModelProfile& kb7 = profiles::vtKb7();
    MainWindow other(kb7, platform);
    EXPECT_EQ(other.windowTitle(),
              QStringLiteral("VT-KB7   USB iSerialNumber Enable/Disable setting tool   V.1.00"));
}

TEST_F(MainWindowTest, ListFitsWithoutAHorizontalScrollBar) {
    for (int i = 0; i < 6; ++i) addPrinter("/dev/usb/lp" + std::to_string(i), "SN", true);
    open();
    ASSERT_EQ(rowCount(), 6);
    PrinterListView* list = window->list();
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());

    // Also once there are more rows than room: the vertical bar takes its
    // share of the width.
    window->resize(window->width(), 160);
    QApplication::processEvents();
    ASSERT_TRUE(list->verticalScrollBar()->isVisible());
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
}

TEST_F(MainWindowTest, EveryWayOutEndsTheWindowButEnter) {
    struct Way {
        const char* name;
        std::function<void(WindowTest&)> act;
        bool ends;
    };
    const std::vector<Way> ways{
        {"Close button",
         [](WindowTest& t) { QTest::mouseClick(t.windowButton("closeButton"), Qt::LeftButton); },
         true},
        {"Escape",
         [](WindowTest& t) {
             QWidget* focus = QApplication::focusWidget();
             QTest::keyClick(focus != nullptr ? focus : t.window.get(), Qt::Key_Escape);
         },
         true},
        {"window close box", [](WindowTest& t) { t.window->windowHandle()->close(); }, true},
        {"SIGTERM", [](WindowTest&) { ::raise(SIGTERM); }, true},
        {"SIGHUP", [](WindowTest&) { ::raise(SIGHUP); }, true},
        // Enter finds no default button to press: the window stays.
        {"Enter",
         [](WindowTest& t) {
             QWidget* focus = QApplication::focusWidget();
             QTest::keyClick(focus != nullptr ? focus : t.window.get(), Qt::Key_Return);
             QTest::keyClick(t.window.get(), Qt::Key_Enter);
         },
         false},
    };
    addPrinter(kLp0, "SN0001", true);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        open();
        // As the program wires them.
        CloseSignals closeSignals;
        ASSERT_TRUE(closeSignals.installed());
        QObject::connect(&closeSignals, &CloseSignals::received, window.get(),
                         &MainWindow::closeRequested);
        QSignalSpy closed(window.get(), &MainWindow::closed);
        EXPECT_EQ(rowCount(), 1) << "the first pass ran when it opened";
        way.act(*this);
        if (way.ends) {
            EXPECT_TRUE(closed.count() == 1 || closed.wait(5000));
            EXPECT_EQ(closed.count(), 1);
            EXPECT_FALSE(window->isVisible());
        } else {
            QTest::qWait(100);
            EXPECT_EQ(closed.count(), 0);
            EXPECT_TRUE(window->isVisible());
        }
        TearDown();
    }
}

TEST_F(MainWindowTest, AboutBoxOpensByMouseAndByKeyboard) {
    open();
    QPushButton* about = windowButton("aboutButton");
    EXPECT_EQ(about->text(), QStringLiteral("Version Info(&A)..."));

    const std::vector<std::pair<const char*, std::function<void()>>> ways{
        {"mouse", [&] { QTest::mouseClick(about, Qt::LeftButton); }},
        {"Alt+A", [&] { QTest::keyClick(window.get(), Qt::Key_A, Qt::AltModifier); }},
    };
    for (const auto& [name, openBox] : ways) {
        SCOPED_TRACE(name);
        bool seen = false;
        // The box may open at once or after the button's click animation:
        // look for it until it is there.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
            if (box == nullptr || seen) return;
            seen = true;
            poll.stop();
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Version Info setting tool"));
            QStringList texts;
            bool hasPicture = false;
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) texts << label->text();
                hasPicture = hasPicture || !label->pixmap().isNull();
            }
            EXPECT_TRUE(hasPicture) << "the application icon";
            EXPECT_TRUE(texts.contains(
                QStringLiteral("USB iSerialNumber Enable/Disable setting tool Version 01.00")));
            EXPECT_EQ(texts.size(), 2) << texts.join(u'|').toStdString();
            auto* buttons = box->findChild<QDialogButtonBox*>();
            QPushButton* ok = buttons != nullptr ? buttons->button(QDialogButtonBox::Ok) : nullptr;
            if (ok == nullptr) {
                ADD_FAILURE() << "no OK button";
                box->reject();
                return;
            }
            EXPECT_TRUE(ok->isDefault());
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        poll.start(10);
        // A closed box need not hand the activation back on this platform.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        openBox();
        for (int i = 0; i < 200 && (!seen || QApplication::activeModalWidget() != nullptr); ++i) {
            QTest::qWait(10);
        }
        poll.stop();
        EXPECT_TRUE(seen);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "OK closed the box";
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(MainWindowTest, RefreshFindsAPrinterPluggedInLaterAndNothingHappensOnItsOwn) {
    open();
    EXPECT_EQ(rowCount(), 0);
    auto printer = addPrinter(kLp0, "SN0001", false);
    QTest::qWait(300);
    EXPECT_TRUE(printer->log().empty()) << "no scan happens on its own";
    EXPECT_EQ(rowCount(), 0);
    clickRefresh();
    ASSERT_EQ(rowCount(), 1);
    EXPECT_EQ(row(0), readyLook("SN0001", false));
}

// Rows brought into each state by pressing the window's buttons, as an
// operator would, show the state's text, icon and button.
TEST_F(MainWindowTest, RowsShowTheirStatusTextIconAndButton) {
    auto a = addPrinter(kLp0, "SN-A", true);
    auto b = addPrinter(kLp1, "SN-B", false);
    auto c = addPrinter("/dev/usb/lp2", "SN-C", true);
    c->setModeSetting("QVRMD1");
    c->setModelCodeReply("0000B");
    open();
    ASSERT_EQ(rowCount(), 3);
    EXPECT_EQ(row(0), readyLook("SN-A", true));
    EXPECT_EQ(row(1), readyLook("SN-B", false));
    EXPECT_EQ(row(2), readyLook("SN-C", true));

    clickRowButton(0);
    EXPECT_EQ(row(0), closeLook("SN-A", QString::fromLatin1(kPowerCycle), 1));
    clickRowButton(2);
    EXPECT_EQ(row(2), closeLook("SN-C", QStringLiteral("Cannot update from this firmware."), 0));
    b->setStatus("00001");
    clickRefresh();
    EXPECT_EQ(row(1), closeLook("SN-B", QStringLiteral("Printer is busy."), 0));
    platform.unplug(kLp1);
    clickRefresh();
    EXPECT_EQ(row(1), closeLook("SN-B", QStringLiteral("Disconnected"), 2));
    EXPECT_TRUE(closeEnabled());
}

// A printer pulled out while it is asked, at a Refresh or at a Switch
// before anything is written: its row says Disconnected at once, not an
// empty status until the next Refresh.
TEST_F(MainWindowTest, PrinterUnpluggedWhileAskedShowsDisconnected) {
    auto a = addPrinter(kLp0, "SN-A", true);
    auto b = addPrinter(kLp1, "SN-B", false);
    open();
    ASSERT_EQ(rowCount(), 2);
    a->injectFault("STATUS", "", Fault::unplug(Transfer::kBodyRead));
    clickRefresh();
    EXPECT_EQ(row(0), closeLook("SN-A", QStringLiteral("Disconnected"), 2));
    EXPECT_EQ(row(1), readyLook("SN-B", false));

    b->injectFault("MNT_RD", "USB_ISERI_SET", Fault::unplug(Transfer::kHeaderRead));
    clickRowButton(1);
    EXPECT_EQ(row(1), closeLook("SN-B", QStringLiteral("Disconnected"), 2));
    EXPECT_TRUE(test_printers::writtenSettings(*b, test_printers::Blocks::kWithDigits).empty());
}

// While the switch checks the printer, before it writes, the row says so
// and nothing can be pressed; the window keeps painting meanwhile.
TEST_F(MainWindowTest, RowSaysNowUpdatingAndNothingCanBePressedWhileThePrinterIsWritten) {
    auto a = addPrinter(kLp0, "SN-A", true);
    open();
    // The status question right before the write is held on its way.
    Hold hold;
    platform.setWriteHook([&](const std::string&, const unsigned char* bytes, std::size_t n) {
        if (n == 32 && std::string(reinterpret_cast<const char*>(bytes) + 2, 6) == "STATUS") {
            hold();
        }
    });
    settle();
    QTest::mouseClick(window->list()->buttonAt(0), Qt::LeftButton);
    for (int i = 0; i < 2000 && !hold.reached; ++i) QTest::qWait(5);
    ASSERT_TRUE(hold.reached) << "the status question before the write began";
    const RowLook updating{readyLook("SN-A", true).printer, QStringLiteral("Now updating"), 3,
                           QStringLiteral("Switch"), false};
    for (int i = 0; i < 200 && row(0) != updating; ++i) QTest::qWait(5);
    EXPECT_EQ(row(0), updating);
    EXPECT_TRUE(window->busy());
    EXPECT_FALSE(closeEnabled());
    EXPECT_FALSE(windowButton("refreshButton")->isEnabled());
    for (const CommandRecord& r : a->log()) EXPECT_NE(r.command, "MNT_WT") << "not written yet";

    hold.released = true;
    waitUntilIdle();
    platform.setWriteHook(nullptr);
    EXPECT_EQ(row(0), closeLook("SN-A", QString::fromLatin1(kPowerCycle), 1));
    EXPECT_TRUE(closeEnabled());
    EXPECT_TRUE(windowButton("refreshButton")->isEnabled());
}

TEST_F(MainWindowTest, CloseInARowRemovesItAndTheNextRowActsOnItsOwnPrinter) {
    auto a = addPrinter(kLp0, "SN-A", true);
    auto b = addPrinter(kLp1, "SN-B", false);
    open();
    a->injectFault("MNT_WT", "", Fault::fail(Transfer::kDataWrite));
    clickRowButton(0);
    ASSERT_EQ(row(0), closeLook("SN-A", QStringLiteral("Setting failed."), 2));
    EXPECT_TRUE(closeEnabled());

    clickRowButton(0);
    ASSERT_EQ(rowCount(), 1);
    RowLook movedUp = readyLook("SN-B", false);
    movedUp.buttonEnabled = false;
    EXPECT_EQ(row(0), movedUp) << "held back a moment after it moved up";
    settle();
    EXPECT_EQ(row(0), readyLook("SN-B", false));
    clickRowButton(0);
    EXPECT_EQ(b->pendingUsbSerialEnabled(), true);
    EXPECT_FALSE(a->pendingUsbSerialEnabled().has_value());
}

// The second click of a double-click lands wherever the mouse is when it
// comes: after a row's Close, on the row that moved up into its place.
TEST_F(MainWindowTest, DoubleClickOnCloseClosesOnlyItsRow) {
    auto a = addPrinter(kLp0, "SN-A", true);
    auto b = addPrinter(kLp1, "SN-B", true);
    open();
    clickRowButton(0);
    ASSERT_EQ(row(0), closeLook("SN-A", QString::fromLatin1(kPowerCycle), 1));

    doubleClickAt(rowButtonCentre(0));
    QApplication::processEvents();
    ASSERT_EQ(rowCount(), 1);
    settle();
    EXPECT_EQ(row(0), readyLook("SN-B", true)) << "the printer that moved up was not switched";
    EXPECT_FALSE(b->pendingUsbSerialEnabled().has_value());

    // A click of its own there acts on that row.
    clickAt(rowButtonCentre(0));
    EXPECT_EQ(row(0), closeLook("SN-B", QString::fromLatin1(kPowerCycle), 1));
    EXPECT_EQ(b->pendingUsbSerialEnabled(), false);
}

TEST_F(MainWindowTest, DoubleClickOnSwitchIsOneSwitch) {
    auto a = addPrinter(kLp0, "SN-A", true);
    open();
    doubleClickAt(rowButtonCentre(0));
    QApplication::processEvents();
    ASSERT_EQ(rowCount(), 1) << "the second click did not close the row it had just switched";
    EXPECT_EQ(row(0), closeLook("SN-A", QString::fromLatin1(kPowerCycle), 1));
    int writes = 0;
    for (const CommandRecord& r : a->log()) writes += r.command == "MNT_WT" ? 1 : 0;
    EXPECT_EQ(writes, 1);
}

// The keyboard stays where the user put it: Space on Refresh twice is two
// passes and never a close, even when the second Space comes while the
// first pass runs; Space on a row's Switch leaves the focus on that button;
// Escape closes the window while a printer is being written.
TEST_F(MainWindowTest, FocusStaysWhereTheUserPutItAndEscapeAlwaysCloses) {
    auto a = addPrinter(kLp0, "SN-A", true);
    open();
    QPushButton* refresh = windowButton("refreshButton");
    refresh->setFocus(Qt::TabFocusReason);
    Hold hold;
    a->setCommandObserver([&](const CommandRecord&) { hold(); });
    QTest::keyClick(refresh, Qt::Key_Space);
    for (int i = 0; i < 2000 && !hold.reached; ++i) QTest::qWait(5);
    ASSERT_TRUE(hold.reached) << "the pass runs";
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible()) << "the second Space closed the window";
    hold.released = true;
    waitUntilIdle();
    a->setCommandObserver(nullptr);
    EXPECT_EQ(QApplication::focusWidget(), refresh) << "back on Refresh once it is enabled";
    const std::size_t asked = a->log().size();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    waitUntilIdle();
    EXPECT_GT(a->log().size(), asked) << "the second Space on Refresh was a second pass";

    // Tab to the row's Switch and press it with Space: the focus is there
    // again once the switch is done, and Escape during a switch closes.
    settle();
    window->list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QPushButton* rowButton = window->list()->buttonAt(0);
    ASSERT_EQ(QApplication::focusWidget(), rowButton);
    QTest::keyClick(rowButton, Qt::Key_Space);
    waitUntilIdle();
    EXPECT_EQ(row(0), closeLook("SN-A", QString::fromLatin1(kPowerCycle), 1));
    EXPECT_EQ(QApplication::focusWidget(), window->list()->buttonAt(0));

    auto b = addPrinter(kLp1, "SN-B", true);
    clickRefresh();
    ASSERT_EQ(rowCount(), 2);
    Hold block;
    platform.setWriteHook([&](const std::string&, const unsigned char* bytes, std::size_t n) {
        if (n > 0 && bytes[0] != 0x1B) block();
    });
    settle();
    comeTo(rowButtonCentre(1));
    QTest::mouseClick(window->list()->buttonAt(1), Qt::LeftButton);
    for (int i = 0; i < 2000 && !block.reached; ++i) QTest::qWait(5);
    ASSERT_TRUE(block.reached);
    QSignalSpy closed(window.get(), &MainWindow::closed);
    ASSERT_NE(QApplication::focusWidget(), nullptr) << "the keyboard still reaches the window";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    block.released = true;
    EXPECT_TRUE(closed.wait(5000));
    platform.setWriteHook(nullptr);
    EXPECT_EQ(test_printers::writtenSettings(*b, test_printers::Blocks::kWhole),
              std::vector<std::string>{"00"});
}

// What the rows cannot say shows in one line under them, in the words every
// front end uses, and goes when it no longer holds.
TEST_F(MainWindowTest, NoticeLineSaysWhatTheRowsCannot) {
    addPrinter(kLp0, "SN-A", true);
    addPrinter(kLp1, "SN-B", true);
    platform.setHeldElsewhere(kLp1, true);
    open();
    auto* notice = window->findChild<QLabel*>(QStringLiteral("noticeLabel"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(),
              QStringLiteral("/dev/usb/lp1: busy; another program (CUPS, for example) is using "
                             "the printer. Try again once it is done."));
    EXPECT_EQ(rowCount(), 1);

    // 20 attached: the pass takes 6 and says so.
    for (int i = 2; i < 20; ++i) addPrinter("/dev/usb/lp" + std::to_string(i), "SN", true);
    clickRefresh();
    EXPECT_TRUE(notice->text().endsWith(QStringLiteral("(and 1 more)")))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->toolTip().contains(
        QStringLiteral("14 more QM-VT840 printers are attached than one pass takes (6)")))
        << notice->toolTip().toStdString();
    EXPECT_EQ(notice->toolTip().count(u'\n'), 1);

    platform.setHeldElsewhere(kLp1, false);
    for (int i = 2; i < 20; ++i) platform.unplug("/dev/usb/lp" + std::to_string(i));
    clickRefresh();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(row(rowCount() - 1), readyLook("SN-B", true)) << "free again, it gets its row";
}

// A notice too long for one line wraps at the window's default size: all
// of it shows, the count of the others at its end included, and the
// tooltip holds every notice with the nodes left out.
TEST_F(MainWindowTest, LongNoticeLineShowsInFullWithItsCount) {
    open();
    for (int i = 0; i < 6; ++i) {
        platform.addDevice(profile().vendorId, profile().productId,
                           {"/dev/usb/lp" + std::to_string(i)});
    }
    addPrinter("/dev/usb/lp6", "SN-G", true);
    addPrinter("/dev/usb/lp10", "SN-K", true);
    clickRefresh();
    auto* notice = window->findChild<QLabel*>(QStringLiteral("noticeLabel"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->isVisible());
    const QString text = notice->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("/dev/usb/lp0, /dev/usb/lp1, ")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("  (and 1 more)"))) << text.toStdString();

    const QRect shown = notice->contentsRect();
    const QRect needed = notice->fontMetrics().boundingRect(QRect(0, 0, shown.width(), 100000),
                                                            Qt::TextWordWrap | Qt::AlignLeft, text);
    EXPECT_LE(needed.width(), shown.width());
    EXPECT_LE(needed.height(), shown.height()) << "the label is too short for its text";
    EXPECT_TRUE(
        window->rect().contains(QRect(notice->mapTo(window.get(), QPoint()), notice->size())))
        << "the label lies inside the window";
    EXPECT_GT(window->list()->viewport()->height(), 0) << "the list keeps its place";

    EXPECT_TRUE(
        notice->toolTip().endsWith(QStringLiteral("Left out: /dev/usb/lp6, /dev/usb/lp10.")))
        << notice->toolTip().toStdString();
}

// A node another program holds when Switch is clicked is tried again for a
// while, the row saying "Please wait..." meanwhile: held throughout, the row
// stays as it was, Switch enabled, and the line says busy; free within the
// while, the printer is written.
TEST_F(MainWindowTest, BusyNodeAtSwitchIsWaitedForWhileTheRowSaysSo) {
    auto a = addPrinter(kLp0, "SN-A", true);
    open();
    ASSERT_EQ(row(0), readyLook("SN-A", true));
    platform.setHeldElsewhere(kLp0, true);
    clickRowButton(0);
    EXPECT_EQ(row(0), readyLook("SN-A", true));
    auto* notice = window->findChild<QLabel*>(QStringLiteral("noticeLabel"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(),
              QStringLiteral("/dev/usb/lp0: busy; another program (CUPS, for example) is using "
                             "the printer. Try again once it is done."));
    EXPECT_EQ(a->pendingUsbSerialEnabled(), std::nullopt);

    settle();
    // The click's work is still waiting for the node when the row is read.
    comeTo(rowButtonCentre(0));
    QTest::mouseClick(window->list()->buttonAt(0), Qt::LeftButton);
    for (int i = 0; i < 400 && row(0).status != QStringLiteral("Please wait..."); ++i) {
        QTest::qWait(5);
    }
    EXPECT_EQ(row(0).status, QStringLiteral("Please wait..."));
    EXPECT_FALSE(row(0).buttonEnabled);
    platform.setHeldElsewhere(kLp0, false);
    waitUntilIdle();
    EXPECT_EQ(row(0), closeLook("SN-A", QString::fromLatin1(kPowerCycle), 1));
    EXPECT_EQ(a->pendingUsbSerialEnabled(), false);
    EXPECT_FALSE(notice->isVisible());
}

// What a Switch could not do is said on the line, never left to a guess:
// a device list that cannot be read changes no row, and a write that failed
// after its command went out may have been written.
TEST_F(MainWindowTest, SwitchThatCouldNotFinishSaysWhatMayHaveHappened) {
    auto a = addPrinter(kLp0, "SN-A", true);
    auto b = addPrinter(kLp1, "SN-B", true);
    open();
    auto* notice = window->findChild<QLabel*>(QStringLiteral("noticeLabel"));
    ASSERT_NE(notice, nullptr);

    platform.setListFails(true);
    clickRowButton(1);
    EXPECT_EQ(row(0), readyLook("SN-A", true));
    EXPECT_EQ(row(1), readyLook("SN-B", true));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("The USB devices could not be listed")))
        << notice->text().toStdString();
    platform.setListFails(false);
    clickRefresh();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(row(1), readyLook("SN-B", true));

    b->injectFault("MNT_WT", "USB_ISERI_SET", Fault::fail(Transfer::kDataWrite));
    clickRowButton(1);
    EXPECT_EQ(row(1), closeLook("SN-B", QStringLiteral("Setting failed."), 2));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(),
              QStringLiteral("/dev/usb/lp1: the setting may have been written; the printer failed "
                             "after the command went out. Close its row, power-cycle the printer "
                             "and press Refresh to see which setting it has."));
    EXPECT_EQ(row(0), readyLook("SN-A", true));
    EXPECT_EQ(a->pendingUsbSerialEnabled(), std::nullopt);
}

// The printers are asked off the window's thread: the window is on the
// screen before any printer is asked, its event loop keeps turning while a
// printer keeps it waiting, and a printer's row shows as soon as that
// printer is done: above one shown already when its printer comes first.
TEST_F(MainWindowTest, WindowShowsAtOnceAndRowsComeAsTheirPrintersAnswer) {
    auto slow = addPrinter(kLp0, "SN-S", true);
    auto ready = addPrinter(kLp1, "SN-R", true);
    Hold hold;
    slow->setCommandObserver([&](const CommandRecord&) { hold(); });

    window = std::make_unique<MainWindow>(profile(), platform);
    struct FirstPaint : QObject {
        SimulatedPrinter* printer;
        std::optional<std::size_t> commandsThen;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && !commandsThen) {
                commandsThen = printer->log().size();
            }
            return false;
        }
    } firstPaint;
    firstPaint.printer = ready.get();
    window->installEventFilter(&firstPaint);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (int i = 0; i < 2000 && rowCount() == 0; ++i) QTest::qWait(5);
    window->removeEventFilter(&firstPaint);
    EXPECT_EQ(firstPaint.commandsThen, 0u) << "painted before any printer was asked";
    ASSERT_EQ(rowCount(), 1) << "the ready printer's row, while the slow one is held";
    EXPECT_TRUE(window->busy());
    RowLook waiting = readyLook("SN-R", true);
    waiting.buttonEnabled = false;
    EXPECT_EQ(row(0), waiting);
    EXPECT_FALSE(windowButton("refreshButton")->isEnabled());

    hold.released = true;
    waitUntilIdle();
    slow->setCommandObserver(nullptr);
    ASSERT_EQ(rowCount(), 2);
    EXPECT_EQ(row(0), readyLook("SN-S", true));
    // The row that moved down holds its button back a moment.
    EXPECT_EQ(row(1), waiting);
    settle();
    EXPECT_EQ(row(1), readyLook("SN-R", true));
    EXPECT_EQ(window->list()->buttonAt(1)->accessibleName(),
              QStringLiteral("Switch QM-VT840 SN-R"));
}

// Closing the window while a printer keeps a pass busy hides it at once,
// before the exchange under way is over; the window says it is done once
// that exchange is over, and the printer is asked nothing more.
TEST_F(MainWindowTest, ClosingDuringAPassHidesTheWindowAtOnce) {
    open();
    auto slow = addPrinter(kLp0, "SN-S", true);
    Hold hold;
    slow->setCommandObserver([&](const CommandRecord&) { hold(); });
    QTest::mouseClick(windowButton("refreshButton"), Qt::LeftButton);
    for (int i = 0; i < 2000 && !hold.reached; ++i) QTest::qWait(5);
    ASSERT_TRUE(hold.reached);
    QSignalSpy closed(window.get(), &MainWindow::closed);

    QTest::mouseClick(windowButton("closeButton"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible()) << "hidden while the printer still holds the exchange";
    EXPECT_TRUE(window->busy());
    QTest::qWait(50);
    EXPECT_EQ(closed.count(), 0);
    hold.released = true;
    EXPECT_TRUE(closed.wait(5000));
    slow->setCommandObserver(nullptr);
    EXPECT_FALSE(window->busy());
    EXPECT_EQ(commands(*slow), std::vector<std::string>{"STATUS"});
    EXPECT_EQ(platform.openHandles(), 0);
}

// A logout or `kill` while the printer is slow to take the data block of a
// Switch: the window hides at once, the printer gets the whole block and
// nothing after it, and only then does the window say it is done.
TEST_F(MainWindowTest, SignalDuringTheDataBlockHidesTheWindowAndTheWholeBlockGoesOut) {
    const std::pair<int, const char*> closeSignalsToSend[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    int node = 0;
    for (const auto& [signal, name] : closeSignalsToSend) {
        SCOPED_TRACE(name);
        const std::string path = "/dev/usb/lp" + std::to_string(node++);
        auto printer = addPrinter(path, "SN-A", true);
        open();
        CloseSignals closeSignals;
        ASSERT_TRUE(closeSignals.installed());
        QObject::connect(&closeSignals, &CloseSignals::received, window.get(),
                         &MainWindow::closeRequested);
        QSignalSpy closed(window.get(), &MainWindow::closed);
        Hold hold;
        platform.setWriteHook([&](const std::string&, const unsigned char* bytes, std::size_t n) {
            if (n > 0 && bytes[0] != 0x1B) hold();
        });
        settle();
        QTest::mouseClick(window->list()->buttonAt(0), Qt::LeftButton);
        for (int i = 0; i < 2000 && !hold.reached; ++i) QTest::qWait(5);
        ASSERT_TRUE(hold.reached) << "the data block's write began";
        const std::size_t taken = printer->log().size();

        ::raise(signal);
        for (int i = 0; i < 400 && window->isVisible(); ++i) QTest::qWait(5);
        EXPECT_FALSE(window->isVisible()) << "hidden while the block is held";
        EXPECT_EQ(closed.count(), 0);
        hold.released = true;
        EXPECT_TRUE(closed.wait(5000));
        platform.setWriteHook(nullptr);
        EXPECT_EQ(test_printers::writtenSettings(*printer, test_printers::Blocks::kWhole),
                  std::vector<std::string>{"00"});
        EXPECT_EQ(printer->log().size(), taken + 1) << "the write, and nothing after it";
        EXPECT_EQ(printer->discardedInputBytes(), 0u);
        TearDown();
        platform.unplug(path);
    }
}

}  // namespace
}  // namespace iserial::testing
