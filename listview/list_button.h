#pragma once

#include <QPushButton>

// Every cell button shares this id; the list tells its buttons' commands apart
// by it.
inline constexpr int IDC_CELL_BUTTON = 1001;

// A push button laid over one cell of a list row. A click first selects and
// focuses its row and gives the list the focus; only then does the button
// report the click to the list as a command carrying its id.
class CListButton : public QPushButton {
    Q_OBJECT

public:
    explicit CListButton(QWidget* parent = nullptr);

    virtual void SetCell(int row, int column);
    virtual int GetRow() const;
    virtual int GetColumn() const;

    void SetControlId(int id) { controlId = id; }
    int GetControlId() const { return controlId; }

    // The name assistive technology announces: the caption, then the row's
    // label as the list gives it (CListBaseCtrl::GetRowLabel).
    QString AccessibleName() const;

signals:
    // The click, after the row has been selected; reaches the list.
    void command(int id);

private:
    void OnClicked();

    int row = 0;
    int column = 1;
    int controlId = 0;
};
