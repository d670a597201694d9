#include "printer_list_view.h"

#include <QAccessible>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "latin1_text.h"
#include "printer_list_accessible.h"
#include "printer_row_model.h"
#include "window_layout.h"

// The icons live in this static library; the reference keeps the linker
// from dropping them from a program that uses the list. Outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initGuiResources() { Q_INIT_RESOURCE(iserial_icons); }

namespace iserial {
namespace {

constexpr QMargins kButtonInsetPx{
    window_layout::kButtonInsetPx.left, window_layout::kButtonInsetPx.top,
    window_layout::kButtonInsetPx.right, window_layout::kButtonInsetPx.bottom};
// Which row a button acts on, as a property of the button.
constexpr char kRowIdProperty[] = "rowId";

// In StatusIcon order: prohibited, done, failed, in progress, warning,
// information.
constexpr std::array<const char*, 6> kStatusImagePaths{
    ":/icons/status-prohibited.svg", ":/icons/status-ok.svg",      ":/icons/status-error.svg",
    ":/icons/status-update.svg",     ":/icons/status-warning.svg", ":/icons/status-info.svg",
};

// Every cell is painted by the list's own row drawing, clipped to the cell:
// a cell then looks exactly as its part of the whole row, text that runs on
// from an earlier column included.
class RowDelegate : public QStyledItemDelegate {
public:
    explicit RowDelegate(PrinterListView* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int last = PrinterRowModel::kColumnCount - 1;
        const int left = list_->columnViewportPosition(0);
        const int right = list_->columnViewportPosition(last) + list_->columnWidth(last);
        const QRect row(left, option.rect.top(), right - left, option.rect.height());
        painter->save();
        painter->setClipRect(option.rect, Qt::IntersectClip);
        list_->drawRow(painter, index.row(), row);
        painter->restore();
    }

private:
    PrinterListView* list_;
};

}  // namespace

// A row's button that tells of every press that begins on it, a disabled
// one's too (QWidget::event() turns a disabled widget's mouse events away,
// after this has seen them), of the end of each press, and of the focus
// coming to it.
class PrinterListView::RowButton : public QPushButton {
public:
    RowButton(RowId id, PrinterListView* list, QWidget* parent)
        : QPushButton(parent), id_(id), list_(list) {}

protected:
    bool event(QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                    emit list_->rowButtonPressed(id_, false);
                }
                break;
            case QEvent::MouseButtonDblClick:
                // Qt repeats the second press of a double-click as this
                // event, which a button would take for one more click. It is
                // a press all the same.
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                    emit list_->rowButtonPressed(id_, false);
                }
                return true;
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) {
                    emit list_->rowButtonPressed(id_, true);
                }
                break;
            }
            case QEvent::MouseButtonRelease:
            case QEvent::KeyRelease: {
                const bool ends =
                    event->type() == QEvent::MouseButtonRelease
                        ? static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
                        : static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
                              !static_cast<QKeyEvent*>(event)->isAutoRepeat();
                // The click, if the press made one, comes inside the
                // button's own handling; the press ends after it. The list
                // may have replaced this button by then.
                const QPointer<PrinterListView> list = list_;
                const bool handled = QPushButton::event(event);
                if (ends && list) emit list->rowButtonPressEnded();
                return handled;
            }
            case QEvent::FocusIn:
                emit list_->rowButtonFocused(id_, static_cast<QFocusEvent*>(event)->reason());
                break;
            default:
                break;
        }
        return QPushButton::event(event);
    }

private:
    RowId id_;
    PrinterListView* list_;
};

// The widget over a row's button cell: the button, inset from the cell's
// edges, tied to the row it was made for by the row's id.
class PrinterListView::ButtonCell : public QWidget {
public:
    ButtonCell(RowId id, PrinterListView* list, QWidget* parent) : QWidget(parent), id_(id) {
        button_ = new RowButton(id, list, this);
        button_->setObjectName(QStringLiteral("rowButton"));
        button_->setProperty(kRowIdProperty, QVariant::fromValue<quint64>(id));
        button_->setAutoDefault(false);
        button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Motion over the buttons reaches the window, which says where the
        // pointer is.
        setMouseTracking(true);
        button_->setMouseTracking(true);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(kButtonInsetPx);
        layout->addWidget(button_);
    }

    RowId id() const { return id_; }
    QPushButton* button() const { return button_; }

private:
    RowId id_;
    QPushButton* button_;
};

PrinterListView::PrinterListView(QWidget* parent)
    : QTableView(parent), model_(new PrinterRowModel(this)) {
    initGuiResources();
    // Late for this list if the accessibility bridge is on (the table view
    // has told of itself by now): its owner calls it before making one.
    PrinterListAccessible::install();
    setObjectName(QStringLiteral("printerList"));
    setAccessibleName(QStringLiteral("Printers"));
    setModel(model_);
    setItemDelegate(new RowDelegate(this));

    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab leaves the list for the row buttons instead of walking the cells.
    setTabKeyNavigation(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // A report list: no row header, rows as high as the rule says.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The widths stay as they are made: no divider can be dragged or
    // double-clicked, and a heading click does nothing.
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < PrinterRowModel::kColumnCount; ++column) {
        setColumnWidth(column, window_layout::kColumnWidthsPx[static_cast<std::size_t>(column)]);
    }

    for (const char* path : kStatusImagePaths) {
        const QIcon icon(QString::fromLatin1(path));
        if (!icon.isNull()) statusImages_.append(icon);
    }
    applyRowHeight();
    // Lay the headers out now, so that sizes read right after construction
    // are the real ones.
    updateGeometries();
}

PrinterListView::~PrinterListView() = default;

void PrinterListView::setRows(std::vector<RowView> rows) {
    model_->setRows(std::move(rows));
    syncButtons();
    if (auto* table =
            dynamic_cast<PrinterListAccessible*>(QAccessible::queryAccessibleInterface(this))) {
        table->forgetCells();
    }
    // Where the pointer is over the buttons is read right after this: they
    // stand where their rows are now, not at the next layout.
    updateEditorGeometries();
}

QPushButton* PrinterListView::buttonAt(int row) const {
    const auto* cell =
        dynamic_cast<ButtonCell*>(indexWidget(model_->index(row, PrinterRowModel::kButtonColumn)));
    return cell != nullptr ? cell->button() : nullptr;
}

void PrinterListView::syncButtons() {
    QWidget* previous = this;
    for (int r = 0; r < model_->rowCount(); ++r) {
        const RowView& row = *model_->rowAt(r);
        const QModelIndex index = model_->index(r, PrinterRowModel::kButtonColumn);
        auto* cell = dynamic_cast<ButtonCell*>(indexWidget(index));
        if (cell == nullptr || cell->id() != row.id) {
            cell = new ButtonCell(row.id, this, viewport());
            const RowId id = row.id;
            const QPushButton* button = cell->button();
            connect(button, &QPushButton::clicked, this, [this, id] {
                // The row may have moved since the button was made; select it
                // where it stands now.
                for (int at = 0; at < model_->rowCount(); ++at) {
                    if (model_->rowAt(at)->id != id) continue;
                    selectionModel()->setCurrentIndex(
                        model_->index(at, 0),
                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                }
                emit rowButtonClicked(id);
            });
            // Owned by the view from here; it deletes a replaced one.
            setIndexWidget(index, cell);
        }
        const QString caption = latin1Text(row.buttonCaption);
        cell->button()->setText(caption);
        cell->button()->setEnabled(row.buttonEnabled);
        // A row of buttons all called "Switch" would leave a screen reader
        // user guessing which printer each one acts on.
        QString label = PrinterRowModel::printerText(row);
        label.replace(u'\n', u' ');
        cell->button()->setAccessibleName(caption + u' ' + label.trimmed());
        // Keyboard order follows the rows, right after the list itself.
        QWidget::setTabOrder(previous, cell->button());
        previous = cell->button();
    }
}

std::optional<RowId> PrinterListView::rowOfButtonAt(QPoint globalPos) const {
    for (int r = 0; r < model_->rowCount(); ++r) {
        const QPushButton* button = buttonAt(r);
        if (button == nullptr || !button->isVisible()) continue;
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        // Only where the list shows it: a button scrolled under the
        // headings is not under the pointer.
        const QRect shown(viewport()->mapToGlobal(QPoint(0, 0)), viewport()->size());
        if (onScreen.contains(globalPos) && shown.contains(globalPos)) return model_->rowAt(r)->id;
    }
    return std::nullopt;
}

int PrinterListView::measureRowHeight(const QFont& font) {
    return (std::abs(QFontInfo(font).pixelSize()) + 4) * 2;
}

int PrinterListView::uniformRowHeight() const {
    const int twoLines = 2 * QFontMetrics(font()).height() + (showGrid() ? 1 : 0);
    return std::max({measureRowHeight(font()), kMinimumRowHeightPx, twoLines});
}

void PrinterListView::applyRowHeight() {
    const int height = uniformRowHeight();
    verticalHeader()->setMinimumSectionSize(height);
    verticalHeader()->setDefaultSectionSize(height);
}

void PrinterListView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange) applyRowHeight();
}

// Draws the row column by column into a rectangle that the drawing narrows
// as it goes:
// - the left edge moves right by each column's width, plus 2 pixels per
//   column, so the text of column i starts 2 × (i + 1) pixels into it;
// - the right edge stays at the row's end, so a long text runs on into the
//   next column until that column's own fill covers it;
// - each text block (one line per line feed) is centred on the row's middle
//   line, and the band it leaves is where the next column starts from.
// Texts are drawn as they are: an ampersand from a printer is no mnemonic.
void PrinterListView::drawRow(QPainter* painter, int row, const QRect& rect) const {
    const QColor window = palette().color(QPalette::Base);
    const QColor windowText = palette().color(QPalette::Text);
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    const QVariant icon = model_->data(model_->index(row, PrinterRowModel::kIconColumn),
                                       PrinterRowModel::kStatusIconRole);

    painter->setFont(font());
    QRect cell = rect;
    for (int column = 0; column < PrinterRowModel::kColumnCount; ++column) {
        if (column > 0) cell.setLeft(cell.left() + columnWidth(column - 1));
        const QString text = model_->data(model_->index(row, column))
                                 .toString()
                                 .left(static_cast<qsizetype>(window_layout::kMaxDrawnTextChars));

        painter->fillRect(cell, window);
        painter->setPen(windowText);

        if (column == 0 && icon.isValid()) {
            const int image = icon.toInt();
            if (image >= 0 && image < statusImages_.size()) {
                const QRect imageRect(cell.left() + (columnWidth(0) - kStatusImageSizePx) / 2,
                                      cell.top() + (cell.height() - kStatusImageSizePx) / 2,
                                      kStatusImageSizePx, kStatusImageSizePx);
                // The images have always sat on white, whatever the row colour.
                painter->fillRect(imageRect, Qt::white);
                statusImages_[image].paint(painter, imageRect);
            }
        }

        const QStringList lines = text.split(u'\n');
        const int margin = cell.height() - static_cast<int>(lines.size()) * lineHeight;
        cell.setTop(cell.top() + margin / 2);
        cell.setBottom(cell.bottom() - margin / 2);
        cell.setLeft(cell.left() + window_layout::kTextInsetPx);

        painter->save();
        painter->setClipRect(cell, Qt::IntersectClip);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRect lineRect(cell.left(), cell.top() + static_cast<int>(i) * lineHeight,
                                 std::max(cell.width(), 0), lineHeight);
            painter->drawText(lineRect, Qt::AlignLeft | Qt::AlignTop, lines[i]);
        }
        painter->restore();
    }
}

}  // namespace iserial
