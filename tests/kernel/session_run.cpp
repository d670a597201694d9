// The window's scan pass and switch without a window, for the real-kernel
// guest: the printer session over the system's own device platform, driven
// as the window's presenter drives it (a pass, then Switch on each row that
// offers it), printing each row as the window would show it.
//
//   iserial-session-run MODEL
//
// Lines: "pass NODE SERIAL status N: TEXT" for each row after the pass,
// "switch NODE SERIAL status N: TEXT" for each row switched, and
// "notice TEXT" for what each operation found that a row cannot show.
#include <cstdio>
#include <string>

#include "model_list.h"
#include "printer_session.h"
#include "row_status.h"
#include "session_notice.h"
#include "system_platform.h"

using namespace iserial;

namespace {

void print(const char* what, const PrinterRow& row, const ModelProfile& profile) {
    std::printf("%s %s %s status %d: %s\n", what, row.devicePath.c_str(), row.serialNumber.c_str(),
                static_cast<int>(row.status), statusText(row, profile).c_str());
}

void printNotices(const PrinterSession& session, const ModelProfile& profile) {
    for (const Notice& notice : session.notices()) {
        std::printf("notice %s\n", noticeText(notice, profile).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const ModelProfile* profile = argc == 2 ? modelWithKey(argv[1]) : nullptr;
    if (profile == nullptr) {
        std::fprintf(stderr, "usage: iserial-session-run MODEL\n");
        return 2;
    }
    const auto platform = makeSystemPlatform();
    PrinterSession session(*profile, *platform);
    session.scan();
    for (const PrinterRow& row : session.rows()) print("pass", row, *profile);
    printNotices(session, *profile);
    // Ids first: a switch may change the rows.
    std::vector<RowId> switchable;
    for (const PrinterRow& row : session.rows()) {
        if (row.action() == RowAction::kSwitch) switchable.push_back(row.id);
    }
    for (const RowId id : switchable) {
        session.switchSetting(id);
        if (const PrinterRow* row = session.row(id)) print("switch", *row, *profile);
        printNotices(session, *profile);
    }
    return 0;
}
