#pragma once

#include <QIcon>
#include <QList>
#include <QTableView>
#include <optional>
#include <vector>

#include "window_layout.h"
#include "window_view.h"

class QPushButton;

namespace iserial {

class PrinterRowModel;

// The list of printers: per row a status icon, the model and serial
// number, the status text and a button ("Switch" or "Close"). The columns
// keep their widths; the rows are drawn as whole rows (a text may run on
// into the next column) and selected rows look like the others.
//
// It shows what it is given and reports every press on a row's button and
// every click it completes; which presses count is for the presenter to say.
class PrinterListView : public QTableView {
    Q_OBJECT

public:
    static constexpr int kStatusImageSizePx = window_layout::kStatusImageSizePx;
    // Room for a status image with its margin, whatever the font.
    static constexpr int kMinimumRowHeightPx = window_layout::kRowHeightPx;

    explicit PrinterListView(QWidget* parent = nullptr);
    ~PrinterListView() override;

    void setRows(std::vector<RowView> rows);
    const PrinterRowModel& rowModel() const { return *model_; }

    // The button of a row, null for a row that has none.
    QPushButton* buttonAt(int row) const;
    // The row whose button, as shown, covers this point of the screen.
    std::optional<RowId> rowOfButtonAt(QPoint globalPos) const;
    // The status pictures in icon order (StatusIcon); one that failed to
    // load is left out and the later ones move down.
    const QList<QIcon>& statusImages() const { return statusImages_; }
    // (|h| + 4) × 2 for a font of pixel height h: two lines and 4 pixels each.
    static int measureRowHeight(const QFont& font);
    // What every row gets: the measure above, but at least
    // kMinimumRowHeightPx and two full lines of the list's font.
    int uniformRowHeight() const;

    // Draws one whole row into `rect`, every column, as described at the
    // definition; the delegate paints each cell by drawing its row clipped
    // to the cell.
    void drawRow(QPainter* painter, int row, const QRect& rect) const;

signals:
    // A press began on the button of the row with this id: a mouse button
    // went down on it, also while it is disabled and for the second press of
    // a double-click, or Space went down on it (not auto-repeat): byKey.
    void rowButtonPressed(RowId id, bool byKey);
    // The press ended (the button or Space released), after the click it
    // made, if any.
    void rowButtonPressEnded();
    // The keyboard focus came to the button of the row, for this reason.
    void rowButtonFocused(RowId id, Qt::FocusReason reason);
    // The button of the row with this id was clicked, after the row was
    // selected.
    void rowButtonClicked(RowId id);

protected:
    void changeEvent(QEvent* event) override;

private:
    class RowButton;
    class ButtonCell;

    void syncButtons();
    void applyRowHeight();

    PrinterRowModel* model_;
    QList<QIcon> statusImages_;
};

}  // namespace iserial
