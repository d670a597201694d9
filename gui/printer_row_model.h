#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "window_layout.h"
#include "window_view.h"

namespace iserial {

// The presenter's rows as a table: column 0 the status icon, 1 the model and
// serial number, 2 the status text, 3 the row's button (drawn by a widget
// of the view, empty here). It holds a copy of what it was given; it
// decides nothing.
class PrinterRowModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kIconColumn, kPrinterColumn, kStatusColumn, kButtonColumn, kColumnCount };
    static_assert(kColumnCount == window_layout::kColumnCount &&
                  kButtonColumn == window_layout::kButtonColumn);
    // The StatusIcon of column 0, as an int.
    static constexpr int kStatusIconRole = Qt::UserRole + 1;

    explicit PrinterRowModel(QObject* parent = nullptr);

    // Takes the rows to show and tells the view what changed, step by step
    // as RowChanges gives them: rows that went, rows that came (in their
    // places), rows whose view changed; rows kept in another order reset
    // the table.
    void setRows(std::vector<RowView> rows);
    const std::vector<RowView>& rows() const { return rows_; }
    const RowView* rowAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // "QM-VT840\n<serial>": replies are bytes, one character each.
    static QString printerText(const RowView& row);
    static QString statusText(const RowView& row);

private:
    std::vector<RowView> rows_;
};

}  // namespace iserial
