#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// How both windows look, whatever toolkit draws them: the printer list's
// columns and rows, and the texts of the window's own controls. Sizes are in
// pixels at 96 DPI; the Win32 window scales them by its DPI, Qt takes them as
// device-independent pixels. How far apart a toolkit puts its buttons and
// margins is its own style's to say and stays with it.
namespace iserial::window_layout {

// Distances from a rectangle's edges inwards.
struct InsetsPx {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The list's columns: the status picture, the model and serial number, the
// status text and the row's button.
inline constexpr std::size_t kColumnCount = 4;
inline constexpr std::size_t kButtonColumn = 3;
inline constexpr std::array<int, kColumnCount> kColumnWidthsPx{48, 120, 220, 120};
inline constexpr std::array<std::string_view, kColumnCount> kColumnHeadings{"", "Printer", "Status",
                                                                            ""};

// Room for a status picture with its margin; a list whose font needs more
// for two lines may make its rows taller, never lower.
inline constexpr int kRowHeightPx = 40;
inline constexpr int kStatusImageSizePx = 32;
// Each cell's text starts this far into it.
inline constexpr int kTextInsetPx = 2;
// A row's button sits this far inside its cell.
inline constexpr InsetsPx kButtonInsetPx{8, 4, 8, 6};
// A list item's text longer than this is drawn cut at this length.
inline constexpr std::size_t kMaxDrawnTextChars = 511;

// The window opens this tall, as wide as the columns need.
inline constexpr int kWindowHeightPx = 360;

// The buttons under the list. "&" marks the access key.
inline constexpr std::string_view kAboutButtonText = "Version Info(&A)...";
inline constexpr std::string_view kRefreshButtonText = "Refresh";
inline constexpr std::string_view kCloseButtonText = "Close";

}  // namespace iserial::window_layout
