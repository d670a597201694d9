/*
 * Checks a PrinterListView from the outside: rows worded by rowViewOf go in through setRows, and
 * the tests read back column widths, row heights, button texts, model signals, accessibility data
 * or grabbed pixels. ListTest builds a fresh window and list for each test; a test that needs
 * exposure, focus or real window events calls show() itself. DrawnRowsTest adds six rows, each in
 * a different status, and compares what is painted with the same cell() geometry. Row ids tie it
 * together: a button belongs to an id, not to a position, so the tests give rows fixed ids and
 * follow button pointers across setRows calls.
 */
#include "printer_list_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <array>
#include <memory>
#include <vector>

#include "model_profiles.h"
#include "printer_row_model.h"
#include "window_presenter.h"

namespace iserial::testing {
namespace {

constexpr int kButtonColumn = PrinterRowModel::kButtonColumn;

// The rectangle a row's button should fill: 8 pixels in from each side, 4 from the top and 6 from
// the bottom. A 120 x 34 cell therefore gives a 104 x 24 button.
QRect inset(const QRect& cell) { return cell.adjusted(8, 4, -8, -6); }

// Deletions that wait for the event loop happen now.
void flushDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// A row as the presenter words it for a printer in `status`.
RowView readyRow(RowId id, std::string serial, RowStatus status = RowStatus::kReady) {
    PrinterRow row;
    row.id = id;
    row.status = status;
    row.serialNumber = std::move(serial);
    row.usbSerialEnabled = true;
    return rowViewOf(row, profiles::qmVt840(), true);
}

// Ids count up from firstId, but serials always start at SN000, so readyRows(3, 10) gives ids 10
// to 12 with SN000 to SN002. Start at another firstId to get rows the list must treat as new.
std::vector<RowView> readyRows(int count, RowId firstId = 1) {
    std::vector<RowView> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back(
            readyRow(firstId + static_cast<RowId>(i),
                     "SN" + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')).toStdString()));
    }
    return rows;
}

// The window owns the list, and the list pointer only borrows it. SetUp does not show the window,
// so tests about texts or the model can run without waiting for the window system.
class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        list = new PrinterListView(window.get());
        layout->addWidget(list);
        // Wider than the four fixed columns together (48 + 120 + 220 + 120 = 508), which leaves
        // every column in view.
        window->resize(600, 420);
    }

    // Waits for activation as well as exposure, because keyboard focus, and with it
    // QApplication::focusWidget(), depends on the window being active. It returns void since the
    // ASSERT macros need that.
    void show() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Buttons given to deleteLater stay children of the list until the event loop deletes them.
    // Flushing first keeps them out of the count.
    QList<QPushButton*> liveButtons() const {
        flushDeferredDeletes();
        return list->findChildren<QPushButton*>(QStringLiteral("rowButton"));
    }

    // In viewport coordinates, so a row scrolled off the top has negative values.
    QRect cell(int row, int column) const {
        return list->visualRect(list->model()->index(row, column));
    }

    // The button's rectangle in the list viewport's coordinates.
    QRect buttonRect(int row) const {
        // The row must have a button, as the pointer is used unchecked; mapTo also needs the
        // viewport to be an ancestor of that button.
        QPushButton* button = list->buttonAt(row);
        return QRect(button->mapTo(list->viewport(), QPoint(0, 0)), button->size());
    }

    // Destroying the window at the end of a test deletes the layout and the list with it, so
    // neither is deleted by hand.
    std::unique_ptr<QWidget> window;
    PrinterListView* list = nullptr;
};

TEST_F(ListTest, HasFourFixedColumnsGridAndSingleRowSelection) {
    // Both arrays are indexed by column; the icon and button columns have empty headings.
    const std::array<const char*, 4> headings{"", "Printer", "Status", ""};
    const std::array<int, 4> widths{48, 120, 220, 120};
    ASSERT_EQ(list->model()->columnCount(), 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(),
                  QString::fromLatin1(headings[static_cast<std::size_t>(c)]));
        EXPECT_EQ(list->columnWidth(c), widths[static_cast<std::size_t>(c)]);
    }
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(list->verticalHeader()->isVisible());
}

// Drags the divider right of `column` 30 and 60 pixels to the right, then
// double-clicks it.
void dragAndDoubleClickDivider(QHeaderView* header, int column) {
    // A header is a scroll area, so mouse events must go to its viewport to be handled as a user's
    // would.
    QWidget* surface = header->viewport();
    // The last pixel inside the section, where the resize grip is. For a 48-pixel column at
    // position 0 this is x = 47.
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(x, y));
    QTest::mouseMove(surface, QPoint(x + 30, y));
    QTest::mouseMove(surface, QPoint(x + 60, y));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(x + 60, y));
    // Aimed at the divider's place before the drag, so it meets the divider only where the drag
    // moved nothing, as is expected of the list.
    QTest::mouseDClick(surface, Qt::LeftButton, {}, QPoint(x, y));
}

TEST_F(ListTest, DividersCanNeitherBeDraggedNorDoubleClicked) {
    show();
    list->setRows(readyRows(2));

    // The same gestures do resize the columns of a plain table, so they reach
    // the header as the user's would.
    QTableView plain(window.get());
    plain.setModel(list->model());
    plain.setGeometry(0, 0, 600, 200);
    for (int c = 0; c < 4; ++c) plain.setColumnWidth(c, list->columnWidth(c));
    plain.show();
    for (int c = 0; c < 4; ++c) {
        // Read just before each gesture. Widening one column moves the dividers after it, and the
        // helper works out its position anew each time.
        const int before = plain.columnWidth(c);
        dragAndDoubleClickDivider(plain.horizontalHeader(), c);
        EXPECT_NE(plain.columnWidth(c), before) << "gesture did not reach column " << c;
    }

    // The events go straight to the header's viewport, so it does not matter that the plain table
    // lies over the list.
    for (int c = 0; c < 4; ++c) dragAndDoubleClickDivider(list->horizontalHeader(), c);
    EXPECT_EQ(list->columnWidth(0), 48);
    EXPECT_EQ(list->columnWidth(1), 120);
    EXPECT_EQ(list->columnWidth(2), 220);
    EXPECT_EQ(list->columnWidth(3), 120);
}

TEST_F(ListTest, RowHeightFollowsTheFontRuleAndButtonsSitInsetInTheirCells) {
    // Each expected height is twice the pixel size plus 8: 13 gives 2 x 13 + 8 = 34, and 36 gives
    // 80. Only the first entry names std::pair; the others take their type from it.
    for (const auto& [pixels, height] : {std::pair{1, 10}, {13, 34}, {20, 48}, {36, 80}}) {
        QFont font;
        font.setPixelSize(pixels);
        EXPECT_EQ(PrinterListView::measureRowHeight(font), height) << pixels << " px";
    }

    show();
    list->setRows(readyRows(3));
    // Run once with the default font and once with a large one, so the same rules hold after a
    // font change.
    const auto expectRowsFit = [this] {
        const int height = list->rowHeight(0);
        EXPECT_EQ(height, list->uniformRowHeight());
        // The row must meet both the fixed minimum and the height the font needs, whichever is
        // larger, hence two lower bounds and no exact value.
        EXPECT_GE(height, PrinterListView::kMinimumRowHeightPx);
        EXPECT_GE(height, PrinterListView::measureRowHeight(list->font()));
        // Two lines fit inside the row's grid lines.
        EXPECT_GE(height - 1, 2 * QFontMetrics(list->font()).height());
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(list->rowHeight(r), height);
            EXPECT_EQ(buttonRect(r), inset(cell(r, kButtonColumn))) << "row " << r;
        }
    };
    expectRowsFit();
    const int defaultHeight = list->rowHeight(0);

    QFont large = list->font();
    large.setPixelSize(36);
    list->setFont(large);
    // Lets the font change and the new layout take effect before rows and buttons are measured.
    QApplication::processEvents();
    EXPECT_GT(list->rowHeight(0), defaultHeight);
    expectRowsFit();
}

TEST_F(ListTest, ExactlyOneButtonPerRowWhateverTheRowsBecome) {
    show();
    // The counts grow, stay equal, shrink, drop to nothing and start again from an empty list, so
    // both creating and discarding buttons are covered.
    for (const int count : {3, 5, 5, 1, 0, 2}) {
        SCOPED_TRACE(count);
        list->setRows(readyRows(count));
        EXPECT_EQ(liveButtons().size(), count);
        for (int r = 0; r < count; ++r) ASSERT_NE(list->buttonAt(r), nullptr);
        // One past the last row must give null, which for a count of 0 means that row 0 has no
        // button either.
        EXPECT_EQ(list->buttonAt(count), nullptr);
    }
}

// Rows come and go around the ones shown (a printer's row may come above
// them as it answers): the view is told what changed, and every button
// stays with its row.
TEST_F(ListTest, RowsThatComeOrGoLeaveEveryButtonWithItsRow) {
    show();
    list->setRows({readyRow(2, "B"), readyRow(3, "C")});
    // A QPointer becomes null if the button is deleted, so the later comparison fails if B merely
    // got a new button.
    QPointer<QPushButton> b = list->buttonAt(0);
    QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(list->model(), &QAbstractItemModel::modelReset);

    list->setRows({readyRow(1, "A"), readyRow(2, "B"), readyRow(3, "C")});
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(list->buttonAt(1), b.data()) << "B's button moved down with B";
    list->setRows({readyRow(1, "A"), readyRow(3, "C")});
    EXPECT_EQ(removed.count(), 1);
    // A reset would make views drop their state, so the changes must arrive as single insertions
    // and removals.
    EXPECT_EQ(reset.count(), 0);
    const QStringList expected{QStringLiteral("Switch QM-VT840 A"),
                               QStringLiteral("Switch QM-VT840 C")};
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(list->buttonAt(r)->accessibleName(), expected[r]);
        EXPECT_EQ(buttonRect(r), inset(cell(r, kButtonColumn)));
    }
    EXPECT_EQ(liveButtons().size(), 2);

    // One goes as another comes, and the row kept changes: still no reset,
    // and the view is told of the change where the row stands now.
    QPointer<QPushButton> c = list->buttonAt(1);
    QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);
    // From A, C to C, D: A is removed, D is inserted and C moves from row 1 to row 0. The spies
    // keep counting from above, which is why both totals are now 2.
    list->setRows({readyRow(3, "C", RowStatus::kNowUpdating), readyRow(4, "D")});
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(removed.count(), 2);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(list->buttonAt(0), c.data()) << "C kept its button";
    ASSERT_EQ(changed.count(), 1);
    // The two arguments are the top left and bottom right corners. Both at row 0 means that only
    // C's row is reported.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 0);
}

TEST_F(ListTest, ButtonsShowWhatTheirRowOffers) {
    // Three cases of what a row can offer: Switch enabled, Switch shown but disabled, and Close.
    std::vector<RowView> rows{readyRow(1, "A"), readyRow(2, "B", RowStatus::kNowUpdating),
                              readyRow(3, "C", RowStatus::kPowerCycle)};
    list->setRows(rows);
    EXPECT_EQ(list->buttonAt(0)->text(), QStringLiteral("Switch"));
    EXPECT_TRUE(list->buttonAt(0)->isEnabled());
    EXPECT_EQ(list->buttonAt(1)->text(), QStringLiteral("Switch"));
    EXPECT_FALSE(list->buttonAt(1)->isEnabled());
    EXPECT_EQ(list->buttonAt(2)->text(), QStringLiteral("Close"));
    EXPECT_TRUE(list->buttonAt(2)->isEnabled());

    // The same rows with new states keep their buttons.
    QPointer<QPushButton> first = list->buttonAt(0);
    // The id stays 1, so the existing button must change its text from Switch to Close in place.
    rows[0] = readyRow(1, "A", RowStatus::kDisconnected);
    rows[1] = readyRow(2, "B", RowStatus::kSettingFailed);
    list->setRows(rows);
    EXPECT_EQ(list->buttonAt(0), first.data());
    EXPECT_EQ(first->text(), QStringLiteral("Close"));
    EXPECT_TRUE(list->buttonAt(1)->isEnabled());
}

TEST_F(ListTest, ButtonsFollowTheirRowsWhenTheListScrolls) {
    window->resize(600, 200);
    show();
    list->setRows(readyRows(12));
    // The scroll bar appears only after the layout has run, so this polls for up to 200 x 10 ms =
    // 2 seconds.
    for (int i = 0; i < 200 && !list->verticalScrollBar()->isVisible(); ++i) QTest::qWait(10);
    ASSERT_TRUE(list->verticalScrollBar()->isVisible())
        << "viewport " << list->viewport()->height() << " max "
        << list->verticalScrollBar()->maximum();
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QApplication::processEvents();
    const int last = 11;
    EXPECT_TRUE(list->buttonAt(last)->isVisible());
    EXPECT_EQ(buttonRect(last), inset(cell(last, kButtonColumn)));
    // visualRect is relative to the viewport, so a negative bottom edge means the whole cell lies
    // above it.
    EXPECT_LT(cell(0, kButtonColumn).bottom(), 0) << "row 0 has scrolled out of view";
}

TEST_F(ListTest, ClickSelectsTheRowThenSignalsItsPressAndItsClickOnce) {
    show();
    // Ids start at 10, so row 2 has id 12. A view that signalled the row number instead of the id
    // would fail here.
    list->setRows(readyRows(3, 10));
    // Selecting another row first proves that the click moves the selection, instead of finding it
    // already in place.
    list->selectRow(0);
    QSignalSpy pressed(list, &PrinterListView::rowButtonPressed);
    QSignalSpy clicked(list, &PrinterListView::rowButtonClicked);
    QTest::mouseClick(list->buttonAt(2), Qt::LeftButton);
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed[0][0].value<RowId>(), 12u);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].value<RowId>(), 12u);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(2, QModelIndex()));
    EXPECT_FALSE(list->selectionModel()->isRowSelected(0, QModelIndex()));
}

// Every press is told, for the press rule to judge: on a disabled button,
// and the second press of a double-click, which makes no second click.
TEST_F(ListTest, EveryPressIsToldAndOnlyAnEnabledButtonsClick) {
    show();
    list->setRows({readyRow(1, "A", RowStatus::kNowUpdating), readyRow(2, "B")});
    QApplication::processEvents();
    QSignalSpy pressed(list, &PrinterListView::rowButtonPressed);
    QSignalSpy clicked(list, &PrinterListView::rowButtonClicked);
    // A disabled QPushButton emits no signals of its own for the mouse, so the view has to notice
    // this press by other means and must not turn it into a click.
    QTest::mouseClick(list->buttonAt(0), Qt::LeftButton);
    ASSERT_EQ(pressed.count(), 1) << "a press on a disabled button";
    EXPECT_EQ(pressed[0][0].value<RowId>(), 1u);
    EXPECT_EQ(clicked.count(), 0);

    // Through the window system, as a mouse makes one: Qt turns the second
    // press into a double-click event.
    pressed.clear();
    QPushButton* button = list->buttonAt(1);
    QWidget* top = button->window();
    // Window events take positions in window coordinates, so the button's centre is mapped to the
    // top-level window. The window must be shown for windowHandle() to exist.
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {},
                       button->mapTo(top, button->rect().center()));
    EXPECT_EQ(pressed.count(), 2) << "both presses of a double-click";
    EXPECT_EQ(clicked.count(), 1) << "the double-click is no second click";
    QTest::mouseClick(button, Qt::RightButton);
    EXPECT_EQ(pressed.count(), 2) << "no other mouse button";
}

TEST_F(ListTest, TheReceiverMayReplaceEveryRowInsideTheSignal) {
    show();
    list->setRows(readyRows(3));
    std::vector<RowId> seen;
    QObject::connect(list, &PrinterListView::rowButtonClicked, list, [&](RowId id) {
        seen.push_back(id);
        // Replaces the rows while the clicked button is still handling its own click. Deleting
        // that button at once would destroy it under its running code, so its deletion has to wait
        // for the event loop.
        list->setRows(readyRows(2, 100));
    });
    QPointer<QPushButton> clicked = list->buttonAt(1);
    QTest::mouseClick(clicked, Qt::LeftButton);
    // Exactly one click, carrying the id the row had when clicked, though the rows are gone by
    // now.
    ASSERT_EQ(seen, std::vector<RowId>{2});
    flushDeferredDeletes();
    EXPECT_TRUE(clicked.isNull()) << "the old button went with its row";
    EXPECT_EQ(liveButtons().size(), 2);
}

TEST_F(ListTest, KeyboardReachesEveryRowButtonInRowOrder) {
    show();
    list->setRows(readyRows(3));
    QSignalSpy spy(list, &PrinterListView::rowButtonClicked);
    list->setFocus();
    for (int r = 0; r < 3; ++r) {
        // Each Tab goes to whichever widget has the focus, so the loop walks from the list to row
        // 0's button and on down the rows.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), list->buttonAt(r)) << r;
    }
    QSignalSpy pressed(list, &PrinterListView::rowButtonPressed);
    // The loop left the focus on the last row's button, so Space must report id 3.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<RowId>(), 3u);
    ASSERT_EQ(pressed.count(), 1) << "Space is a press too";
    EXPECT_EQ(pressed[0][0].value<RowId>(), 3u);
}

TEST_F(ListTest, AssistiveTechnologyHearsTheRowsAndWhatEachButtonDoes) {
    std::vector<RowView> rows = readyRows(2);
    list->setRows(rows);
    QPushButton* button = list->buttonAt(1);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::Button);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Switch QM-VT840 SN001"));
    rows[1] = readyRow(2, "SN001", RowStatus::kDisconnected);
    // Row id 2 keeps its button, so the accessible interface fetched earlier stays valid and must
    // give the new name.
    list->setRows(rows);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Close QM-VT840 SN001"));

    QSignalSpy spy(list, &PrinterListView::rowButtonClicked);
    QAccessibleActionInterface* actions = access->actionInterface();
    ASSERT_NE(actions, nullptr);
    actions->doAction(QAccessibleActionInterface::pressAction());
    // The press is animated: the click comes a moment later.
    for (int i = 0; i < 100 && spy.count() == 0; ++i) QTest::qWait(10);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<RowId>(), 2u);

    // The cell texts are what the table itself tells.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    // cellAt counts data rows and columns only; the header is not part of the numbering.
    QAccessibleInterface* printer = table->tableInterface()->cellAt(0, 1);
    QAccessibleInterface* status = table->tableInterface()->cellAt(0, 2);
    ASSERT_TRUE(printer != nullptr && status != nullptr);
    EXPECT_EQ(printer->text(QAccessible::Name), QStringLiteral("QM-VT840\nSN000"));
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("USB iSerialNumber = Enable"));

    // Walked as a screen reader walks it: each button cell holds its row's
    // button, named as it is now, and pressing it there is a click.
    ASSERT_EQ(table->childCount(), 2 * PrinterRowModel::kColumnCount);
    // Children are numbered cell by cell along the rows. With four columns, row 1's button cell is
    // 4 + 3 = 7.
    QAccessibleInterface* cell = table->child(PrinterRowModel::kColumnCount + 3);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::Cell);
    EXPECT_EQ(table->indexOfChild(cell), PrinterRowModel::kColumnCount + 3);
    ASSERT_EQ(cell->childCount(), 1);
    QAccessibleInterface* inCell = cell->child(0);
    ASSERT_NE(inCell, nullptr);
    EXPECT_EQ(inCell->role(), QAccessible::Button);
    EXPECT_EQ(inCell->text(QAccessible::Name), QStringLiteral("Close QM-VT840 SN001"));
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("Close QM-VT840 SN001"));
    EXPECT_EQ(table->child(3)->childCount(), 1);
    EXPECT_EQ(table->child(1)->childCount(), 0) << "the printer cell has no button";
    spy.clear();
    inCell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    for (int i = 0; i < 100 && spy.count() == 0; ++i) QTest::qWait(10);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<RowId>(), 2u);

    // A new id replaces both rows, so the table must forget its old cells and offer the new row's
    // button in their place.
    list->setRows({readyRow(7, "SN007")});
    EXPECT_EQ(table->childCount(), PrinterRowModel::kColumnCount) << "the cells follow the rows";
    EXPECT_EQ(table->child(3)->child(0)->text(QAccessible::Name),
              QStringLiteral("Switch QM-VT840 SN007"));
}

TEST(ListIcons, EveryIconLoadsFromTheResources) {
    const PrinterListView list;
    // Six status images, while the loop loads seven names, because the application icon is not a
    // status.
    EXPECT_EQ(list.statusImages().size(), 6);
    for (const char* name : {"app", "status-prohibited", "status-ok", "status-error",
                             "status-update", "status-warning", "status-info"}) {
        const QIcon icon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
        ASSERT_FALSE(icon.isNull()) << name;
        // Scalable: drawn anew at each size, not scaled from one bitmap.
        for (int size : {32, 96}) {
            const QImage image = icon.pixmap(size, size).toImage();
            // QIcon does not enlarge a bitmap beyond its own size, so a small fixed bitmap would
            // come back short at 96.
            ASSERT_EQ(image.size(), QSize(size, size)) << name;
            int opaque = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) opaque += qAlpha(image.pixel(x, y)) > 200 ? 1 : 0;
            }
            // More than a quarter of the square must be nearly opaque: over 256 pixels at size 32
            // and over 2304 at size 96. An image that loads but draws nothing fails here.
            EXPECT_GT(opaque, size * size / 4) << name << " at " << size;
        }
    }
}

// --- the drawn rows ---------------------------------------------------------

bool isInk(QRgb pixel) { return qGray(pixel) < 110; }

// The smallest rectangle holding every pixel of `area` for which `pick` holds.
template <typename Pick>
QRect boundingBox(const QImage& image, const QRect& area, Pick pick) {
    // Starts null, and uniting with a null rectangle yields the other one. If no pixel is picked
    // the result stays empty, which callers test with isEmpty().
    QRect box;
    // QRect's bottom() and right() are the last pixels inside, hence <= here. The area must lie
    // within the image.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (pick(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

enum class Hue { kRed, kGreen, kBlue, kYellow, kNone };

// Sorts the strongly coloured pixels into four hue ranges and returns the fullest one.
Hue dominantHue(const QImage& image, const QRect& area) {
    std::array<int, 4> counts{};
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            // Leaves out pale and dark pixels, such as background, grey lines and softened edges,
            // whose hue says little.
            if (c.saturation() < 120 || c.value() < 80) continue;
            const int h = c.hue();
            // Red lies on both sides of 0 degrees, so 350 and 10 both count. Hues between the
            // ranges, such as 30, count for no colour.
            if (h < 20 || h >= 340)
                ++counts[0];
            else if (h >= 40 && h < 65)
                ++counts[3];
            else if (h >= 90 && h < 160)
                ++counts[1];
            else if (h >= 195 && h < 250)
                ++counts[2];
        }
    }
    const auto best = std::max_element(counts.begin(), counts.end());
    // Fewer than 50 matching pixels is too little to name a colour.
    if (*best < 50) return Hue::kNone;
    // This order must match the indexes counted above: 0 red, 1 green, 2 blue, 3 yellow. In a tie
    // the lower index wins.
    return std::array{Hue::kRed, Hue::kGreen, Hue::kBlue, Hue::kYellow}[best - counts.begin()];
}

// One row per status icon, in icon order: prohibited, done, failed, in
// progress, warning, information.
class DrawnRowsTest : public ListTest {
protected:
    void SetUp() override {
        // The base fixture has to run first, since it creates the window and list used here.
        ListTest::SetUp();
        show();
        // The order fixes what each row number means in the tests below: row 0 is busy, row 1 is
        // power cycle, and so on.
        const RowStatus statuses[] = {RowStatus::kBusy,         RowStatus::kPowerCycle,
                                      RowStatus::kDisconnected, RowStatus::kNowUpdating,
                                      RowStatus::kNotReady,     RowStatus::kReady};
        std::vector<RowView> rows;
        for (int r = 0; r < 6; ++r) {
            rows.push_back(
                readyRow(static_cast<RowId>(r + 1), "SN" + std::to_string(r), statuses[r]));
        }
        list->setRows(rows);
        QApplication::processEvents();
    }

    // Grabs the viewport, not the whole list, so the header is left out and the image shares its
    // origin with cell().
    QImage grab() const { return list->viewport()->grab().toImage(); }

    // The row's middle line, where every cell centres its text.
    int middle(int row) const {
        const QRect c = cell(row, 0);
        return c.top() + c.height() / 2;
    }
};

TEST_F(DrawnRowsTest, SelectionAndFocusChangeNothingThatIsDrawn) {
    list->clearSelection();
    // Moves the focus away from the list, so the first picture has neither selection nor focus.
    window->setFocus();
    const QImage plain = grab();
    list->selectRow(2);
    list->setFocus();
    // Without a real selection the two pictures would be equal for the wrong reason.
    ASSERT_TRUE(list->selectionModel()->isRowSelected(2, QModelIndex()));
    EXPECT_EQ(plain, grab());
}

TEST_F(DrawnRowsTest, StatusImagesAreCentredInTheFirstColumnInIconOrder) {
    const QImage image = grab();
    const QColor base = list->palette().color(QPalette::Base);
    const std::array hues{Hue::kRed, Hue::kGreen, Hue::kRed, Hue::kGreen, Hue::kYellow, Hue::kBlue};
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        const QRect c = cell(r, 0);
        // A 32-pixel square centred in the 48-pixel column starts (48 - 32) / 2 = 8 pixels in.
        const QRect expected(c.left() + (48 - 32) / 2, c.top() + (c.height() - 32) / 2, 32, 32);
        // Picks pixels whose red, green and blue differ from the background by more than 60 in
        // total, so faint edge pixels do not widen the box.
        const QRect box = boundingBox(image, c, [&](QRgb p) {
            const QColor color = QColor::fromRgb(p);
            return std::abs(color.red() - base.red()) + std::abs(color.green() - base.green()) +
                       std::abs(color.blue() - base.blue()) >
                   60;
        });
        ASSERT_FALSE(box.isEmpty());
        EXPECT_TRUE(expected.contains(box)) << "image outside its 32 x 32 square";
        EXPECT_NEAR(box.center().x(), expected.center().x(), 1);
        EXPECT_NEAR(box.center().y(), expected.center().y(), 1);
        EXPECT_EQ(dominantHue(image, c), hues[static_cast<std::size_t>(r)]);
    }
}

TEST_F(DrawnRowsTest, TextsAreCentredOnTheRowsMiddleAndStartInsideTheirColumns) {
    const QImage image = grab();
    const QFontMetrics metrics(list->font());
    // The box covers only the ink, not the full line height. Text without descenders has its
    // centre a little higher, so the font's descent is allowed as slack.
    const int tolerance = metrics.descent() + 1;

    // Two lines in the Printer column, one in the Status column beside them.
    const QRect printer = boundingBox(image, cell(0, 1), isInk);
    const QRect status = boundingBox(image, cell(0, 2), isInk);
    ASSERT_FALSE(printer.isEmpty());
    ASSERT_FALSE(status.isEmpty());
    // Ink from a single line cannot be taller than the line height, so a taller box means that
    // both lines are drawn.
    EXPECT_GT(printer.height(), metrics.height()) << "second line missing";
    EXPECT_NEAR(printer.center().y(), middle(0), tolerance);
    EXPECT_NEAR(status.center().y(), middle(0), tolerance);
    // Column i's text starts 2 × (i + 1) pixels into it (plus the glyph's bearing).
    EXPECT_GE(printer.left(), cell(0, 1).left() + 4);
    EXPECT_LE(printer.left(), cell(0, 1).left() + 4 + 2);
    EXPECT_GE(status.left(), cell(0, 2).left() + 6);
    EXPECT_LE(status.left(), cell(0, 2).left() + 6 + 2);

    // A two-line status shows both lines, centred too.
    const QRect twoLines = boundingBox(image, cell(1, 2), isInk);
    EXPECT_GT(twoLines.height(), metrics.height());
    EXPECT_NEAR(twoLines.center().y(), middle(1), tolerance);
}

TEST_F(DrawnRowsTest, ALongStatusRunsOnIntoTheButtonColumn) {
    // A copy of the model's rows: changing it has no effect on the list until setRows.
    std::vector<RowView> rows = list->rowModel().rows();
    rows[3] = readyRow(rows[3].id, "SN3", RowStatus::kAlreadyUpdated);
    list->setRows(rows);
    const QString text = list->model()->index(3, 2).data().toString().split(u'\n').front();
    // A font large enough for the text to overflow its 220-pixel column.
    QFont font = list->font();
    while (QFontMetrics(font).horizontalAdvance(text) <= 230) {
        // A font set in points reports no pixel size of its own, so QFontInfo supplies the real
        // one to count up from.
        font.setPixelSize(QFontInfo(font).pixelSize() + 1);
    }
    list->setFont(font);
    QApplication::processEvents();
    // The text starts 6 pixels into the 220-pixel column, which leaves 214 for it. Anything longer
    // has to run over the border.
    ASSERT_GT(QFontMetrics(list->font()).horizontalAdvance(text), 220 - 6)
        << "the text must be longer than its column for this test to mean anything";
    // Between the Status column's border and the row's button.
    const QRect c = cell(3, kButtonColumn);
    // The button starts 8 pixels into its cell, so ink in the first 6 pixels can only come from
    // the status text.
    const QRect strip(c.left(), c.top(), 6, c.height());
    EXPECT_FALSE(boundingBox(grab(), strip, isInk).isEmpty()) << "status cut at its column";
}

// A serial number is shown as the printer gave it: an ampersand in it is no
// mnemonic marker that would vanish and underline the next character.
TEST_F(DrawnRowsTest, PrinterTextsAreDrawnLiterally) {
    const auto secondLineWidth = [this](const std::string& serial) {
        std::vector<RowView> rows = list->rowModel().rows();
        rows[0] = readyRow(rows[0].id, serial, RowStatus::kBusy);
        list->setRows(rows);
        QApplication::processEvents();
        const QRect c = cell(0, 1);
        // The lower half of the cell, from the row's middle down, holds just the serial number,
        // the second of the two lines.
        const QRect lower(c.left(), middle(0), c.width(), c.bottom() - middle(0));
        return boundingBox(grab(), lower, isInk).width();
    };
    const QFontMetrics metrics(list->font());
    const int plain = secondLineWidth("WW");
    const int withAmpersand = secondLineWidth("W&W");
    // Taken as a mnemonic, W&W would be drawn as WW and the difference would be near 0. Drawn
    // literally, it grows by about the width of an ampersand, less 2 pixels of slack.
    EXPECT_GE(withAmpersand - plain, metrics.horizontalAdvance(u'&') - 2)
        << "the ampersand is not drawn";
}

}  // namespace
}  // namespace iserial::testing
