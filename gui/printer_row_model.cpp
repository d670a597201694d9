#include "printer_row_model.h"

#include <algorithm>

#include "latin1_text.h"

namespace iserial {

PrinterRowModel::PrinterRowModel(QObject* parent) : QAbstractTableModel(parent) {}

namespace {

// Whether the ids of `part` stand in `whole` in the same order.
bool keepsOrder(const std::vector<RowView>& part, const std::vector<RowView>& whole) {
    std::size_t at = 0;
    for (const RowView& row : whole) {
        if (at < part.size() && part[at].id == row.id) ++at;
    }
    return at == part.size();
}

}  // namespace

void PrinterRowModel::setRows(std::vector<RowView> rows) {
    if (rows.size() <= rows_.size() && keepsOrder(rows, rows_)) {
        // Rows went: from the end, so that the rows before keep their places.
        std::size_t kept = rows.size();
        for (std::size_t i = rows_.size(); i-- > 0;) {
            if (kept > 0 && rows[kept - 1].id == rows_[i].id) {
                --kept;
                continue;
            }
            const int at = static_cast<int>(i);
            beginRemoveRows({}, at, at);
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
            endRemoveRows();
        }
    } else if (keepsOrder(rows_, rows)) {
        // Rows came, each in its place: a printer's row may come above one
        // shown already.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i < rows_.size() && rows_[i].id == rows[i].id) continue;
            const int at = static_cast<int>(i);
            beginInsertRows({}, at, at);
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), rows[i]);
            endInsertRows();
        }
    } else {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    rows_ = std::move(rows);
    if (!rows_.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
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
        if (section == kPrinterColumn) return QStringLiteral("Printer");
        if (section == kStatusColumn) return QStringLiteral("Status");
        return QString();
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags PrinterRowModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace iserial
