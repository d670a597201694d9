// Presses on the rows' buttons as a person makes them, through the window
// system: a pointer that stays on one spot, a focus that stays on one
// button, rows that move under them, and assistive technology.

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "printer_list_view.h"
#include "window_fixture.h"

namespace iserial::testing {
namespace {

using test_printers::Blocks;
using test_printers::writtenSettings;
using Lines = std::vector<std::string>;

class RowPressTest : public WindowTest {
protected:
    void SetUp() override {
        // As on the desktop where the clicks walked down the list.
        doubleClickIntervalMs = 400;
        WindowTest::SetUp();
    }

    // Printers A, B, C on nodes of their own for each case of a test.
    void plugThree() {
        for (const char* serial : {"SN-A", "SN-B", "SN-C"}) {
            printers.push_back(addPrinter("/dev/usb/lp" + std::to_string(node++), serial));
        }
    }
    void unplugAll() {
        TearDown();
        for (int n = 0; n < node; ++n) platform.unplug("/dev/usb/lp" + std::to_string(n));
        printers.clear();
    }
    Lines written() const {
        Lines serials;
        for (std::size_t i = 0; i < printers.size(); ++i) {
            if (!writtenSettings(*printers[i], Blocks::kWithDigits).empty()) {
                serials.push_back(std::string("SN-") + static_cast<char>('A' + i));
            }
        }
        return serials;
    }
    int writes(const SimulatedPrinter& printer) const {
        return static_cast<int>(writtenSettings(printer, Blocks::kWhole).size());
    }
    Lines serialsShown() const {
        Lines serials;
        for (int r = 0; r < rowCount(); ++r) {
            serials.push_back(row(r).printer.section(u'\n', 1).toStdString());
        }
        return serials;
    }
    // Clicks where the pointer is, `count` times, `gapMs` apart.
    void beat(QPoint at, int count, int gapMs) {
        for (int i = 0; i < count; ++i) {
            if (i > 0) QTest::qWait(gapMs);
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        }
        waitUntilIdle();
    }
    QString noticeLine() const {
        const auto* notice = window->findChild<QLabel*>(QStringLiteral("noticeLabel"));
        return notice != nullptr && notice->isVisible() ? notice->text() : QString();
    }

    std::vector<std::shared_ptr<SimulatedPrinter>> printers;
    int node = 0;
};

// Clicks at a steady beat on one spot, each landing on whatever button is
// there by then: the printer aimed at is written once and its power-cycle
// row stays; a beat on a Close closes that row alone, however the rows
// below move up.
TEST_F(RowPressTest, SteadyClicksOnOneSpotActOnlyOnTheRowAimedAt) {
    struct Case {
        int clicks;
        int gapMs;
    };
    for (const Case c : {Case{7, 800}, Case{5, 1000}, Case{4, 1500}, Case{3, 2000}}) {
        SCOPED_TRACE(std::to_string(c.clicks) + " clicks " + std::to_string(c.gapMs) + " ms apart");
        plugThree();
        open();
        const QPoint at = rowButtonCentre(0);
        comeTo(at);
        beat(at, c.clicks, c.gapMs);
        EXPECT_EQ(serialsShown(), (Lines{"SN-A", "SN-B", "SN-C"}));
        EXPECT_EQ(row(0).status, QString::fromLatin1(kPowerCycle));
        EXPECT_EQ(written(), Lines{"SN-A"});
        EXPECT_EQ(writes(*printers[0]), 1);
        EXPECT_TRUE(noticeLine().startsWith(QStringLiteral("Nothing was done"))) << "it says why";
        unplugAll();
    }

    plugThree();
    open();
    for (int r = 0; r < 3; ++r) clickRowButton(r);
    ASSERT_EQ(written(), (Lines{"SN-A", "SN-B", "SN-C"}));
    const QPoint at = rowButtonCentre(0);
    settle();
    comeTo(at);
    beat(at, 3, 1000);
    EXPECT_EQ(serialsShown(), (Lines{"SN-B", "SN-C"})) << "3 clicks on one Close, 1 s apart";
    unplugAll();
}

// A printer that answers slowly gets its row above a quick one's as the
// first pass ends, under a pointer that clicks every 0.9 s on the quick
// printer's (greyed) Switch: nobody aimed at the slow printer.
TEST_F(RowPressTest, ASlowRowArrivingAboveUnderABeatIsNotWritten) {
    auto slow = addPrinter("/dev/usb/lp0", "SN-S");
    auto fast = addPrinter("/dev/usb/lp1", "SN-F");
    std::atomic<bool> released = false;
    slow->setCommandObserver([&](const CommandRecord&) {
        for (int i = 0; i < 10000 && !released; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    window = std::make_unique<MainWindow>(profile(), platform);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (int i = 0; i < 1000 && rowCount() < 1; ++i) QTest::qWait(5);
    ASSERT_EQ(rowCount(), 1);
    const QPoint at = rowButtonCentre(0);
    comeTo(at);
    for (int i = 0; i < 6; ++i) {
        if (i == 2) released = true;
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        QTest::qWait(900);
    }
    waitUntilIdle();
    slow->setCommandObserver(nullptr);
    EXPECT_EQ(serialsShown(), (Lines{"SN-S", "SN-F"}));
    EXPECT_TRUE(writtenSettings(*slow, Blocks::kWithDigits).empty());
    EXPECT_TRUE(writtenSettings(*fast, Blocks::kWithDigits).empty());
}

// Presses on three rows, the pointer moved from one to the next, half a
// second apart: each acts.
TEST_F(RowPressTest, PressesOnThreeRowsHalfASecondApartAllAct) {
    plugThree();
    open();
    for (int r = 0; r < 3; ++r) {
        if (r > 0) QTest::qWait(500);
        const QPoint at = rowButtonCentre(r);
        QTest::mouseMove(window->windowHandle(), at);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    }
    waitUntilIdle();
    EXPECT_EQ(written(), (Lines{"SN-A", "SN-B", "SN-C"}));
    EXPECT_EQ(noticeLine(), QString());
}

// Space twice on a Switch, a second apart: one write, the power-cycle row
// stays and the line says how to close it; the focus moved away and back
// closes it, and the focus goes to the list.
TEST_F(RowPressTest, SpaceTwiceOnASwitchWritesOnceAndTheFocusMovedBackCloses) {
    plugThree();
    open();
    window->list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QPushButton* button = window->list()->buttonAt(0);
    ASSERT_EQ(QApplication::focusWidget(), button);
    QTest::keyClick(button, Qt::Key_Space);
    QTest::qWait(1000);
    ASSERT_EQ(QApplication::focusWidget(), button) << "given back once the switch is done";
    QTest::keyClick(button, Qt::Key_Space);
    waitUntilIdle();
    EXPECT_EQ(serialsShown(), (Lines{"SN-A", "SN-B", "SN-C"}));
    EXPECT_EQ(writes(*printers[0]), 1);
    EXPECT_EQ(noticeLine(),
              QStringLiteral("Nothing was done: the button changed while it had the focus. Move "
                             "the focus away and back (Tab, then Shift+Tab), then press it "
                             "again."));

    QTest::keyClick(button, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), button);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(serialsShown(), (Lines{"SN-B", "SN-C"}));
    EXPECT_EQ(QApplication::focusWidget(), window->list()) << "a keyboard Close leaves it there";
    EXPECT_EQ(written(), Lines{"SN-A"});
}

// After a keyboard Refresh the focus comes back to Refresh once the pass
// is over, also when the pass brought new rows.
TEST_F(RowPressTest, FocusReturnsToRefreshAfterAKeyboardRefresh) {
    addPrinter("/dev/usb/lp0", "SN-A");
    open();
    addPrinter("/dev/usb/lp1", "SN-B");
    QPushButton* refresh = windowButton("refreshButton");
    refresh->setFocus(Qt::TabFocusReason);
    QTest::keyClick(refresh, Qt::Key_Space);
    waitUntilIdle();
    settle();
    ASSERT_EQ(rowCount(), 2);
    EXPECT_EQ(QApplication::focusWidget(), refresh);
}

// A press on a greyed button never becomes a click; an assistive press
// later, on another row, acts all the same.
TEST_F(RowPressTest, AnAssistivePressAfterAClickOnAGreyedButtonActs) {
    auto a = addPrinter("/dev/usb/lp0", "SN-A");
    auto b = addPrinter("/dev/usb/lp1", "SN-B");
    open();
    std::atomic<bool> released = false;
    b->setCommandObserver([&](const CommandRecord&) {
        for (int i = 0; i < 10000 && !released; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QTest::mouseClick(windowButton("refreshButton"), Qt::LeftButton);
    QTest::qWait(50);
    ASSERT_FALSE(window->list()->buttonAt(0)->isEnabled());
    const QPoint at = rowButtonCentre(0);
    comeTo(at);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
    released = true;
    waitUntilIdle();
    b->setCommandObserver(nullptr);
    QTest::qWait(1000);

    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(window->list()->buttonAt(1));
    ASSERT_NE(access, nullptr);
    ASSERT_NE(access->actionInterface(), nullptr);
    access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    for (int i = 0; i < 200 && writtenSettings(*b, Blocks::kWithDigits).empty(); ++i) {
        QTest::qWait(10);
    }
    waitUntilIdle();
    EXPECT_EQ(writtenSettings(*b, Blocks::kWhole), Lines{"00"});
    EXPECT_TRUE(writtenSettings(*a, Blocks::kWithDigits).empty());
}

// A printer unplugged while it takes its data block: its row says
// Disconnected, and the line leads with what the user must act on.
TEST_F(RowPressTest, UnplugDuringTheBlockSaysTheSettingMayHaveBeenWritten) {
    auto a = addPrinter("/dev/usb/lp0", "SN-A");
    platform.addDevice(profile().vendorId, profile().productId, {"/dev/usb/lp1"});  // silent
    open();
    a->injectFault("MNT_WT", "USB_ISERI_SET",
                   SimulatedPrinter::Fault::unplug(SimulatedPrinter::Transfer::kDataWrite));
    clickRowButton(0);
    EXPECT_EQ(row(0).status, QStringLiteral("Disconnected"));
    EXPECT_TRUE(noticeLine().startsWith(
        QStringLiteral("/dev/usb/lp0: the setting may have been written; the printer failed")))
        << noticeLine().toStdString();
    EXPECT_TRUE(noticeLine().endsWith(QStringLiteral("(and 2 more)"))) << "gone, and the silent one";
}

}  // namespace
}  // namespace iserial::testing
