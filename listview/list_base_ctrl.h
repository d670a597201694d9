#pragma once

#include <QList>
#include <QPointer>
#include <QTableWidget>

class CListButton;

// A report list (rows, columns, a header) that can lay one control over one
// cell of each row and keeps those controls over their cells. It also fixes
// the column widths and the look: grid lines, whole rows selected one at a
// time. It makes no columns and no controls itself; a derived class supplies
// them through the virtual operations below, and calls Setup() at the end of
// its constructor, once its overrides are in place.
class CListBaseCtrl : public QTableWidget {
    Q_OBJECT

public:
    explicit CListBaseCtrl(QWidget* parent = nullptr);
    ~CListBaseCtrl() override;

    // Columns, then the controls for the rows there are, then the hooks.
    bool Setup();

    virtual bool Refresh(bool rebuild);
    virtual bool SetupColumns();
    virtual bool CreateCellControls();
    // Makes `control` a child of the list over (row, column) and records it
    // as row's control. The row must be below the size the last
    // ResetCellControls gave the table; false and nothing done otherwise.
    virtual bool CreateCellControl(CListButton* control, int id, int row, int column);
    virtual bool ResetCellControls();
    virtual bool OnSetupDone();
    virtual bool OnRefreshDone();
    virtual bool PlaceCellControls();
    // Moves control over the cell, inset 8, 4, 8 and 6 pixels. False, and the
    // control left where it is, when the cell has no rectangle or begins above
    // the visible rows.
    virtual bool PlaceCellControl(int row, int column, CListButton* control);
    virtual void OnItemChanged(int item, int subItem);
    virtual void UpdateCellControl(int row, int column);

    // What a row's control acts on, in words for assistive technology.
    // Empty here.
    virtual QString GetRowLabel(int row) const;

protected:
    // A command a cell control reports; true when handled. Nothing here.
    virtual bool OnCommand(int id);

    // The control whose command is being handled right now, or null. It is
    // still inside its own click handling and must not be deleted at once.
    QWidget* CommandSender() const { return commandSender.data(); }

    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Entry i: the control over row i, or null. Not owned.
    QList<QPointer<CListButton>> cellControls;

private:
    QPointer<QWidget> commandSender;
};
