/*
 * Shows the printers as an owner-drawn report list with a real push button laid over the last cell
 * of each row. show() brings the list's items in line with the new rows, keeps a copy in rows_,
 * then matches the buttons to the row ids and places them. Painting reads that copy by item index,
 * so items and rows_ must stay in the same order. Subclass procedures on the list and its header
 * move the buttons after scrolling, pass their commands to the parent window and keep the column
 * widths fixed. Sizes depend on dpi_, and setDpi() applies a new one to everything already made.
 */
#include "printer_list.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "latin1_wide.h"
#include "resource_ids.h"
#include "row_changes.h"
#include "window_layout.h"

namespace iserial {
namespace {

// The sizes of window_layout are at 96 DPI; each is scaled by the window's.
using window_layout::kButtonInsetPx;
using window_layout::kColumnWidthsPx;
using window_layout::kRowHeightPx;
using window_layout::kTextInsetPx;
constexpr int kStatusIconPx = window_layout::kStatusImageSizePx;
constexpr UINT_PTR kSubclassId = 1;

// The views point into `text`, which must outlive them. There is at least one line: an empty text
// gives one empty line, and "A\nB\n" gives "A", "B" and an empty third.
std::vector<std::wstring_view> linesOf(const std::wstring& text) {
    std::vector<std::wstring_view> lines;
    std::wstring_view rest(text);
    // Cut before splitting, so that a very long reply cannot make each repaint slow.
    rest = rest.substr(0, std::min(rest.size(), window_layout::kMaxDrawnTextChars));
    for (;;) {
        const std::size_t end = rest.find(L'\n');
        // Without a further line feed `end` is npos, and substr then takes all that is left.
        lines.push_back(rest.substr(0, end));
        if (end == std::wstring_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// drawItem() does not read this text but draws from rows_, so a change to what a column shows
// belongs in both places.
void setItemText(HWND list, int item, int column, const std::string& text) {
    std::wstring wide = latin1Wide(text);
    LVITEMW lv{};
    lv.iSubItem = column;
    lv.pszText = wide.data();
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
}

// What an item shows of its row: the picture and every column's text.
void setItem(HWND list, int item, const RowView& row) {
    LVITEMW image{};
    image.mask = LVIF_IMAGE;
    image.iItem = item;
    // The same value picks the picture from icons_ in drawItem().
    image.iImage = static_cast<int>(row.icon);
    SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&image));
    setItemText(list, item, 1, row.printerText);
    setItemText(list, item, 2, row.statusText);
    setItemText(list, item, PrinterList::kButtonColumn, row.buttonCaption);
}

// The item must exist before its other columns can take a text, so it is made with an empty first
// column, which shows only the picture, and then filled by setItem().
void insertItem(HWND list, int item, const RowView& row) {
    LVITEMW lv{};
    lv.mask = LVIF_PARAM | LVIF_TEXT;
    lv.iItem = item;
    lv.lParam = static_cast<LPARAM>(row.id);
    lv.pszText = const_cast<wchar_t*>(L"");
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&lv));
    setItem(list, item, row);
}

}  // namespace

PrinterList::PrinterList(HWND parent, int controlId, HINSTANCE instance, int dpi, HFONT font)
    : instance_(instance), dpi_(dpi), font_(font) {
    // Clip the buttons out of the list's painting; let Tab walk into them.
    list_ = CreateWindowExW(
        WS_EX_CLIENTEDGE | WS_EX_CONTROLPARENT, WC_LISTVIEWW, L"Printers",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | LVS_REPORT | LVS_OWNERDRAWFIXED |
            LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
        0, 0, 100, 100, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), instance,
        nullptr);
    // list_ stays null then, and both setDpi() and the destructor return at once for such an
    // object.
    if (list_ == nullptr) return;
    SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    for (int c = 0; c < kColumnCount; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = scaled(kColumnWidthsPx[static_cast<std::size_t>(c)]);
        std::wstring heading =
            latin1Wide(window_layout::kColumnHeadings[static_cast<std::size_t>(c)]);
        column.pszText = heading.data();
        column.iSubItem = c;
        SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c),
                     reinterpret_cast<LPARAM>(&column));
    }
    header_ = reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0));
    // listProc gets `this` as its reference data, so the object must stay at its address until the
    // destructor takes the procedure off again.
    SetWindowSubclass(list_, listProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    if (header_ != nullptr) {
        SetWindowSubclass(header_, headerProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    }
    loadIcons();
}

// Only detaches the procedures: the list window itself goes with its parent, which MainWindow
// destroys afterwards. Messages sent to the list during that time would otherwise reach listProc
// with a pointer to a dead object.
PrinterList::~PrinterList() {
    if (list_ == nullptr) return;
    RemoveWindowSubclass(list_, listProc, kSubclassId);
    if (header_ != nullptr) RemoveWindowSubclass(header_, headerProc, kSubclassId);
}

// MulDiv rounds to the nearest pixel: 5 px give 6 at 120 DPI (6.25) and 8 at 144 DPI (7.5).
int PrinterList::scaled(int px) const { return MulDiv(px, dpi_, 96); }

// Each width is scaled before adding, to match what the list's columns really take. Two columns of
// 5 px at 120 DPI take 6 + 6 = 12, where scaling their sum would give 13.
int PrinterList::columnsWidth() const {
    int width = 0;
    for (const int px : kColumnWidthsPx) width += scaled(px);
    return width;
}

void PrinterList::loadIcons() {
    const int size = scaled(kStatusIconPx);
    for (std::size_t i = 0; i < icons_.size(); ++i) {
        // The resource ids must follow one another in the order of the icon values, since
        // drawItem() indexes icons_ by them. reset() frees the icon of the former size; a failed
        // load leaves null, and the row then shows only the white square.
        icons_[i].reset(static_cast<HICON>(
            LoadImageW(instance_, MAKEINTRESOURCEW(IDI_STATUS_FIRST + static_cast<int>(i)),
                       IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
    }
}

// The buttons do not follow a new width by themselves: placeButtons() has to run afterwards.
void PrinterList::setColumnWidths() {
    for (int c = 0; c < kColumnCount; ++c) {
        SendMessageW(list_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c),
                     MAKELPARAM(scaled(kColumnWidthsPx[static_cast<std::size_t>(c)]), 0));
    }
}

void PrinterList::setDpi(int dpi, HFONT font) {
    if (list_ == nullptr) return;
    // Stored before anything else, since scaled() reads it in the steps below and in
    // measureItem(). The font is only borrowed: the caller must keep the former one alive until
    // this call has handed out the new one.
    dpi_ = dpi;
    font_ = font;
    // The list takes its row height from the font here; the owner-drawn
    // height comes back below.
    SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    setColumnWidths();
    loadIcons();
    for (const auto& [id, button] : buttons_) {
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    // An owner-drawn list asks its rows' height (WM_MEASUREITEM) again only
    // when its window position changes.
    SetWindowPos(list_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // Has to come after the list has asked for its row height again, because the buttons are
    // placed by the items' rectangles.
    placeButtons();
    InvalidateRect(list_, nullptr, TRUE);
}

void PrinterList::show(const std::vector<RowView>& rows) {
    // Compares against the old rows_, so it must run before the copy is replaced; the two button
    // steps after it need the new one.
    syncItems(rows);
    rows_ = rows;
    syncButtons();
    placeButtons();
    // No background erase is needed, as drawItem() fills the whole row itself, and leaving it out
    // avoids flicker.
    InvalidateRect(list_, nullptr, FALSE);
}

// Items stay where their rows stay, so that the list does not flicker or
// lose its scroll position as rows change; only rows kept in another order
// make the list anew.
void PrinterList::syncItems(const std::vector<RowView>& rows) {
    const RowChanges changes = RowChanges::between(rows_, rows);
    if (changes.reset) {
        SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
        for (std::size_t i = 0; i < rows.size(); ++i)
            insertItem(list_, static_cast<int>(i), rows[i]);
        return;
    }
    // Each deletion moves the items below it up, so the order of these indexes matters: for items
    // 1 and 3, deleting 1 first would make 3 name the former item 4.
    for (const std::size_t at : changes.removed) {
        SendMessageW(list_, LVM_DELETEITEM, static_cast<WPARAM>(at), 0);
    }
    // Here `at` is both the place in the list and the index in the new rows. The two agree only
    // once the removals are done and the lower places are filled.
    for (const std::size_t at : changes.inserted) insertItem(list_, static_cast<int>(at), rows[at]);
    // Comes last because these indexes count in the finished list.
    for (const std::size_t at : changes.changed) setItem(list_, static_cast<int>(at), rows[at]);
}

// Buttons belong to row ids, not to positions, so a row that moves keeps its button window and
// with it the keyboard focus.
void PrinterList::syncButtons() {
    for (auto it = buttons_.begin(); it != buttons_.end();) {
        const RowId id = it->first;
        if (std::none_of(rows_.begin(), rows_.end(),
                         [id](const RowView& r) { return r.id == id; })) {
            // When this button had the focus, MainWindow::keepFocus() finds no button for the row
            // after the render and gives the focus to the list.
            DestroyWindow(it->second);
            it = buttons_.erase(it);
        } else {
            ++it;
        }
    }
    // Tab goes through sibling controls in z-order: the first row's button is put on top and each
    // further one directly behind the one before.
    HWND previous = HWND_TOP;
    for (const RowView& row : rows_) {
        // For a new id this adds a null entry, which the creation below fills through the
        // reference. The button is made hidden, and placeButtons() shows it if its row is in
        // sight.
        HWND& button = buttons_[row.id];
        if (button == nullptr) {
            button = CreateWindowExW(
                0, WC_BUTTONW, L"", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY, 0, 0, 10, 10,
                list_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextButtonId_++)), instance_,
                nullptr);
            SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        }
        const std::wstring caption = latin1Wide(row.buttonCaption);
        // An unchanged caption is not set again, which spares a repaint. At most 31 characters are
        // read back, so a longer caption compares as different and is set on each call.
        wchar_t current[32] = {};
        GetWindowTextW(button, current, 32);
        if (caption != current) SetWindowTextW(button, caption.c_str());
        EnableWindow(button, row.buttonEnabled ? TRUE : FALSE);
        // Keyboard order follows the rows.
        SetWindowPos(button, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = button;
    }
}

// Each button covers its row's last cell, inset; one whose row is scrolled
// out of sight, or under the headings, is hidden.
void PrinterList::placeButtons() {
    RECT headerRect{};
    if (header_ != nullptr && IsWindowVisible(header_)) GetWindowRect(header_, &headerRect);
    // The heading's rectangle is in screen coordinates, while the items' rectangles it is compared
    // with are in the list's client coordinates.
    MapWindowPoints(nullptr, list_, reinterpret_cast<POINT*>(&headerRect), 2);
    RECT client{};
    GetClientRect(list_, &client);
    int left = 0;
    for (int c = 0; c < kButtonColumn; ++c) {
        left +=
            static_cast<int>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
    }
    const int width = static_cast<int>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, kButtonColumn, 0));
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Relies on each row having its entry already, which is why show() runs syncButtons()
        // first.
        const HWND button = buttons_[rows_[i].id];
        RECT row{};
        // The message reads from `left` which rectangle is wanted and then overwrites it with the
        // result.
        row.left = LVIR_BOUNDS;
        SendMessageW(list_, LVM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&row));
        // row.left goes negative when the list is scrolled sideways, which carries the button
        // along: with 400 px of columns before it, a width of 100 and a scroll of 30, the cell
        // runs from 370 to 470.
        const RECT cell{row.left + left, row.top, row.left + left + width, row.bottom};
        // Only the top edge decides. With headings ending at 24 and a client height of 200, a row
        // at 190 keeps its button, cut off by the list's edge, while a row at 10 loses it, so that
        // it cannot cover the headings.
        const bool inSight = cell.top >= headerRect.bottom && cell.top < client.bottom;
        if (!inSight) {
            ShowWindow(button, SW_HIDE);
            continue;
        }
        SetWindowPos(button, nullptr, cell.left + scaled(kButtonInsetPx.left),
                     cell.top + scaled(kButtonInsetPx.top),
                     cell.right - cell.left - scaled(kButtonInsetPx.left + kButtonInsetPx.right),
                     cell.bottom - cell.top - scaled(kButtonInsetPx.top + kButtonInsetPx.bottom),
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
}

void PrinterList::setBusy(bool busy) {
    // MainWindow::render() calls this each time, so an unchanged state must leave the pointer
    // alone.
    if (busy_ == busy) return;
    busy_ = busy;
    // The pointer changes where it stands now, not only once it moves.
    POINT at{};
    GetCursorPos(&at);
    // The window under the pointer may be a child of the list, so its parents are searched too.
    // Outside the list the pointer is not touched.
    for (HWND under = WindowFromPoint(at); under != nullptr; under = GetParent(under)) {
        if (under == list_) {
            SetCursor(LoadCursorW(nullptr, busy_ ? IDC_APPSTARTING : IDC_ARROW));
            break;
        }
    }
}

// Accepts other windows' handles as well: MainWindow asks with whatever has the focus or sent a
// command, and no value means that it is not a row's button.
std::optional<RowId> PrinterList::rowOfButton(HWND button) const {
    for (const auto& [id, handle] : buttons_) {
        if (handle == button) return id;
    }
    return std::nullopt;
}

std::optional<RowId> PrinterList::rowOfButtonAt(POINT screenPoint) const {
    for (const auto& [id, button] : buttons_) {
        RECT rect{};
        // Rectangles are tested, not who gets the mouse input, so a disabled button is found too.
        // A hidden one keeps its last rectangle and must be left out.
        if (IsWindowVisible(button) && GetWindowRect(button, &rect) &&
            PtInRect(&rect, screenPoint)) {
            return id;
        }
    }
    return std::nullopt;
}

HWND PrinterList::firstTabStop() const {
    // Goes by rows_ for the order on the screen. With null, MainWindow::preTranslate() leaves Tab
    // to the dialog manager.
    for (const RowView& row : rows_) {
        const HWND button = buttonOf(row.id);
        if (button != nullptr && IsWindowVisible(button) && IsWindowEnabled(button)) return button;
    }
    return nullptr;
}

HWND PrinterList::buttonOf(RowId id) const {
    // Looks up without adding an entry: null is how keepFocus() learns that the row is gone.
    const auto it = buttons_.find(id);
    return it != buttons_.end() ? it->second : nullptr;
}

void PrinterList::measureItem(MEASUREITEMSTRUCT& measure) const {
    // MainWindow::handleMessage() answers with the same height while the list is still being made,
    // so both must change together.
    measure.itemHeight = static_cast<UINT>(scaled(kRowHeightPx));
}

// Draws the row column by column: the status picture centred on white in
// the first, the texts (one line per line feed) as a block centred on the
// row's middle. Texts are drawn as they are: an ampersand from a printer is
// no mnemonic.
void PrinterList::drawItem(const DRAWITEMSTRUCT& draw) const {
    // Between syncItems() and the new copy in show(), the list can hold more items than rows_.
    if (draw.itemID >= rows_.size()) return;
    const RowView& row = rows_[draw.itemID];
    const HDC dc = draw.hDC;
    const HGDIOBJ oldFont = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    // Selected rows get the same background, as the item's state is not looked at.
    FillRect(dc, &draw.rcItem, GetSysColorBrush(COLOR_WINDOW));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int lineHeight = metrics.tmHeight;

    RECT cell = draw.rcItem;
    for (int c = 0; c < kColumnCount; ++c) {
        const int width =
            static_cast<int>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
        cell.right = cell.left + width;
        if (c == 0) {
            const HICON icon = icons_[static_cast<std::size_t>(row.icon)].get();
            const int size = scaled(kStatusIconPx);
            // A picture of 32 px in a column of 60 starts 14 px in. Only left and top of this
            // rectangle are used.
            const RECT image{cell.left + (width - size) / 2,
                             cell.top + (cell.bottom - cell.top - size) / 2, 0, 0};
            const RECT fill{image.left, image.top, image.left + size, image.top + size};
            FillRect(dc, &fill, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            if (icon != nullptr)
                DrawIconEx(dc, image.left, image.top, icon, size, size, 0, nullptr, DI_NORMAL);
        } else if (c != kButtonColumn) {
            const std::wstring text = latin1Wide(c == 1 ? row.printerText : row.statusText);
            const std::vector<std::wstring_view> lines = linesOf(text);
            const int block = static_cast<int>(lines.size()) * lineHeight;
            // Two lines of 16 px in a cell of 50 make a block of 32 that starts 9 px down. Four
            // lines make 64 and start at -7, above the cell.
            int top = cell.top + (cell.bottom - cell.top - block) / 2;
            for (const std::wstring_view line : lines) {
                // Clamped to the cell, so that a block too tall cannot paint over the neighbouring
                // rows: of those four lines the first gets 0 to 9 and the last 41 to 50.
                RECT lineRect{cell.left + scaled(kTextInsetPx), std::max<int>(top, cell.top),
                              cell.right, std::min<int>(top + lineHeight, cell.bottom)};
                // The length is passed because a line within the text has no terminator of its
                // own.
                DrawTextW(dc, line.data(), static_cast<int>(line.size()), &lineRect,
                          DT_NOPREFIX | DT_SINGLELINE | DT_LEFT | DT_TOP | DT_END_ELLIPSIS);
                top += lineHeight;
            }
        }
        cell.left = cell.right;
    }
    // A font still selected into a device context cannot be deleted, and a DPI change replaces
    // this one.
    SelectObject(dc, oldFont);
}

LRESULT CALLBACK PrinterList::listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR, DWORD_PTR self) {
    auto& list = *reinterpret_cast<PrinterList*>(self);
    switch (message) {
        case WM_COMMAND:
            // The buttons are the list's children; their presses are the
            // window's to handle.
            return SendMessageW(GetParent(window), WM_COMMAND, wParam, lParam);
        case WM_SETCURSOR:
            // The default handling of a child window offers this message to its parent first, so
            // the answer also covers the rows' buttons.
            if (list.busy_) {
                SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
                return TRUE;
            }
            break;
        // After each of these the rows may stand elsewhere; keys count because the arrow and page
        // keys scroll the list.
        case WM_VSCROLL:
        case WM_HSCROLL:
        case WM_MOUSEWHEEL:
        case WM_KEYDOWN:
        case WM_SIZE:
        case LVM_ENSUREVISIBLE:
        case LVM_SCROLL: {
            // The list must scroll first, since placeButtons() reads where the items are now.
            const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
            list.placeButtons();
            return result;
        }
        default:
            break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// The column widths stay as they are made: no divider can be dragged or
// double-clicked, and a heading press does nothing.
LRESULT CALLBACK PrinterList::headerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR) {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
            return 0;
        case WM_SETCURSOR:
            // The header's own handling would show the resize pointer over a divider, promising a
            // drag that does nothing here.
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            return TRUE;
        default:
            return DefSubclassProc(window, message, wParam, lParam);
    }
}

}  // namespace iserial
