#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "model_profile.h"
#include "printer_row.h"

namespace iserial {

// The session's rows as a table: column 0 the status icon, 1 the model and
// serial number, 2 the status text, 3 the row's button (drawn by a widget
// of the view, empty here). It holds a copy of what the session had; it
// decides nothing.
class PrinterRowModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kIconColumn, kPrinterColumn, kStatusColumn, kButtonColumn, kColumnCount };
    // The StatusIcon of column 0, as an int.
    static constexpr int kStatusIconRole = Qt::UserRole + 1;

    PrinterRowModel(const ModelProfile& profile, QObject* parent = nullptr);

    // Takes the session's rows. Rows whose ids stand in the same order as
    // before are updated in place; anything else resets the table.
    void setRows(std::vector<PrinterRow> rows);
    const std::vector<PrinterRow>& rows() const { return rows_; }
    const PrinterRow* rowAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // "QM-VT840\n<serial>": replies are bytes, one character each.
    QString printerText(const PrinterRow& row) const;
    QString statusText(const PrinterRow& row) const;

private:
    const ModelProfile& profile_;
    std::vector<PrinterRow> rows_;
};

}  // namespace iserial
