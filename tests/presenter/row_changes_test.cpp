// The steps a list takes from the rows it shows to the rows it is given.

#include "row_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace iserial {
namespace {

// Checks RowChanges::between against a table of shown and wanted row lists. Each case compares the
// computed steps with the expected ones, then replays them on the shown rows, which must end up
// equal to the wanted rows. Ids tell rows apart, and the status text gives a kept row something to
// change.
RowView row(RowId id, std::string status = "Ready") {
    RowView view;
    view.id = id;
    view.statusText = std::move(status);
    return view;
}

// Applies the steps as a list does, in their order.
std::vector<RowView> applied(const RowChanges& changes, std::vector<RowView> shown,
                             const std::vector<RowView>& wanted) {
    // A reset carries no steps to replay, so for those cases the final comparison holds by itself
    // and only the field checks test anything.
    if (changes.reset) return wanted;
    // Positions run from the last down, so an erase never shifts one still to come: {2, 0} on rows
    // 1, 2, 3 takes row 3, then row 1, and leaves row 2.
    for (const std::size_t at : changes.removed) {
        if (at >= shown.size()) {
            ADD_FAILURE() << "removal past the end: " << at;
            continue;
        }
        shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Positions here are those of the wanted list, in ascending order, so the rows above are
    // already in place. One equal to the size appends, hence the looser bound.
    for (const std::size_t at : changes.inserted) {
        if (at > shown.size()) {
            ADD_FAILURE() << "insertion past the end: " << at;
            continue;
        }
        shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(at), wanted[at]);
    }
    // Runs last because these positions also count in the wanted list: row 2, pushed down by an
    // insertion at 0, is changed at 1.
    for (const std::size_t at : changes.changed) {
        if (at >= shown.size()) {
            ADD_FAILURE() << "change past the end: " << at;
            continue;
        }
        shown[at] = wanted[at];
    }
    return shown;
}

struct Case {
    const char* name;
    std::vector<RowView> shown;
    std::vector<RowView> wanted;
    RowChanges expected;
};

RowChanges steps(std::vector<std::size_t> removed, std::vector<std::size_t> inserted,
                 std::vector<std::size_t> changed = {}) {
    RowChanges changes;
    changes.removed = std::move(removed);
    changes.inserted = std::move(inserted);
    changes.changed = std::move(changed);
    return changes;
}

RowChanges anew() {
    RowChanges changes;
    changes.reset = true;
    return changes;
}

TEST(RowChanges, TakesEachRowWhereItStandsAndResetsOnlyForAnotherOrder) {
    // A repeated id is no reason to reset: the second row 1 counts as an insertion at 1.
    const std::vector<Case> cases{
        {"nothing shown, nothing wanted", {}, {}, steps({}, {})},
        {"the same rows", {row(1), row(2)}, {row(1), row(2)}, steps({}, {})},
        {"first rows", {}, {row(1), row(2)}, steps({}, {0, 1})},
        {"a new row above one shown", {row(2)}, {row(1), row(2)}, steps({}, {0})},
        {"a new row between two", {row(1), row(3)}, {row(1), row(2), row(3)}, steps({}, {1})},
        {"rows went, from the last", {row(1), row(2), row(3)}, {row(2)}, steps({2, 0}, {})},
        {"every row went", {row(1), row(2)}, {}, steps({1, 0}, {})},
        {"one went as another came", {row(1), row(2)}, {row(2), row(3)}, steps({0}, {1})},
        {"a text changed", {row(1), row(2)}, {row(1), row(2, "Done")}, steps({}, {}, {1})},
        {"a row pushed down changed",
         {row(2), row(3)},
         {row(1), row(2, "Done"), row(3)},
         steps({}, {0}, {1})},
        {"two rows swapped", {row(1), row(2)}, {row(2), row(1)}, anew()},
        {"rows kept came in another order after one went",
         {row(1), row(2), row(3)},
         {row(3), row(1)},
         anew()},
        {"an id twice", {row(1)}, {row(1), row(1)}, steps({}, {1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RowChanges changes = RowChanges::between(c.shown, c.wanted);
        EXPECT_EQ(changes.reset, c.expected.reset);
        EXPECT_EQ(changes.removed, c.expected.removed);
        EXPECT_EQ(changes.inserted, c.expected.inserted);
        EXPECT_EQ(changes.changed, c.expected.changed);
        // Replaying guards against a table entry whose expected steps are themselves wrong.
        EXPECT_EQ(applied(changes, c.shown, c.wanted), c.wanted);
    }
}

}  // namespace
}  // namespace iserial
