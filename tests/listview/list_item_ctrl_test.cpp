/*
 * Drives a CListItemCtrl inside a real widget window and checks what a user, a screen reader and
 * the owning window get from it. ListTest builds the window and fills rows, and the tests then
 * click, type, scroll and refresh, comparing button geometry, signals and focus. DrawnRowsTest
 * reuses that fixture, grabs the viewport as an image and measures the painted pixels. Row buttons
 * come into being through Refresh(true), so rows are inserted first, then refreshed, and captions
 * are set last. Destroyed buttons may linger until deferred deletes run, so counts of live buttons
 * flush those first.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <array>
#include <memory>
#include <vector>

#include "list_button.h"
#include "list_item_ctrl.h"

namespace {

// Columns count from zero, so this is the fourth one, whose heading is empty.
constexpr int kButtonColumn = 3;

// The place a row button must take within its cell: 8 pixels free at the left and right, 4 above
// and 6 below. A cell at (0, 0) of 100 x 40 gives a button at (8, 4) of 84 x 30.
QRect Inset(const QRect& cell) { return cell.adjusted(8, 4, -8, -6); }

// Deletions that wait for the event loop happen now.
void FlushDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Gives each test a fresh list in its own window. The window stays hidden until a test calls
// Show(), since tests of texts and button bookkeeping need no screen.
class ListTest : public ::testing::Test {
protected:
    // The list is a child of the window, so destroying the window destroys the list and its
    // buttons. The 600 pixel width exceeds the 508 pixels of the four fixed columns (48 + 120 +
    // 220 + 120).
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        list = new CListItemCtrl(window.get());
        layout->addWidget(list);
        window->resize(600, 420);
    }

    // Waits until the window is exposed and then active. Keyboard focus is only reported for
    // widgets in an active window, so the tests that ask hasFocus() or focusWidget() depend on the
    // second wait.
    void Show() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Rows as the main window builds them: delete all, insert, texts, buttons.
    void FillRows(int count) {
        // Starting from an empty list lets a test call FillRows again with another count and get
        // just that many rows.
        list->DeleteAllItems();
        for (int i = 0; i < count; ++i) {
            list->InsertItem(i, QString());
            // The serial part is padded to three digits: row 1 reads "QM-VT840", a line break,
            // then "SN001". The accessibility test relies on that exact text.
            list->SetItemText(i, 1,
                              QStringLiteral("QM-VT840\nSN%1").arg(i, 3, 10, QLatin1Char('0')));
        }
        // Must come before the loop below, which dereferences GetCellControl: the rebuild is what
        // makes the buttons for the rows just inserted.
        list->Refresh(true);
        for (int i = 0; i < count; ++i) {
            list->SetItemText(i, 2, QStringLiteral("USB iSerialNumber = Enable"));
            list->SetItemText(i, 3, QStringLiteral(" run"));
            list->GetCellControl(i, kButtonColumn)->setText(QStringLiteral("Switch"));
        }
    }

    // Counts the buttons that really exist rather than those the list still knows of. Flushing
    // first keeps buttons already scheduled for deletion out of the result, and findChildren
    // searches deep enough to find them under the viewport.
    QList<CListButton*> LiveButtons() const {
        FlushDeferredDeletes();
        return list->findChildren<CListButton*>();
    }

    // The cell in viewport coordinates at the current scroll position. Call it again after
    // scrolling or a change of row height, as an earlier result is then out of date.
    QRect Cell(int row, int column) const {
        return list->visualRect(list->model()->index(row, column));
    }

    QPoint CellCentre(int row, int column) const { return Cell(row, column).center(); }

    std::unique_ptr<QWidget> window;
    // Not owned here: the window deletes it as its child.
    CListItemCtrl* list = nullptr;
};

// Pins the look and behaviour fixed at construction, before a row exists: headings, widths,
// selection mode, hidden row header, class names and image count.
TEST_F(ListTest, HasFourFixedColumnsGridAndSingleRowSelection) {
    const std::array<const char*, 4> headings{"", "Printer", "Status", ""};
    const std::array<int, 4> widths{48, 120, 220, 120};
    ASSERT_EQ(list->columnCount(), 4);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        ASSERT_NE(list->horizontalHeaderItem(c), nullptr);
        EXPECT_EQ(list->horizontalHeaderItem(c)->text(), QString::fromLatin1(headings[c]));
        EXPECT_EQ(list->horizontalHeaderItem(c)->textAlignment() & Qt::AlignHorizontal_Mask,
                  Qt::AlignLeft);
        EXPECT_EQ(list->columnWidth(c), widths[c]);
        EXPECT_EQ(list->horizontalHeader()->sectionResizeMode(c), QHeaderView::Fixed);
    }
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    // A report list has no row header; the main window sizes itself by it.
    EXPECT_TRUE(list->verticalHeader()->isHidden());
    // Hidden alone is not enough: the width must also read 0, because a caller that adds it to the
    // column widths would otherwise come out too wide.
    EXPECT_EQ(list->verticalHeader()->width(), 0);

    EXPECT_STREQ(list->metaObject()->className(), "CListItemCtrl");
    EXPECT_STREQ(list->metaObject()->superClass()->className(), "CListBaseCtrl");
    EXPECT_EQ(list->StatusImages().size(), 6);

    // Set up without rows: no buttons.
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_TRUE(LiveButtons().isEmpty());
    // With no rows, asking for row 0's button answers null instead of failing.
    EXPECT_EQ(list->GetCellControl(0, kButtonColumn), nullptr);
}

// InsertItem answers the index the row really got, so 7 on a one-row list yields 1, while a
// negative index is refused with -1. Setters report a bad row or column by returning false, and
// getters by an empty text or -1.
TEST_F(ListTest, RowTextsImagesAndDefaults) {
    EXPECT_EQ(list->InsertItem(0, QStringLiteral("a")), 0);
    EXPECT_EQ(list->InsertItem(7, QStringLiteral("b")), 1);  // past the end: appended
    EXPECT_EQ(list->InsertItem(-1, QStringLiteral("c")), -1);
    ASSERT_EQ(list->GetItemCount(), 2);

    EXPECT_EQ(list->GetItemText(1, 0), QStringLiteral("b"));
    EXPECT_EQ(list->GetItemText(1, 2), QString());
    EXPECT_EQ(list->GetItemImage(1), 0);  // a fresh row shows image 0

    EXPECT_TRUE(list->SetItemText(1, 2, QStringLiteral("Printer is busy.")));
    EXPECT_TRUE(list->SetItemImage(1, 4));
    EXPECT_EQ(list->GetItemText(1, 2), QStringLiteral("Printer is busy."));
    EXPECT_EQ(list->GetItemImage(1), 4);
    EXPECT_EQ(list->GetItemImage(0), 0);

    // With two rows and four columns, row 2 and column 4 are each the first index out of range.
    EXPECT_FALSE(list->SetItemText(2, 1, QStringLiteral("x")));
    EXPECT_FALSE(list->SetItemText(0, 4, QStringLiteral("x")));
    EXPECT_FALSE(list->SetItemImage(5, 1));
    EXPECT_EQ(list->GetItemText(9, 9), QString());
    EXPECT_EQ(list->GetItemImage(-1), -1);

    EXPECT_TRUE(list->DeleteAllItems());
    EXPECT_EQ(list->GetItemCount(), 0);
}

// Drags a header divider 60 pixels right, then double-clicks it.
void DragAndDoubleClickDivider(QHeaderView* header, int column) {
    QWidget* surface = header->viewport();
    // The last pixel of the section, where the header takes a press as gripping the divider. For
    // column 1 of the list that is 48 + 120 - 1 = 167.
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(x, y));
    QTest::mouseMove(surface, QPoint(x + 30, y));
    QTest::mouseMove(surface, QPoint(x + 60, y));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(x + 60, y));
    // Aims at the starting x again. Where the drag moved nothing, the divider is still there and
    // gets the double click.
    QTest::mouseDClick(surface, Qt::LeftButton, {}, QPoint(x, y));
}

TEST_F(ListTest, DividersCanNeitherBeDraggedNorDoubleClicked) {
    Show();
    FillRows(2);

    // The same gestures do resize the columns of a plain table, so they reach
    // the header as the user's would.
    QTableWidget plain(2, 4, window.get());
    // Same widths as the list, so both headers receive their gestures at matching places to begin
    // with.
    plain.setGeometry(0, 0, 600, 200);
    for (int c = 0; c < 4; ++c) plain.setColumnWidth(c, list->columnWidth(c));
    plain.show();
    for (int c = 0; c < 4; ++c) {
        const int before = plain.columnWidth(c);
        DragAndDoubleClickDivider(plain.horizontalHeader(), c);
        EXPECT_NE(plain.columnWidth(c), before) << "gesture did not reach column " << c;
    }

    // All four gestures run before the widths are read, so a change to one column caused by a
    // gesture on another would show as well.
    for (int c = 0; c < 4; ++c) {
        DragAndDoubleClickDivider(list->horizontalHeader(), c);
    }
    EXPECT_EQ(list->columnWidth(0), 48);
    EXPECT_EQ(list->columnWidth(1), 120);
    EXPECT_EQ(list->columnWidth(2), 220);
    EXPECT_EQ(list->columnWidth(3), 120);
}

// The rule is twice the font's pixel size plus 8: 13 pixels give 2 x 13 + 8 = 34, and 36 give 80.
// A null font counts as size 0 and leaves the 8.
TEST_F(ListTest, RowHeightFollowsTheFontRule) {
    EXPECT_EQ(CListItemCtrl::MeasureRowHeight(nullptr), 8);
    for (const auto& [pixels, height] : {std::pair{1, 10}, {13, 34}, {20, 48}, {36, 80}}) {
        QFont font;
        font.setPixelSize(pixels);
        EXPECT_EQ(CListItemCtrl::MeasureRowHeight(&font), height) << pixels << " px";
    }

    Show();
    FillRows(3);
    // Run once with the default font and once with a large one. The real row height may exceed the
    // rule, since it must also reach the minimum and hold two lines of the font in use.
    const auto expectRowsFit = [this] {
        const QFont font = list->font();
        const int height = list->rowHeight(0);
        EXPECT_EQ(height, list->MeasureItem());
        EXPECT_GE(height, CListItemCtrl::kMinimumRowHeightPx);
        EXPECT_GE(height, CListItemCtrl::MeasureRowHeight(&font));
        // Two lines fit inside the row's grid lines.
        EXPECT_GE(height - 1, 2 * QFontMetrics(font).height());
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(list->rowHeight(r), height);
            EXPECT_EQ(list->GetCellControl(r, kButtonColumn)->geometry(),
                      Inset(Cell(r, kButtonColumn)));
        }
    };
    expectRowsFit();
    const int defaultHeight = list->rowHeight(0);

    QFont large = list->font();
    large.setPixelSize(36);
    // No Refresh follows: setting the font must by itself resize the existing rows and move their
    // buttons to the new cells.
    list->setFont(large);
    EXPECT_GE(list->rowHeight(0), 80);
    EXPECT_GT(list->rowHeight(0), defaultHeight);
    expectRowsFit();
}

// Follows the buttons through a rebuild, a plain refresh, fewer rows, more rows and none. After
// each rebuild there must be as many live buttons as rows, with nothing left from the round
// before.
TEST_F(ListTest, RefreshWithRebuildMakesExactlyOneButtonPerRow) {
    FillRows(3);
    ASSERT_EQ(LiveButtons().size(), 3);
    // QPointer turns null when its button is destroyed, which lets the test ask about the old
    // buttons after the rebuild without touching freed memory.
    std::vector<QPointer<CListButton>> first;
    for (int r = 0; r < 3; ++r) {
        CListButton* button = list->GetCellControl(r, kButtonColumn);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetRow(), r);
        EXPECT_EQ(button->GetColumn(), kButtonColumn);
        EXPECT_EQ(button->parentWidget(), list->viewport());
        EXPECT_TRUE(button->isEnabled());
        first.emplace_back(button);
    }
    EXPECT_NE(first[0], first[1]);
    // Only the button column holds controls; its neighbours 2 and 4 and the invalid column -1 all
    // answer null.
    for (int column : {-1, 0, 1, 2, 4}) {
        EXPECT_EQ(list->GetCellControl(1, column), nullptr) << "column " << column;
    }
    EXPECT_EQ(list->GetCellControl(3, kButtonColumn), nullptr);
    EXPECT_EQ(list->GetCellControl(-1, kButtonColumn), nullptr);

    // Without rebuilding nothing is made or destroyed.
    list->Refresh(false);
    ASSERT_EQ(LiveButtons().size(), 3);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(list->GetCellControl(r, kButtonColumn), first[r]);

    // Fewer rows: the former buttons are gone, a new one has an empty caption.
    list->DeleteAllItems();
    list->InsertItem(0, QString());
    list->Refresh(true);
    EXPECT_EQ(LiveButtons().size(), 1);
    // LiveButtons() above has already run the deferred deletes, so a former button that is still
    // alive here was really kept.
    for (const auto& old : first) EXPECT_TRUE(old.isNull());
    ASSERT_NE(list->GetCellControl(0, kButtonColumn), nullptr);
    EXPECT_TRUE(list->GetCellControl(0, kButtonColumn)->text().isEmpty());
    EXPECT_EQ(list->GetCellControl(1, kButtonColumn), nullptr);

    FillRows(5);
    EXPECT_EQ(LiveButtons().size(), 5);
    // Each button must carry its own row number, because that is the row reported when it is
    // clicked.
    for (int r = 0; r < 5; ++r) EXPECT_EQ(list->GetCellControl(r, kButtonColumn)->GetRow(), r);

    list->DeleteAllItems();
    list->Refresh(true);
    EXPECT_TRUE(LiveButtons().isEmpty());
}

TEST_F(ListTest, ButtonsSitInsideTheirCellAndAClickInTheCellPutsThemBack) {
    Show();
    FillRows(3);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(list->GetCellControl(r, kButtonColumn)->geometry(), Inset(Cell(r, kButtonColumn)))
            << "row " << r;
    }

    CListButton* button = list->GetCellControl(1, kButtonColumn);
    // A spot in the viewport's top left corner, within row 0, so that the button does not cover
    // the places in row 1 that are clicked next.
    const QRect away(0, 0, 5, 5);
    button->setGeometry(away);
    for (int column = 0; column < kButtonColumn; ++column) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellCentre(1, column));
        EXPECT_EQ(button->geometry(), away) << "click in column " << column;
    }
    // The strip of the cell that the button leaves free.
    const QRect cell = Cell(1, kButtonColumn);
    // Three pixels from the left edge lies within the 8 pixel margin, so the click reaches the
    // cell itself. Unlike the clicks in columns 0 to 2, this one must restore the button's
    // geometry.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(cell.left() + 3, cell.center().y()));
    EXPECT_EQ(button->geometry(), Inset(cell));
}

// Moves the list with the scroll bar and with keyboard focus. Buttons are separate widgets over
// the cells, so they have to be moved along with their rows.
TEST_F(ListTest, ButtonsFollowTheirRowsWhenTheListScrolls) {
    // Low enough that 20 rows cannot fit, which the check on the bar's maximum confirms.
    window->resize(600, 260);
    Show();
    FillRows(20);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 5);

    // The bar counts whole rows, so the value 5 makes row 5 the first one visible.
    bar->setValue(5);
    const QRect visible = list->viewport()->rect();
    for (int r = 5; r < 20; ++r) {
        const QRect cell = Cell(r, kButtonColumn);
        // Rows that start below the viewport are not checked, as there is nothing of them to see.
        if (cell.top() >= visible.bottom()) break;
        EXPECT_EQ(list->GetCellControl(r, kButtonColumn)->geometry(), Inset(cell)) << "row " << r;
        EXPECT_FALSE(list->GetCellControl(r, kButtonColumn)->visibleRegion().isEmpty()) << r;
    }
    // Rows above the first visible one show no button.
    for (int r = 0; r < 5; ++r) {
        EXPECT_TRUE(list->GetCellControl(r, kButtonColumn)->visibleRegion().isEmpty()) << r;
    }
    // and placing one of them leaves it alone.
    CListButton* above = list->GetCellControl(0, kButtonColumn);
    const QRect before = above->geometry();
    // Row 0 is scrolled out above, so placing its button answers false and must not change its
    // geometry. Row 5, now at the top, is placed and answers true.
    EXPECT_FALSE(list->PlaceCellControl(0, kButtonColumn, above));
    EXPECT_EQ(above->geometry(), before);
    EXPECT_TRUE(list->PlaceCellControl(5, kButtonColumn, list->GetCellControl(5, kButtonColumn)));

    bar->setValue(0);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(list->GetCellControl(r, kButtonColumn)->geometry(),
                  Inset(Cell(r, kButtonColumn)));
    }

    // A button reached from the keyboard brings its row into view.
    list->GetCellControl(19, kButtonColumn)->setFocus(Qt::TabFocusReason);
    // The rectangle taken before scrolling still serves, because scrolling changes neither the
    // viewport's size nor its own origin. The row is last in the list, so it can only lie inside
    // after the list has scrolled down.
    EXPECT_TRUE(visible.contains(Cell(19, kButtonColumn)));
    EXPECT_EQ(list->GetCellControl(19, kButtonColumn)->geometry(), Inset(Cell(19, kButtonColumn)));
}

// Starts with row 0 selected and the focus on the window, so that both the move to row 2 and the
// move of focus to the list can be seen.
TEST_F(ListTest, ClickSelectsAndFocusesTheRowThenSignalsOnceWithRowAndColumn) {
    Show();
    FillRows(3);
    list->selectRow(0);
    window->setFocus();

    struct Seen {
        int row, column, selectedRow;
        bool listFocused;
    };
    std::vector<Seen> seen;
    // Records the state at the moment of the signal, over a direct connection. Reading it after
    // the click would not show whether selection and focus were set before or after the receiver
    // ran. A selectedRow of -1 means that not exactly one row was selected.
    QObject::connect(
        list, &CListItemCtrl::cellButtonClicked, list,
        [&](int row, int column) {
            const QModelIndexList selected = list->selectionModel()->selectedRows();
            seen.push_back(
                {row, column, selected.size() == 1 ? selected[0].row() : -1, list->hasFocus()});
        },
        Qt::DirectConnection);

    QTest::mouseClick(list->GetCellControl(2, kButtonColumn), Qt::LeftButton);

    // Delivered before the click returned, once, after selection and focus.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].row, 2);
    EXPECT_EQ(seen[0].column, kButtonColumn);
    EXPECT_EQ(seen[0].selectedRow, 2);
    EXPECT_TRUE(seen[0].listFocused);
    EXPECT_EQ(list->currentIndex().row(), 2);
    EXPECT_TRUE(list->hasFocus());
}

// Tries both a mouse click and a click from code. Besides sending no signal, the disabled button
// in row 1 must leave the selection on row 0.
TEST_F(ListTest, DisabledButtonSendsNothing) {
    Show();
    FillRows(3);
    list->selectRow(0);
    QSignalSpy spy(list, &CListItemCtrl::cellButtonClicked);
    CListButton* button = list->GetCellControl(1, kButtonColumn);
    button->setEnabled(false);

    QTest::mouseClick(button, Qt::LeftButton);
    button->click();

    EXPECT_EQ(spy.count(), 0);
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows()[0].row(), 0);
}

// The receiver deletes the very button whose click is still being handled. The list must therefore
// not touch that button after the signal in a way that needs it alive, and its row and column must
// be right even though the rows are gone.
TEST_F(ListTest, TheReceiverMayRebuildEveryRowInsideTheSignal) {
    Show();
    FillRows(3);
    int remaining = 2;
    std::vector<std::pair<int, int>> seen;
    QObject::connect(
        list, &CListItemCtrl::cellButtonClicked, list,
        [&](int row, int column) {
            seen.emplace_back(row, column);
            // What the main window does when a row is closed.
            list->DeleteAllItems();
            // Captured by reference, so the test sets the number of rows that the next click
            // leaves behind: 2, then 1, then 0.
            for (int i = 0; i < remaining; ++i) list->InsertItem(i, QString());
            list->Refresh(true);
        },
        Qt::DirectConnection);

    QPointer<CListButton> clicked = list->GetCellControl(2, kButtonColumn);
    QTest::mouseClick(clicked, Qt::LeftButton);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(2, kButtonColumn));
    // The clicked button may survive until the event loop deletes it, so the flush comes before
    // the check that it is gone.
    FlushDeferredDeletes();
    EXPECT_TRUE(clicked.isNull());
    EXPECT_EQ(LiveButtons().size(), 2);

    // The new buttons work, from the mouse and from the keyboard, down to no
    // rows at all.
    remaining = 1;
    // Two rows remain, so row 1 is the last. This click leaves one row, whose button is then
    // pressed with Space, and the signals seen name rows 2, 1 and 0 in turn.
    QTest::mouseClick(list->GetCellControl(1, kButtonColumn), Qt::LeftButton);
    remaining = 0;
    CListButton* last = list->GetCellControl(0, kButtonColumn);
    ASSERT_NE(last, nullptr);
    last->setFocus();
    QTest::keyClick(last, Qt::Key_Space);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], std::make_pair(1, kButtonColumn));
    EXPECT_EQ(seen[2], std::make_pair(0, kButtonColumn));
    EXPECT_TRUE(LiveButtons().isEmpty());
    EXPECT_EQ(list->GetItemCount(), 0);
}

// Tab must leave the table for the first button rather than step through cells, then go on from
// button to button in row order.
TEST_F(ListTest, KeyboardReachesEveryRowButtonInRowOrder) {
    Show();
    FillRows(3);
    QSignalSpy spy(list, &CListItemCtrl::cellButtonClicked);
    list->setFocus();
    for (int r = 0; r < 3; ++r) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), list->GetCellControl(r, kButtonColumn)) << r;
    }
    // The loop left the focus on the last button, so Space has to report row 2.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 2);
    EXPECT_EQ(spy[0][1].toInt(), kButtonColumn);
}

// A button's spoken name joins its caption with the printer text of its row, the line break read
// as a space, so that equal captions can be told apart.
TEST_F(ListTest, AssistiveTechnologyHearsTheRowsAndWhatEachButtonDoes) {
    FillRows(2);
    CListButton* button = list->GetCellControl(1, kButtonColumn);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::Button);
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Switch QM-VT840 SN001"));
    // The name is made anew when the caption changes, and the "&" that marks a shortcut key is
    // left out of it.
    button->setText(QStringLiteral("&Close"));
    EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Close QM-VT840 SN001"));

    QSignalSpy spy(list, &CListItemCtrl::cellButtonClicked);
    QAccessibleActionInterface* actions = access->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 1);
    // A disabled button no longer offers the press action, and asking for it anyway sends no
    // further signal: the count stays at 1.
    button->setEnabled(false);
    EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(spy.count(), 1);

    // The cell texts are what the table itself tells.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    QAccessibleInterface* printer = table->tableInterface()->cellAt(0, 1);
    QAccessibleInterface* status = table->tableInterface()->cellAt(0, 2);
    ASSERT_TRUE(printer != nullptr && status != nullptr);
    EXPECT_EQ(printer->text(QAccessible::Name), QStringLiteral("QM-VT840\nSN000"));
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("USB iSerialNumber = Enable"));
}

// Besides loading, an icon must paint something: more than a quarter of its pixels have to be
// nearly opaque, that is over 256 of 1024 at size 32 and over 2304 of 9216 at size 96.
TEST(ListIcons, EveryIconLoadsFromTheResources) {
    for (const char* name : {"app", "status-prohibited", "status-ok", "status-error",
                             "status-update", "status-warning", "status-info"}) {
        const QIcon icon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
        ASSERT_FALSE(icon.isNull()) << name;
        // Scalable: drawn anew at each size, not scaled from one bitmap.
        for (int size : {32, 96}) {
            const QImage image = icon.pixmap(size, size).toImage();
            ASSERT_EQ(image.size(), QSize(size, size)) << name;
            int opaque = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) opaque += qAlpha(image.pixel(x, y)) > 200 ? 1 : 0;
            }
            EXPECT_GT(opaque, size * size / 4) << name << " at " << size;
        }
    }
}

// --- the drawn rows ---------------------------------------------------------

bool IsInk(QRgb pixel) { return qGray(pixel) < 110; }

// The smallest rectangle holding every pixel of `area` for which `pick` holds.
template <typename Pick>
QRect BoundingBox(const QImage& image, const QRect& area, Pick pick) {
    // Starts as a null rectangle, which a union replaces by the other side, and stays empty if no
    // pixel matches. Matches at (3, 5) and (7, 6) give left 3, top 5, width 5 and height 2.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (pick(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The order of the first four matches neither the test's rows nor the order of the hue bands
// below, but the slots in DominantHue's counts.
enum class Hue { kRed, kGreen, kBlue, kYellow, kNone };

// Sorts the strongly coloured pixels of an area into four hue bands and answers the fullest one.
// Red wraps around the colour circle, so 350 and 10 both count as red, while a hue between bands,
// such as 30, counts for none.
Hue DominantHue(const QImage& image, const QRect& area) {
    std::array<int, 4> counts{};
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            // Has to come before the hue is used: Qt gives colourless pixels the hue -1, which the
            // test for h < 20 would take for red.
            if (c.saturation() < 120 || c.value() < 80) continue;
            const int h = c.hue();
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
    // Fewer than 50 pixels in the best band count as stray colour, so a cell without an image
    // answers kNone.
    if (*best < 50) return Hue::kNone;
    // The position in counts picks the name, so this array must keep the order of the slots filled
    // above.
    return std::array{Hue::kRed, Hue::kGreen, Hue::kBlue, Hue::kYellow}[best - counts.begin()];
}

// Shows six rows that between them cover the drawing cases: each status image, a two-line status,
// a status too wide for its column, and a long hidden text under the button.
class DrawnRowsTest : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        Show();
        FillRows(6);
        // Row r gets image r, so the tests can use the row number as the image index.
        for (int r = 0; r < 6; ++r) list->SetItemImage(r, r);
        list->SetItemText(
            1, 2, QStringLiteral("Please power-cycle the printer\nnow to complete the process !"));
        // Wider than the 220 pixels of its column, to make the text run on into the button column.
        list->SetItemText(3, 2, QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"));
        list->SetItemText(4, 2, QStringLiteral("Printer is busy."));
        list->SetItemText(4, 3, QStringLiteral(" disable"));
        list->GetCellControl(1, kButtonColumn)->setText(QStringLiteral("Close"));
    }

    // Grabs the viewport, not the whole list, so that Cell() rectangles can be used as image
    // coordinates. The row buttons are its children and appear in the picture too.
    QImage Grab() const { return list->viewport()->grab().toImage(); }

    // The row's middle line, where every cell centres its text.
    int Middle(int row) const {
        const QRect cell = Cell(row, 0);
        return cell.top() + cell.height() / 2;
    }
};

// Compares two grabs of the same rows pixel by pixel, one without selection and one with row 2
// selected and the list focused. Both are also saved as PNG files in the working directory for
// looking at.
TEST_F(DrawnRowsTest, SelectionAndFocusChangeNothingThatIsDrawn) {
    list->clearSelection();
    window->setFocus();
    const QImage plain = Grab();
    plain.save(QStringLiteral("listview_rows.png"));

    list->selectRow(2);
    list->setFocus();
    // Makes sure that the row really is selected, as otherwise equal pictures would prove nothing.
    ASSERT_TRUE(list->selectionModel()->isRowSelected(2, QModelIndex()));
    const QImage selected = Grab();
    selected.save(QStringLiteral("listview_rows_selected.png"));
    EXPECT_EQ(plain, selected);
}

TEST_F(DrawnRowsTest, StatusImagesAreCentredInTheFirstColumnInIndexOrder) {
    const QImage image = Grab();
    const QColor base = list->palette().color(QPalette::Base);
    const std::array hues{Hue::kRed, Hue::kGreen, Hue::kRed, Hue::kGreen, Hue::kYellow, Hue::kBlue};
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        const QRect cell = Cell(r, 0);
        // The 48 pixel column leaves (48 - 32) / 2 = 8 pixels beside the image. Vertically, a cell
        // 40 pixels high would leave 4 above it.
        const QRect expected(cell.left() + (48 - 32) / 2, cell.top() + (cell.height() - 32) / 2, 32,
                             32);
        // A pixel belongs to the image if its red, green and blue differ from the background by
        // more than 60 in total, so faintly tinted edge pixels do not widen the box.
        const QRect box = BoundingBox(image, cell, [&](QRgb p) {
            const QColor c = QColor::fromRgb(p);
            return std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) +
                       std::abs(c.blue() - base.blue()) >
                   60;
        });
        ASSERT_FALSE(box.isEmpty());
        EXPECT_TRUE(expected.contains(box)) << "image outside its 32 x 32 square";
        EXPECT_NEAR(box.center().x(), expected.center().x(), 1);
        EXPECT_NEAR(box.center().y(), expected.center().y(), 1);
        EXPECT_EQ(DominantHue(image, cell), hues[r]);
    }

    // An index without an image draws none.
    list->SetItemImage(0, 6);
    EXPECT_EQ(DominantHue(Grab(), Cell(0, 0)), Hue::kNone);
}

TEST_F(DrawnRowsTest, TextsAreCentredOnTheRowsMiddleAndStartInsideTheirColumns) {
    const QImage image = Grab();
    const QFontMetrics metrics(list->font());
    // The ink's middle differs from the line's middle, as it depends on whether the letters reach
    // below the baseline. The font's descent plus a pixel for rounding allows for that.
    const int tolerance = metrics.descent() + 1;

    // Two lines in the Printer column, one in the Status column beside them.
    const QRect printer = BoundingBox(image, Cell(0, 1), IsInk);
    const QRect status = BoundingBox(image, Cell(0, 2), IsInk);
    ASSERT_FALSE(printer.isEmpty());
    ASSERT_FALSE(status.isEmpty());
    // One line of ink cannot be taller than the font's line height, so a greater height proves
    // that the second line was drawn.
    EXPECT_GT(printer.height(), metrics.height()) << "second line missing";
    EXPECT_NEAR(printer.center().y(), Middle(0), tolerance);
    EXPECT_NEAR(status.center().y(), Middle(0), tolerance);
    // Column i's text starts 2 × (i + 1) pixels into it (plus the glyph's bearing).
    EXPECT_GE(printer.left(), Cell(0, 1).left() + 4);
    EXPECT_LE(printer.left(), Cell(0, 1).left() + 4 + 2);
    EXPECT_GE(status.left(), Cell(0, 2).left() + 6);
    EXPECT_LE(status.left(), Cell(0, 2).left() + 6 + 2);

    // A two-line status shows both lines, centred too.
    const QRect twoLines = BoundingBox(image, Cell(1, 2), IsInk);
    EXPECT_GT(twoLines.height(), metrics.height());
    EXPECT_NEAR(twoLines.center().y(), Middle(1), tolerance);
}

// Looks for ink in the parts of the button column that the button leaves free: there must be some
// where a long status runs on, and none from the column's own text.
TEST_F(DrawnRowsTest, AStatusRunsOnIntoTheButtonColumnWhoseOwnTextNeverShows) {
    QImage image = Grab();
    // Between the Status column's border and the row's button.
    const QRect cell3 = Cell(3, kButtonColumn);
    // Six pixels wide, less than the 8 pixel margin, so the button cannot supply the ink found
    // here.
    const QRect strip(cell3.left(), cell3.top(), 6, cell3.height());
    EXPECT_FALSE(BoundingBox(image, strip, IsInk).isEmpty()) << "status cut at its column";

    // The longest hidden text begins where the button begins, which covers it.
    CListButton* button = list->GetCellControl(4, kButtonColumn);
    const QRect cell4 = Cell(4, kButtonColumn);
    // The cell without the button is a frame of several rectangles, each searched on its own. The
    // status in this row is short, so ink here could only come from the hidden text.
    QRegion outsideButton(cell4);
    outsideButton -= button->geometry();
    for (const QRect& part : outsideButton) {
        EXPECT_TRUE(BoundingBox(image, part, IsInk).isEmpty()) << "hidden text shows";
    }
    // Hiding the button uncovers the text, which proves that it is painted at all. Its left edge
    // must not lie before the button's, or part of it would show beside the button.
    button->hide();
    image = Grab();
    const QRect hidden = BoundingBox(image, cell4, IsInk);
    ASSERT_FALSE(hidden.isEmpty());
    EXPECT_GE(hidden.left(), button->geometry().left());
}

}  // namespace
