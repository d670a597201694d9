/*
 * Counts the plug and unplug changes that carry the profile's USB IDs and words them as one
 * notice. devicesChanged() raises the counts, text() builds the sentence from them at each call,
 * and refreshed() sets them back to zero, which empties it.
 */
#include "hotplug_notice.h"

namespace iserial {

bool HotplugNotice::devicesChanged(const std::vector<DeviceChange>& changes) {
    const std::string before = text();
    for (const DeviceChange& change : changes) {
        if (change.vendorId != profile_.vendorId || change.productId != profile_.productId) {
            continue;
        }
        if (change.kind == DeviceChange::Kind::kAdded) ++added_;
        if (change.kind == DeviceChange::Kind::kRemoved) ++removed_;
    }
    // Compares the texts, not the counts, so only a visible difference is reported: once both
    // counts are above zero, another change leaves the sentence as it was and gives false.
    return text() != before;
}

void HotplugNotice::refreshed() {
    added_ = 0;
    removed_ = 0;
}

std::string HotplugNotice::text() const {
    const std::string model(profile_.name);
    if (added_ > 0 && removed_ > 0) {
        return model + " printers were plugged in and unplugged: press Refresh to update the list.";
    }
    if (added_ > 0) {
        return added_ == 1 ? "A " + model + " printer was plugged in: press Refresh to show it."
                           : std::to_string(added_) + " " + model +
                                 " printers were plugged in: press Refresh to show them.";
    }
    if (removed_ > 0) {
        return removed_ == 1 ? "A " + model +
                                   " printer was unplugged: press Refresh to update the list."
                             : std::to_string(removed_) + " " + model +
                                   " printers were unplugged: press Refresh to update the list.";
    }
    return {};
}

}  // namespace iserial
