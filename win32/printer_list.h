#pragma once

#include <windows.h>

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "gdi_handle.h"
#include "window_layout.h"
#include "window_view.h"

namespace iserial {

// The list of printers: a report-view list control (SysListView32), owner
// drawn, with a push button (class Button) of its own in the last column of
// each row. It shows the rows it is given and reports which row a button
// belongs to; it decides nothing.
//
// Items are read back with the list's own messages: item text of column 1
// is the printer text, of column 2 the status text (both with their line
// feeds), the item's image index is the StatusIcon and its lParam the row's
// id.
class PrinterList {
public:
    static constexpr int kColumnCount = static_cast<int>(window_layout::kColumnCount);
    static constexpr int kButtonColumn = static_cast<int>(window_layout::kButtonColumn);

    // Makes the list as a child of `parent` at `dpi`, with the parent's font.
    PrinterList(HWND parent, int controlId, HINSTANCE instance, int dpi, HFONT font);
    ~PrinterList();
    PrinterList(const PrinterList&) = delete;
    PrinterList& operator=(const PrinterList&) = delete;

    HWND handle() const { return list_; }
    // The width the columns need side by side, at the list's DPI.
    int columnsWidth() const;
    // Makes the columns, rows, pictures and buttons again for another DPI,
    // with the parent's font for it.
    void setDpi(int dpi, HFONT font);

    void show(const std::vector<RowView>& rows);
    void setBusy(bool busy);
    // The row whose button this is, if it is one of the list's buttons.
    std::optional<RowId> rowOfButton(HWND button) const;
    // The row whose button, shown, covers this point of the screen, enabled
    // or not: a disabled button gets no mouse input of its own.
    std::optional<RowId> rowOfButtonAt(POINT screenPoint) const;
    // The row's button; nullptr when the row has none.
    HWND buttonOf(RowId id) const;
    // The first button, in row order, that Tab may move to: shown and
    // enabled; nullptr when there is none.
    HWND firstTabStop() const;

    // The parent hands on these messages for the list.
    void measureItem(MEASUREITEMSTRUCT& measure) const;
    void drawItem(const DRAWITEMSTRUCT& draw) const;

private:
    static LRESULT CALLBACK listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
    static LRESULT CALLBACK headerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
    int scaled(int px) const;
    void syncItems(const std::vector<RowView>& rows);
    void syncButtons();
    void placeButtons();
    void setColumnWidths();
    void loadIcons();

    HINSTANCE instance_;
    HWND list_ = nullptr;
    HWND header_ = nullptr;
    int dpi_ = 96;
    HFONT font_ = nullptr;
    std::array<IconHandle, 6> icons_;
    // What each item shows, in item order: the rows last shown.
    std::vector<RowView> rows_;
    std::map<RowId, HWND> buttons_;
    int nextButtonId_ = 0x1000;
    bool busy_ = false;
};

}  // namespace iserial
