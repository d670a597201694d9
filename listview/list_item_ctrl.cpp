#include "list_item_ctrl.h"

#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <array>
#include <cstdlib>

// The icons live in this static library; the reference keeps the linker from
// dropping them from a program that uses the list. Outside any namespace, as
// Q_INIT_RESOURCE requires.
static void InitListviewResources() { Q_INIT_RESOURCE(iserial_icons); }

namespace {

// Where a row keeps its status image index (on its column-0 item).
constexpr int kImageIndexRole = Qt::UserRole + 1;

// An item text longer than this is drawn cut at this length.
constexpr int kMaxDrawnTextLength = 511;

// Each cell's text starts this much further right than the cell before it
// left off.
constexpr int kTextInsetPx = 2;

struct ColumnSpec {
    const char* heading;
    int widthPx;
};
constexpr std::array<ColumnSpec, CListItemCtrl::kColumnCount> kColumns{{
    {"", 48},
    {"Printer", 120},
    {"Status", 220},
    {"", 120},
}};

// In image-index order: prohibited, done, failed, in progress, warning,
// information.
constexpr std::array<const char*, 6> kStatusImagePaths{
    ":/icons/status-prohibited.svg", ":/icons/status-ok.svg",      ":/icons/status-error.svg",
    ":/icons/status-update.svg",     ":/icons/status-warning.svg", ":/icons/status-info.svg",
};

// Every cell is painted by the list's own row drawing, clipped to the cell:
// a cell then looks exactly as its part of the whole row, text that runs on
// from an earlier column included.
class CRowDelegate : public QStyledItemDelegate {
public:
    explicit CRowDelegate(CListItemCtrl* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int columns = list_->columnCount();
        if (columns == 0) return;
        const int left = list_->columnViewportPosition(0);
        const int right =
            list_->columnViewportPosition(columns - 1) + list_->columnWidth(columns - 1);
        const QRect row(left, option.rect.top(), right - left, option.rect.height());

        painter->save();
        painter->setClipRect(option.rect, Qt::IntersectClip);
        list_->DrawItem(painter, index.row(), row);
        painter->restore();
    }

private:
    CListItemCtrl* list_;
};

}  // namespace

CListItemCtrl::CListItemCtrl(QWidget* parent) : CListBaseCtrl(parent) {
    InitListviewResources();
    setObjectName(QStringLiteral("printerList"));
    setAccessibleName(QStringLiteral("Printers"));
    setItemDelegate(new CRowDelegate(this));
    Setup();
    ApplyRowHeight();
    // Lay the headers out now, so that sizes read right after construction
    // (the hidden row header's width among them) are the real ones.
    updateGeometries();
}

CListItemCtrl::~CListItemCtrl() {
    // Before the list's children go, so that no button is deleted twice.
    buttons.clear();
}

int CListItemCtrl::GetItemCount() const { return rowCount(); }

bool CListItemCtrl::DeleteAllItems() {
    setRowCount(0);
    return true;
}

int CListItemCtrl::InsertItem(int row, const QString& text) {
    if (row < 0) return -1;
    row = std::min(row, rowCount());
    insertRow(row);
    for (int column = 0; column < columnCount(); ++column) {
        auto* item = new QTableWidgetItem(column == 0 ? text : QString());
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (column == 0) item->setData(kImageIndexRole, 0);
        setItem(row, column, item);
    }
    return row;
}

bool CListItemCtrl::SetItemText(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return false;
    if (QTableWidgetItem* cell = item(row, column)) {
        cell->setText(text);
    } else {
        auto* created = new QTableWidgetItem(text);
        created->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(row, column, created);
    }
    return true;
}

QString CListItemCtrl::GetItemText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

bool CListItemCtrl::SetItemImage(int row, int imageIndex) {
    if (row < 0 || row >= rowCount()) return false;
    if (item(row, 0) == nullptr) SetItemText(row, 0, QString());
    item(row, 0)->setData(kImageIndexRole, imageIndex);
    return true;
}

int CListItemCtrl::GetItemImage(int row) const {
    if (row < 0 || row >= rowCount()) return -1;
    const QTableWidgetItem* cell = item(row, 0);
    return cell != nullptr ? cell->data(kImageIndexRole).toInt() : 0;
}

bool CListItemCtrl::Refresh(bool rebuild) {
    if (rebuild) {
        DestroyCellControls();
        ResetCellControls();
        CreateCellControls();
        PlaceCellControls();
    }
    OnRefreshDone();
    return true;
}

bool CListItemCtrl::SetupColumns() {
    statusImages.clear();
    for (const char* path : kStatusImagePaths) {
        QIcon icon(QString::fromLatin1(path));
        if (!icon.isNull()) statusImages.append(icon);
    }

    setColumnCount(kColumnCount);
    for (int column = 0; column < kColumnCount; ++column) {
        auto* heading = new QTableWidgetItem(QString::fromLatin1(kColumns[column].heading));
        heading->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setHorizontalHeaderItem(column, heading);
        setColumnWidth(column, kColumns[column].widthPx);
    }
    return true;
}

bool CListItemCtrl::CreateCellControls() {
    const auto rows = static_cast<size_t>(cellControls.size());
    for (size_t i = rows; i < buttons.size(); ++i) ReleaseButton(buttons[i]);
    buttons.resize(rows);

    for (size_t i = 0; i < rows; ++i) {
        ReleaseButton(buttons[i]);
        buttons[i] = std::make_unique<CListButton>();
        buttons[i]->setObjectName(QStringLiteral("cellButton"));
        CreateCellControl(buttons[i].get(), IDC_CELL_BUTTON, static_cast<int>(i), kButtonColumn);
    }
    return true;
}

CListButton* CListItemCtrl::GetCellControl(int row, int column) const {
    if (column != kButtonColumn || row < 0 || static_cast<size_t>(row) >= buttons.size()) {
        return nullptr;
    }
    return buttons[static_cast<size_t>(row)].get();
}

bool CListItemCtrl::DestroyCellControls() {
    for (auto& button : buttons) ReleaseButton(button);
    buttons.clear();
    buttons.resize(static_cast<size_t>(rowCount()));
    return true;
}

void CListItemCtrl::ReleaseButton(std::unique_ptr<CListButton>& button) {
    if (!button) return;
    if (button.get() == CommandSender()) {
        // Its click is still being handled further up the stack: take it off
        // the screen now and free it once that is over.
        button->hide();
        button.release()->deleteLater();
    } else {
        button.reset();
    }
}

bool CListItemCtrl::OnCommand(int id) {
    if (id != IDC_CELL_BUTTON) return CListBaseCtrl::OnCommand(id);
    OnCellButton();
    return true;
}

void CListItemCtrl::OnCellButton() {
    // The clicked button has just selected its own row, and only one row can
    // be selected, so the first selected row is the clicked one.
    const QItemSelectionModel* selection = selectionModel();
    int selected = -1;
    for (int row = 0; row < rowCount() && selected < 0; ++row) {
        if (selection->isRowSelected(row, QModelIndex())) selected = row;
    }
    const CListButton* button = GetCellControl(selected, kButtonColumn);
    if (button == nullptr) return;
    const int row = button->GetRow();
    const int column = button->GetColumn();
    // The receiver may rebuild every row: nothing here is touched afterwards.
    emit cellButtonClicked(row, column);
}

// Draws the row column by column into a rectangle that the drawing narrows
// as it goes:
// - the left edge moves right by each column's width, plus 2 pixels per
//   column, so the text of column i starts 2 × (i + 1) pixels into it;
// - the right edge stays at the row's end, so a long text runs on into the
//   next column until that column's own fill covers it;
// - each text block (one line per line feed) is centred on the row's middle
//   line, and the band it leaves is where the next column starts from.
// Selected rows are drawn like the others, without a focus frame.
void CListItemCtrl::DrawItem(QPainter* painter, int row, const QRect& rect) const {
    const QColor window = palette().color(QPalette::Base);
    const QColor windowText = palette().color(QPalette::Text);
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    const int image = GetItemImage(row);

    painter->setFont(font());
    QRect cell = rect;
    for (int column = 0; column < columnCount(); ++column) {
        if (column > 0) cell.setLeft(cell.left() + columnWidth(column - 1));
        const QString text = GetItemText(row, column).left(kMaxDrawnTextLength);

        painter->fillRect(cell, window);
        painter->setPen(windowText);

        if (column == 0 && image >= 0 && image < statusImages.size()) {
            const QRect imageRect(cell.left() + (columnWidth(0) - kStatusImageSizePx) / 2,
                                  cell.top() + (cell.height() - kStatusImageSizePx) / 2,
                                  kStatusImageSizePx, kStatusImageSizePx);
            // The images have always sat on white, whatever the row colour.
            painter->fillRect(imageRect, Qt::white);
            statusImages[image].paint(painter, imageRect);
        }

        const QStringList lines = text.split(u'\n');
        const int margin = cell.height() - static_cast<int>(lines.size()) * lineHeight;
        cell.setTop(cell.top() + margin / 2);
        cell.setBottom(cell.bottom() - margin / 2);
        cell.setLeft(cell.left() + kTextInsetPx);

        painter->save();
        painter->setClipRect(cell, Qt::IntersectClip);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRect lineRect(cell.left(), cell.top() + static_cast<int>(i) * lineHeight,
                                 std::max(cell.width(), 0), lineHeight);
            painter->drawText(lineRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic,
                              lines[i]);
        }
        painter->restore();
    }
}

int CListItemCtrl::MeasureRowHeight(const QFont* font) {
    const int height = font != nullptr ? QFontInfo(*font).pixelSize() : 0;
    return (std::abs(height) + 4) * 2;
}

int CListItemCtrl::MeasureItem() const {
    const QFont current = font();
    const int twoLines = 2 * QFontMetrics(current).height() + (showGrid() ? 1 : 0);
    return std::max({MeasureRowHeight(&current), kMinimumRowHeightPx, twoLines});
}

void CListItemCtrl::ApplyRowHeight() {
    const int height = MeasureItem();
    verticalHeader()->setMinimumSectionSize(height);
    verticalHeader()->setDefaultSectionSize(height);
}

QString CListItemCtrl::GetRowLabel(int row) const {
    return GetItemText(row, 1).replace(u'\n', u' ').trimmed();
}

void CListItemCtrl::changeEvent(QEvent* event) {
    CListBaseCtrl::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        ApplyRowHeight();
        PlaceCellControls();
    }
}
