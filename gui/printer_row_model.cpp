/*
 * Turns each new list of rows into the change notices a Qt view needs, and answers the view's
 * queries from the same vector. setRows compares the old list with the new one, then either resets
 * the table or removes, inserts and reports changed rows, in that order. The row count is read
 * from the vector itself, so the vector must change only between the matching begin and end calls.
 */
#include "printer_row_model.h"

#include "latin1_text.h"
#include "row_changes.h"
#include "window_layout.h"

namespace iserial {

PrinterRowModel::PrinterRowModel(QObject* parent) : QAbstractTableModel(parent) {}

void PrinterRowModel::setRows(std::vector<RowView> rows) {
    const RowChanges changes = RowChanges::between(rows_, rows);
    if (changes.reset) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    // Each index is applied to the list as the earlier removals left it, so the order of the
    // indexes matters: taking out rows 1 and 3 of four means 3 first, then 1.
    for (const std::size_t at : changes.removed) {
        const int row = static_cast<int>(at);
        beginRemoveRows({}, row, row);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
        endRemoveRows();
    }
    // The same index picks the source in the new list and the place in the old one. Going from A,
    // C to A, B, C inserts rows[1], which is B, before row 1.
    for (const std::size_t at : changes.inserted) {
        const int row = static_cast<int>(at);
        beginInsertRows({}, row, row);
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), rows[at]);
        endInsertRows();
    }
    // Kept rows hold their old contents until here. The new list goes in before dataChanged,
    // because a view may read the cells back during the signal.
    rows_ = std::move(rows);
    for (const std::size_t at : changes.changed) {
        const int row = static_cast<int>(at);
        emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    }
}

const RowView* PrinterRowModel::rowAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

int PrinterRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PrinterRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString PrinterRowModel::printerText(const RowView& row) { return latin1Text(row.printerText); }

QString PrinterRowModel::statusText(const RowView& row) { return latin1Text(row.statusText); }

QVariant PrinterRowModel::data(const QModelIndex& index, int role) const {
    const RowView* row = rowAt(index.row());
    if (row == nullptr) return {};
    if (role == Qt::DisplayRole) {
        if (index.column() == kPrinterColumn) return printerText(*row);
        if (index.column() == kStatusColumn) return statusText(*row);
        return {};
    }
    if (role == kStatusIconRole && index.column() == kIconColumn) {
        return static_cast<int>(row->icon);
    }
    return {};
}

QVariant PrinterRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        if (section < 0 || section >= kColumnCount) return QString();
        return latin1Text(window_layout::kColumnHeadings[static_cast<std::size_t>(section)]);
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags PrinterRowModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace iserial
