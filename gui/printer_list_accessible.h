#pragma once

#include <QAccessibleWidget>
#include <QPointer>
#include <map>
#include <utility>

namespace iserial {

class PrinterListView;

// The list as assistive technology meets it: a table whose cells tell the
// texts of their row, and whose button cell has the row's button as its
// child, with the name the button has now ("Switch QM-VT840 A1") and its
// press action. Qt's own table interface leaves a cell over an index
// widget empty: a screen reader walking the table would meet the buttons
// only through focus events.
class PrinterListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit PrinterListAccessible(PrinterListView* list);
    ~PrinterListAccessible() override;

    // Makes QAccessible use this for every list made from now on; before
    // the first list is made, for Qt keeps the first interface it makes for
    // an object. Once per process, whoever calls it.
    static void install();
    // For QAccessible::installFactory: the list's interface, null for any
    // other object.
    static QAccessibleInterface* create(const QString& className, QObject* object);
    // The rows changed: the cells made so far stand for rows that may be
    // gone.
    void forgetCells();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::Role role() const override { return QAccessible::Table; }
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override { forgetCells(); }

private:
    PrinterListView* list() const;

    // Made on demand, registered with QAccessible, which owns them.
    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

}  // namespace iserial
