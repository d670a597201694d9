#include "row_changes.h"

#include <algorithm>

namespace iserial {
namespace {

bool holds(const std::vector<RowView>& rows, RowId id) {
    return std::any_of(rows.begin(), rows.end(), [id](const RowView& r) { return r.id == id; });
}

}  // namespace

RowChanges RowChanges::between(const std::vector<RowView>& shown,
                               const std::vector<RowView>& wanted) {
    RowChanges changes;
    std::vector<const RowView*> kept;
    for (std::size_t i = shown.size(); i-- > 0;) {
        if (holds(wanted, shown[i].id)) {
            kept.push_back(&shown[i]);
        } else {
            changes.removed.push_back(i);
        }
    }
    std::reverse(kept.begin(), kept.end());

    // Walk `wanted` against the rows kept: a row kept must come up in turn,
    // any other row is new. Rows kept that are never reached so stand in
    // another order.
    std::size_t next = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (next < kept.size() && kept[next]->id == wanted[i].id) {
            if (!(*kept[next] == wanted[i])) changes.changed.push_back(i);
            ++next;
        } else {
            changes.inserted.push_back(i);
        }
    }
    if (next != kept.size()) {
        RowChanges anew;
        anew.reset = true;
        return anew;
    }
    return changes;
}

}  // namespace iserial
