#pragma once

#include <QIcon>
#include <QList>
#include <memory>
#include <vector>

#include "list_base_ctrl.h"
#include "list_button.h"

class QPainter;

// The printer list: a status icon, the printer, its status and a push button
// per row. It only stores, draws and reports; what a row shows is decided by
// its owner.
class CListItemCtrl : public CListBaseCtrl {
    Q_OBJECT

public:
    static constexpr int kColumnCount = 4;
    static constexpr int kButtonColumn = 3;
    static constexpr int kStatusImageSizePx = 32;
    // The row height never drops below this: room for a status image with a
    // margin, as the rows have always been.
    static constexpr int kMinimumRowHeightPx = 40;

    explicit CListItemCtrl(QWidget* parent = nullptr);
    ~CListItemCtrl() override;

    int GetItemCount() const;
    bool DeleteAllItems();
    // Inserts a row with text in column 0, empty texts elsewhere and image 0.
    // Answers the new row's index, or -1.
    int InsertItem(int row, const QString& text);
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    // Chooses the status image drawn in column 0; an index without an image
    // draws none.
    bool SetItemImage(int row, int imageIndex);
    // -1 for a row that does not exist.
    int GetItemImage(int row) const;

    bool Refresh(bool rebuild) override;
    bool SetupColumns() override;
    bool CreateCellControls() override;
    // The row's button for the button column, null for any other column or
    // a row without one.
    virtual CListButton* GetCellControl(int row, int column) const;
    virtual bool DestroyCellControls();

    // Draws one whole row into rect, every column, as described at the
    // definition. Each cell is painted by drawing its row clipped to it.
    virtual void DrawItem(QPainter* painter, int row, const QRect& rect) const;

    // (|h| + 4) × 2 for a font of pixel height h: two lines and 4 pixels
    // each; 8 without a font.
    static int MeasureRowHeight(const QFont* font);
    // The height every row gets: the measure above, but at least
    // kMinimumRowHeightPx and two full lines of the list's font.
    int MeasureItem() const;

    QString GetRowLabel(int row) const override;

    // The status images in index order; one that failed to load is left out
    // and the later ones move down.
    const QList<QIcon>& StatusImages() const { return statusImages; }

signals:
    // A row's button was clicked: the row and the button's column (always
    // 3). Emitted after the row was selected and the list focused; the
    // receiver may delete and rebuild every row before it returns.
    void cellButtonClicked(int row, int column);

protected:
    bool OnCommand(int id) override;
    void changeEvent(QEvent* event) override;

private:
    void OnCellButton();
    void ApplyRowHeight();
    void ReleaseButton(std::unique_ptr<CListButton>& button);

    // Element i is row i's button; null until CreateCellControls.
    std::vector<std::unique_ptr<CListButton>> buttons;
    QList<QIcon> statusImages;
};
