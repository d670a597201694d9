/*
 * Turns the findings of an operation into notices, and notices into sentences. noticesOf goes
 * through the surveyed printers once: a problem of a single printer becomes a notice at once,
 * while models without a node and printers that took a place without answering are collected and
 * reported as groups after the loop. noticeText and noticeDetail then word one notice at a time.
 * The kind decides which fields of a notice carry meaning, so a change to how noticesOf fills a
 * kind has to be matched in the wording.
 */
#include "session_notice.h"

#include <algorithm>
#include <utility>

namespace iserial {
namespace {

// Gives "A, B" for two names and an empty string for none. The separator depends on the text so
// far, not on the position.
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
    // The caller passes the verb in both numbers, which lets the same phrase serve the present
    // ("is", "are") and the past ("was", "were"). A count of zero would take the plural.
    return std::to_string(count) + " more " + model + (count == 1 ? " printer " : " printers ") +
           (count == 1 ? one : many);
}

}  // namespace

std::string noticeText(const Notice& notice, const ModelProfile& profile) {
    // The notice's own model comes first. The given profile stands in for notices that noticesOf
    // creates without one, such as kLeftOut.
    const std::string model(notice.model != nullptr ? notice.model->name : profile.name);
    const std::string count = std::to_string(notice.count);
    switch (notice.kind) {
        case Notice::Kind::kAccessDenied:
            return notice.name +
                   ": permission denied; the printer cannot be used. See "
                   "\"Access rights\" in docs/using.md: the package's udev rule gives the "
                   "desktop user access.";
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
        case Notice::Kind::kDevicesUnlisted:
            return "The USB devices could not be listed, so no printer was asked; the rows show "
                   "what they showed before. Press Refresh to try again.";
        case Notice::Kind::kMayBeWritten:
            return notice.name +
                   ": the setting may have been written; the printer failed after the command "
                   "went out. Close its row, power-cycle the printer and press Refresh to see "
                   "which setting it has.";
        case Notice::Kind::kNoPrinterNode:
            // For one printer the number is not written out: "A M is attached but has". For two it
            // reads "2 M printers are attached but have".
            return (notice.count == 1 ? "A " + model + " is attached but has"
                                      : count + " " + model + " printers are attached but have") +
                   " no printer node; see \"Troubleshooting\" in docs/using.md.";
        case Notice::Kind::kLeftOut:
            // The count is the number of printers beyond the limit, not the total. With count 3
            // and limit 8 it reads "3 more M printers are attached than one pass takes (8)".
            return morePrinters(notice.count, model, "is", "are") +
                   " attached than one pass takes (" + std::to_string(notice.limit) +
                   "): unplug some and press Refresh, or use the usbiserial-setting command.";
        case Notice::Kind::kSilentTookPlaces:
            // Two different groups meet here: the names are the printers that kept silent, the
            // count is the printers left out. With names A and B, limit 8 and count 1, the text
            // says that these printers take 2 of the 8 places and that 1 more printer was left
            // out.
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

// The order of the result is fixed: unlisted devices, problems of single printers in survey order,
// models without a node, silent printers, printers left out, and last the settings that may have
// been written.
std::vector<Notice> noticesOf(const OperationFindings& findings) {
    std::vector<Notice> notices;
    if (findings.devicesUnlisted) notices.push_back({Notice::Kind::kDevicesUnlisted, {}});
    // Printers of a pass that said nothing while others found no place: one
    // notice names them all, since unplugging them is what brings the others.
    std::vector<std::string> silentInPlaces;
    // In the order the models were met.
    std::vector<std::pair<const ModelProfile*, std::size_t>> withoutNode;
    for (const SurveyedPrinter& printer : findings.printers) {
        // This test comes before the one for an error, so a printer without a node is only counted
        // under its model and its error is not looked at.
        if (!printer.hasNode()) {
            // Models are told apart by the address of their profile, so printers count together
            // only when they share one profile object. A linear search over pairs keeps the order
            // in which the models were met, which a sorted map would lose.
            const auto counted =
                std::find_if(withoutNode.begin(), withoutNode.end(),
                             [&](const auto& c) { return c.first == printer.profile; });
            if (counted == withoutNode.end()) {
                withoutNode.emplace_back(printer.profile, 1);
            } else {
                ++counted->second;
            }
            continue;
        }
        if (!printer.error) continue;
        const std::string& name = printer.displayName;
        // Captures the current printer and its name by reference, so it is of use only within this
        // turn of the loop. It also sets the model, which noticeLines relies on.
        const auto about = [&](Notice::Kind kind) {
            Notice notice{kind, name};
            notice.model = printer.profile;
            return notice;
        };
        switch (*printer.error) {
            case DeviceError::kAccessDenied:
                notices.push_back(about(Notice::Kind::kAccessDenied));
                break;
            case DeviceError::kBusy:
                notices.push_back(about(Notice::Kind::kBusy));
                break;
            case DeviceError::kGone:
                notices.push_back(about(Notice::Kind::kGone));
                break;
            case DeviceError::kTimeout:
                // Silence matters to others only if a pass had no room for everyone. With one
                // printer timed out and two left out of a pass, the silent one goes into the group
                // notice; with none left out it gets its own kNoAnswer.
                if (findings.pass && !findings.leftOut.empty()) {
                    silentInPlaces.push_back(name);
                } else {
                    notices.push_back(about(Notice::Kind::kNoAnswer));
                }
                break;
            // These four errors share one notice, so the exact error is not passed on. The cases
            // above report their problem whether or not the printer has a row.
            case DeviceError::kIo:
            case DeviceError::kBadReply:
            case DeviceError::kReplyTooLong:
            case DeviceError::kNotOnePrinter:
                // A row that shows what its printer said needs no more words.
                if (!printer.row) notices.push_back(about(Notice::Kind::kNoUsableAnswer));
                break;
        }
    }
    // The counts are final only after the loop, so these notices follow those of single printers.
    for (const auto& [model, count] : withoutNode) {
        Notice notice{Notice::Kind::kNoPrinterNode, {}, count};
        notice.model = model;
        notices.push_back(std::move(notice));
    }
    const std::size_t leftOut = findings.leftOut.size();
    if (!silentInPlaces.empty()) {
        // The names are the silent printers, but the count is how many were left out. The list is
        // filled only when printers were left out, so the count is at least 1 here.
        notices.push_back(
            {Notice::Kind::kSilentTookPlaces, {}, leftOut, findings.limit, silentInPlaces});
    }
    if (leftOut > 0) {
        // Added also when the silent printers have just been reported, so both notices can appear
        // together. Its names are those left out; noticeText shows only their number, and
        // noticeDetail lists them.
        notices.push_back({Notice::Kind::kLeftOut, {}, leftOut, findings.limit, findings.leftOut});
    }
    for (const std::string& name : findings.mayBeWritten) {
        notices.push_back({Notice::Kind::kMayBeWritten, name});
    }
    return notices;
}

// An empty result means there is nothing to add. The names of kSilentTookPlaces are not repeated
// here, since noticeText has them in its sentence already.
std::string noticeDetail(const Notice& notice) {
    if (notice.kind == Notice::Kind::kLeftOut && !notice.names.empty()) {
        return "Left out: " + joined(notice.names) + ".";
    }
    return {};
}

}  // namespace iserial
