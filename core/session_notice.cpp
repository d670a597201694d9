#include "session_notice.h"

namespace iserial {

std::string noticeText(const Notice& notice, const ModelProfile& profile) {
    const std::string model(profile.name);
    const std::string count = std::to_string(notice.count);
    switch (notice.kind) {
        case Notice::Kind::kAccessDenied:
            return notice.path +
                   ": permission denied; the printer cannot be used. See \"Access rights\" in "
                   "the README: the package's udev rule gives the desktop user access.";
        case Notice::Kind::kBusy:
            return notice.path +
                   ": busy; another program (CUPS, for example) is using the printer. Try "
                   "again once it is done.";
        case Notice::Kind::kNoPrinterNode:
            return (notice.count == 1 ? "A " + model + " is attached but has"
                                      : count + " " + model + " printers are attached but have") +
                   " no printer node; see \"Troubleshooting\" in the README.";
        case Notice::Kind::kLeftOut:
            return count + " more " + model +
                   (notice.count == 1 ? " printer is" : " printers are") +
                   " attached than one pass takes (" + std::to_string(notice.limit) +
                   "): unplug some and press Refresh, or use the usbiserial-setting command.";
    }
    return {};
}

}  // namespace iserial
