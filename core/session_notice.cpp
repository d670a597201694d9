#include "session_notice.h"

namespace iserial {
namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// "1 more QM-VT840 printer is", "3 more QM-VT840 printers are".
std::string morePrinters(std::size_t count, const std::string& model, const char* one,
                         const char* many) {
    return std::to_string(count) + " more " + model + (count == 1 ? " printer " : " printers ") +
           (count == 1 ? one : many);
}

}  // namespace

std::string noticeText(const Notice& notice, const ModelProfile& profile) {
    const std::string model(profile.name);
    const std::string count = std::to_string(notice.count);
    switch (notice.kind) {
        case Notice::Kind::kAccessDenied:
            return notice.name +
                   ": permission denied; the printer cannot be used. See \"Access rights\" in "
                   "the README: the package's udev rule gives the desktop user access.";
        case Notice::Kind::kBusy:
            return notice.name +
                   ": busy; another program (CUPS, for example) is using the printer. Try "
                   "again once it is done.";
        case Notice::Kind::kNoAnswer:
            return notice.name +
                   ": no answer; the printer did not answer in time. Check that it is switched "
                   "on and not in an error state, then try again.";
        case Notice::Kind::kGone:
            return notice.name +
                   ": gone; the printer was listed but could not be reached (unplugged or "
                   "switched off?). Plug it in again, then try again.";
        case Notice::Kind::kNoUsableAnswer:
            return notice.name + ": no usable answer; the printer's replies were not those of a " +
                   model + ". Switch it off and on again, then try again.";
        case Notice::Kind::kNoPrinterNode:
            return (notice.count == 1 ? "A " + model + " is attached but has"
                                      : count + " " + model + " printers are attached but have") +
                   " no printer node; see \"Troubleshooting\" in the README.";
        case Notice::Kind::kLeftOut:
            return morePrinters(notice.count, model, "is", "are") +
                   " attached than one pass takes (" + std::to_string(notice.limit) +
                   "): unplug some and press Refresh, or use the usbiserial-setting command.";
        case Notice::Kind::kSilentTookPlaces:
            return joined(notice.names) + ": no answer; " +
                   (notice.names.size() == 1
                        ? std::string("this printer takes one")
                        : "these printers take " + std::to_string(notice.names.size())) +
                   " of the " + std::to_string(notice.limit) + " places of a pass, and " +
                   morePrinters(notice.count, model, "was", "were") +
                   " left out. Unplug the printers that do not answer and press Refresh.";
    }
    return {};
}

std::string noticeDetail(const Notice& notice) {
    if (notice.kind == Notice::Kind::kLeftOut && !notice.names.empty()) {
        return "Left out: " + joined(notice.names) + ".";
    }
    return {};
}

}  // namespace iserial
