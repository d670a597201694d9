#pragma once

#include <string>
#include <vector>

#include "device_monitor.h"
#include "model_profile.h"

namespace iserial {

// What a window says when printers of its model are plugged in or
// unplugged: it only suggests Refresh, since only Refresh looks for
// printers, and asks or writes nothing on its own. The system's changes
// name the USB IDs of the device that came or went; others are not this
// model's business.
class HotplugNotice {
public:
    explicit HotplugNotice(const ModelProfile& profile) : profile_(profile) {}

    // Takes what the system reported; true when the notice changed.
    bool devicesChanged(const std::vector<DeviceChange>& changes);
    // A pass over the printers began: the list is about to be up to date.
    void refreshed();
    // "A QM-VT840 printer was plugged in: press Refresh to show it.", or
    // the like for unplugged, or both; empty while there is nothing to say.
    std::string text() const;

private:
    const ModelProfile& profile_;
    int added_ = 0;
    int removed_ = 0;
};

}  // namespace iserial
