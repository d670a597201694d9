#include "list_base_ctrl.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QSet>

#include "list_button.h"

namespace {

// The column whose cell control a click puts back in place.
constexpr int kControlColumn = 3;

// A control sits this far inside its cell on each side.
constexpr int kInsetLeftPx = 8;
constexpr int kInsetTopPx = 4;
constexpr int kInsetRightPx = 8;
constexpr int kInsetBottomPx = 6;

}  // namespace

CListBaseCtrl::CListBaseCtrl(QWidget* parent) : QTableWidget(parent) {
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab leaves the list for the row controls instead of walking the cells.
    setTabKeyNavigation(false);

    // A report list has no row header; rows are as high as the derived
    // class says and the user cannot drag them.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    // The widths stay as SetupColumns made them: no divider can be dragged
    // or double-clicked, and a heading click does nothing.
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    connect(model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
                    for (int c = topLeft.column(); c <= bottomRight.column(); ++c) {
                        OnItemChanged(r, c);
                    }
                }
            });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                QSet<int> rows;
                for (const QModelIndex& index : selected.indexes()) rows.insert(index.row());
                for (const QModelIndex& index : deselected.indexes()) rows.insert(index.row());
                for (int r : rows) OnItemChanged(r, 0);
            });
}

CListBaseCtrl::~CListBaseCtrl() = default;

bool CListBaseCtrl::Setup() {
    SetupColumns();
    ResetCellControls();
    CreateCellControls();
    PlaceCellControls();
    OnRefreshDone();
    OnSetupDone();
    return true;
}

bool CListBaseCtrl::Refresh(bool /*rebuild*/) {
    OnRefreshDone();
    OnSetupDone();
    return true;
}

bool CListBaseCtrl::SetupColumns() { return true; }

bool CListBaseCtrl::CreateCellControls() { return true; }

bool CListBaseCtrl::CreateCellControl(CListButton* control, int id, int row, int column) {
    if (control == nullptr || row < 0 || row >= cellControls.size()) return false;

    control->setParent(viewport());
    control->setText(QString());
    control->SetControlId(id);
    control->setGeometry(0, 0, 2, 2);
    control->SetCell(row, column);
    connect(control, &CListButton::command, this, [this, control](int commandId) {
        const QPointer<QWidget> outer = commandSender;
        commandSender = control;
        OnCommand(commandId);
        commandSender = outer;
    });
    control->installEventFilter(this);

    // Keyboard order follows the rows, right after the list itself.
    QWidget* before = this;
    for (int r = row - 1; r >= 0; --r) {
        if (cellControls[r] != nullptr) {
            before = cellControls[r];
            break;
        }
    }
    QWidget::setTabOrder(before, control);

    control->show();
    cellControls[row] = control;
    return true;
}

bool CListBaseCtrl::ResetCellControls() {
    cellControls.clear();
    cellControls.resize(rowCount());
    return true;
}

bool CListBaseCtrl::OnSetupDone() { return true; }

bool CListBaseCtrl::OnRefreshDone() { return true; }

bool CListBaseCtrl::PlaceCellControls() {
    for (int row = 0; row < cellControls.size(); ++row) {
        if (CListButton* control = cellControls[row]) {
            PlaceCellControl(row, control->GetColumn(), control);
        }
    }
    return true;
}

bool CListBaseCtrl::PlaceCellControl(int row, int column, CListButton* control) {
    if (control == nullptr) return false;
    const QModelIndex index = model()->index(row, column);
    if (!index.isValid()) return false;
    const QRect cell = visualRect(index);
    // Viewport coordinates: a negative top lies above the first visible row.
    // Scrolling carries such a control along, and it is placed again once
    // its row comes back into view.
    if (!cell.isValid() || cell.top() < 0) return false;
    control->setGeometry(cell.adjusted(kInsetLeftPx, kInsetTopPx, -kInsetRightPx, -kInsetBottomPx));
    control->update();
    return true;
}

void CListBaseCtrl::OnItemChanged(int /*item*/, int /*subItem*/) {}

void CListBaseCtrl::UpdateCellControl(int row, int column) {
    if (cellControls.isEmpty() || row < 0 || row >= cellControls.size()) return;
    if (CListButton* control = cellControls[row]) PlaceCellControl(row, column, control);
}

QString CListBaseCtrl::GetRowLabel(int /*row*/) const { return QString(); }

bool CListBaseCtrl::OnCommand(int /*id*/) { return false; }

void CListBaseCtrl::mousePressEvent(QMouseEvent* event) {
    QTableWidget::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && index.column() == kControlColumn) {
        UpdateCellControl(index.row(), kControlColumn);
    }
}

void CListBaseCtrl::scrollContentsBy(int dx, int dy) {
    QTableWidget::scrollContentsBy(dx, dy);
    PlaceCellControls();
}

void CListBaseCtrl::updateGeometries() {
    QTableWidget::updateGeometries();
    // Rows move when they are inserted, removed or change height, and the
    // controls go with them.
    PlaceCellControls();
}

bool CListBaseCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (auto* control = qobject_cast<CListButton*>(watched);
            control != nullptr && cellControls.contains(control)) {
            // A control reached by Tab is shown, even when its row is
            // scrolled out of view.
            scrollTo(model()->index(control->GetRow(), control->GetColumn()));
        }
    }
    return QTableWidget::eventFilter(watched, event);
}
