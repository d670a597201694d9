// Feeds arbitrary printer behaviour through the session's scan pass, switch
// and close. Whatever the printers do, the setting is written only by a
// switch of a row that offered one, to that row's node; a row shows the
// power-cycle prompt only when both the frame and the data block reached its
// node; closing speaks to no printer; and no node is left open.
#include <cstdlib>
#include <string>

#include "fuzz_platform.h"
#include "model_profiles.h"
#include "printer_session.h"

namespace {

using namespace iserial;

void check(bool condition) {
    if (!condition) std::abort();
}

bool isSettingFrame(const FuzzTransport::Write& write) {
    return write.bytes.size() == 32 && write.bytes.compare(2, 6, "MNT_WT") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const ModelProfile& profile =
        input.byte() % 2 == 0 ? profiles::qmVt840() : profiles::vtKb7();
    FuzzPlatform platform(input, profile.vendorId, profile.productId);
    PrinterSession session(profile, platform);
    const auto& writes = platform.transport().writes();
    for (int step = 0; step < 8; ++step) {
        const std::size_t rows = session.rows().size();
        const std::size_t before = writes.size();
        if (input.byte() % 2 == 0 || rows == 0) {
            session.scan();
            for (std::size_t w = before; w < writes.size(); ++w) check(!isSettingFrame(writes[w]));
            continue;
        }
        const PrinterRow row = session.rows()[input.byte() % rows];
        if (input.byte() % 2 == 0) {
            const bool closed = session.closeRow(row.id);
            check(closed == (row.action() == RowAction::kClose));
            check(writes.size() == before);
            check(session.rows().size() == (closed ? rows - 1 : rows));
            continue;
        }
        session.switchSetting(row.id);
        bool frame = false;
        bool block = false;
        for (std::size_t w = before; w < writes.size(); ++w) {
            if (isSettingFrame(writes[w])) {
                check(row.action() == RowAction::kSwitch);
                check(writes[w].path == row.devicePath);
                frame = true;
            } else if (frame && writes[w].path == row.devicePath && writes[w].bytes.size() == 32) {
                block = true;
            }
        }
        if (row.action() != RowAction::kSwitch) check(writes.size() == before);
        const PrinterRow* after = session.row(row.id);
        check(after != nullptr);
        if (after->status == RowStatus::kPowerCycle && row.status != RowStatus::kPowerCycle) {
            check(frame && block);
        }
        check(session.closeAllowed());
    }
    return 0;
}
