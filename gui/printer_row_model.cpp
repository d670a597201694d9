#include "printer_row_model.h"

#include <algorithm>

#include "latin1_text.h"

namespace iserial {

PrinterRowModel::PrinterRowModel(const ModelProfile& profile, QObject* parent)
    : QAbstractTableModel(parent), profile_(profile) {}

void PrinterRowModel::setRows(std::vector<PrinterRow> rows) {
    const bool sameRows =
        rows.size() == rows_.size() &&
        std::equal(rows.begin(), rows.end(), rows_.begin(),
                   [](const PrinterRow& a, const PrinterRow& b) { return a.id == b.id; });
    if (!sameRows) {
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

const PrinterRow* PrinterRowModel::rowAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

int PrinterRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PrinterRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString PrinterRowModel::printerText(const PrinterRow& row) const {
    return latin1Text(profile_.name) + u'\n' + latin1Text(row.serialNumber);
}

QString PrinterRowModel::statusText(const PrinterRow& row) const {
    return latin1Text(iserial::statusText(row, profile_));
}

QVariant PrinterRowModel::data(const QModelIndex& index, int role) const {
    const PrinterRow* row = rowAt(index.row());
    if (row == nullptr) return {};
    if (role == Qt::DisplayRole) {
        if (index.column() == kPrinterColumn) return printerText(*row);
        if (index.column() == kStatusColumn) return statusText(*row);
        return {};
    }
    if (role == kStatusIconRole && index.column() == kIconColumn) {
        return static_cast<int>(lookOf(row->status).icon);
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
