/*
 * Presents the printer list to assistive technology as a table of cells. QAccessible calls the
 * installed factory with an object and gets a table interface if that object is a printer list.
 * Calls on the table read row and column counts, texts and selection live from the list's model
 * and selection model. Cells are made on first request and kept by row and column, with
 * QAccessible owning them and the table holding only their ids. Those ids have to be dropped
 * whenever the rows change, after which cells are made afresh.
 */
#include "printer_list_accessible.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>

#include "printer_list_view.h"
#include "printer_row_model.h"

namespace iserial {
namespace {

// One cell, known only by its position: it stores no text or button and looks both up in the list
// on each call, so it tells what the list shows now. It has no QObject of its own, so no object's
// end takes it away; the table deletes it by id.
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    CellAccessible(PrinterListView* list, int row, int column)
        : list_(list), row_(row), column_(column) {}

    bool isValid() const override {
        // Checks upper bounds only; negative positions are turned away in cellAt() before a cell
        // is made.
        return list_ != nullptr && row_ < list_->model()->rowCount() &&
               column_ < list_->model()->columnCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return list_ != nullptr ? list_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return list_ != nullptr ? QAccessible::queryAccessibleInterface(list_) : nullptr;
    }
    QAccessibleInterface* child(int index) const override {
        QPushButton* button = this->button();
        return index == 0 && button != nullptr ? QAccessible::queryAccessibleInterface(button)
                                               : nullptr;
    }
    int childCount() const override { return button() != nullptr ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Compares the underlying objects, not the interface pointers. The button is tested first
        // so that a child without an object does not match a cell without a button.
        return child != nullptr && button() != nullptr && child->object() == button() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* only = child(0);
        return only != nullptr && only->rect().contains(x, y) ? only : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!isValid() || t != QAccessible::Name) return {};
        // The button cell answers with the button's accessible name, which the list renews in
        // setRows().
        if (QPushButton* button = this->button()) return button->accessibleName();
        return list_->model()->index(row_, column_).data().toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        // visualRect() is in viewport coordinates, while accessibility works in screen
        // coordinates; only the corner needs mapping, the size stays.
        const QRect cell = list_->visualRect(list_->model()->index(row_, column_));
        return QRect(list_->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.selectable = true;
        state.selected = isSelected();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: the result travels as void*, so it must already point at the table
        // cell base, not at the start of the object.
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    bool isSelected() const override {
        return isValid() && list_->selectionModel()->isRowSelected(row_, QModelIndex());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    // Looked up anew each time, because the list replaces a row's button when another printer
    // takes that row.
    QPushButton* button() const {
        return isValid() && column_ == PrinterRowModel::kButtonColumn ? list_->buttonAt(row_)
                                                                      : nullptr;
    }

    // Turns null when the list is destroyed, which makes isValid() false for a cell that is still
    // held.
    QPointer<PrinterListView> list_;
    int row_;
    int column_;
};

}  // namespace

PrinterListAccessible::PrinterListAccessible(PrinterListView* list)
    : QAccessibleWidget(list, QAccessible::Table) {}

PrinterListAccessible::~PrinterListAccessible() { forgetCells(); }

void PrinterListAccessible::install() {
    // installFactory() returns nothing, so the comma gives the static its value; its one-time
    // initialisation keeps a second call from adding the factory again.
    static const bool installed =
        (QAccessible::installFactory(&PrinterListAccessible::create), true);
    Q_UNUSED(installed);
}

QAccessibleInterface* PrinterListAccessible::create(const QString&, QObject* object) {
    auto* list = qobject_cast<PrinterListView*>(object);
    return list != nullptr ? new PrinterListAccessible(list) : nullptr;
}

PrinterListView* PrinterListAccessible::list() const {
    return static_cast<PrinterListView*>(widget());
}

void PrinterListAccessible::forgetCells() {
    // Deletes the cell objects too, so a cell pointer obtained earlier must not be used after
    // this.
    for (const auto& [at, id] : cells_) QAccessible::deleteAccessibleInterface(id);
    cells_.clear();
}

void* PrinterListAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

int PrinterListAccessible::rowCount() const { return list()->model()->rowCount(); }
int PrinterListAccessible::columnCount() const { return list()->model()->columnCount(); }
int PrinterListAccessible::childCount() const { return rowCount() * columnCount(); }

QAccessibleInterface* PrinterListAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    // Children count row by row: with 4 columns, index 9 is row 2, column 1. The range check above
    // also keeps an empty table from dividing by zero.
    return cellAt(index / columnCount(), index % columnCount());
}

int PrinterListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    auto* other = const_cast<QAccessibleInterface*>(child);
    const auto* cell = other != nullptr ? other->tableCellInterface() : nullptr;
    // A cell's parent() is the interface QAccessible keeps for its list, so comparing pointers
    // tells this table's cells from another's.
    if (cell == nullptr || other->parent() != this) return -1;
    return cell->rowIndex() * columnCount() + cell->columnIndex();
}

QAccessibleInterface* PrinterListAccessible::childAt(int x, int y) const {
    const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = list()->indexAt(at);
    return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
}

QAccessibleInterface* PrinterListAccessible::cellAt(int row, int column) const {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
    const auto known = cells_.find({row, column});
    // The map holds ids, so the pointer is fetched from QAccessible; repeated requests for a
    // position give the same cell until forgetCells().
    if (known != cells_.end()) return QAccessible::accessibleInterface(known->second);
    auto* cell = new CellAccessible(list(), row, column);
    cells_[{row, column}] = QAccessible::registerAccessibleInterface(cell);
    return cell;
}

QString PrinterListAccessible::columnDescription(int column) const {
    return list()->model()->headerData(column, Qt::Horizontal).toString();
}

QList<int> PrinterListAccessible::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : list()->selectionModel()->selectedRows()) rows << index.row();
    return rows;
}

int PrinterListAccessible::selectedCellCount() const { return selectedRowCount() * columnCount(); }

QList<QAccessibleInterface*> PrinterListAccessible::selectedCells() const {
    QList<QAccessibleInterface*> cells;
    for (const int row : selectedRows()) {
        for (int column = 0; column < columnCount(); ++column) cells << cellAt(row, column);
    }
    return cells;
}

bool PrinterListAccessible::isRowSelected(int row) const {
    return list()->selectionModel()->isRowSelected(row, QModelIndex());
}

bool PrinterListAccessible::selectRow(int row) {
    if (row < 0 || row >= rowCount()) return false;
    list()->selectRow(row);
    return true;
}

bool PrinterListAccessible::unselectRow(int row) {
    if (!isRowSelected(row)) return false;
    // Clears the whole selection, which is the same as this row because the list allows only one
    // selected row.
    list()->selectionModel()->clearSelection();
    return true;
}

}  // namespace iserial
