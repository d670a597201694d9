#pragma once

#include <cstddef>
#include <vector>

#include "window_view.h"

namespace iserial {

// The steps that turn the rows a list shows into the rows the presenter
// wants, so that a list keeps each row where it stands (no flicker, no lost
// scroll position or focus) instead of being made anew for every view:
// rows gone are removed, new rows inserted in their places (a new printer's
// row may come above one shown already), and rows kept are updated where
// their view changed. Should the rows kept stand in another order, the
// list is made anew (`reset`).
//
// A list applies the steps in this order, each one to the list as the one
// before left it: every removal, every insertion, every change. After them
// the list holds `wanted`.
struct RowChanges {
    // The list is made anew from `wanted`; nothing else is set.
    bool reset = false;
    // Positions in the rows shown, from the last to the first: removing one
    // leaves the positions of those still to come as they were.
    std::vector<std::size_t> removed;
    // Positions in `wanted`, from the first: the row `wanted[i]` goes in at
    // position i, the rows before it being in place already.
    std::vector<std::size_t> inserted;
    // Positions in `wanted` of rows that were shown already and now show
    // something else.
    std::vector<std::size_t> changed;

    static RowChanges between(const std::vector<RowView>& shown,
                              const std::vector<RowView>& wanted);

    bool operator==(const RowChanges&) const = default;
};

}  // namespace iserial
