// Feeds arbitrary printer behaviour through the main window's scan pass,
// switch and close, on Qt's offscreen platform. Whatever the printers do,
// rows and records stay one to one, the setting is written only through a
// row's own Switch, to that row's node, and a row shows the power-cycle
// prompt only when both the frame and the data block reached its node.
#include <QApplication>
#include <cstdlib>
#include <string>

#include "fuzz_platform.h"
#include "list_item_ctrl.h"
#include "main_dialog.h"
#include "model_config.h"
#include "status_table.h"

namespace {

// Qt allows one QApplication per process while the fuzzer enters once per input, so the first call
// builds it and later calls reuse it. argc and argv are static because QApplication keeps
// references to them, and the platform variable has to be set before construction.
QApplication& Application() {
    static int argc = 1;
    static char name[] = "scan_pass_fuzzer";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *application;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

// The size test comes first, so a write too short to hold the name at bytes 2 to 7 never reaches
// compare().
bool IsSettingFrame(const FuzzChannel::Write& write) {
    return write.bytes.size() == 32 && write.bytes.compare(2, 6, "MNT_WT") == 0;
}

// A record's status must have a text, unless it is kNone.
void CheckRowsMatchRecords(CTavelinDlg& dialog) {
    Check(dialog.List()->GetItemCount() == dialog.Records().GetCount());
    for (int i = 0; i < dialog.Records().GetCount(); ++i) {
        Check(!status::Text(dialog.Records().GetAt(i)->GetStatusCode()).isNull() ||
              dialog.Records().GetAt(i)->GetStatusCode() == status::kNone);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Application();
    Input input(data, size);
    FuzzPlatform platform(input, std::string("USB\\VID_") + model_config::kVendorId + "&PID_" +
                                     model_config::kProductId);
    // Declared after the platform, so it is destroyed first.
    CTavelinDlg dialog(platform);
    for (int step = 0; step < 8; ++step) {
        const int rows = dialog.Records().GetCount();
        // An empty list forces a scan, which also keeps the modulo below from dividing by zero.
        if (input.Byte() % 2 == 0 || rows == 0) {
            // The log keeps growing over the steps; this index marks where the current step's
            // writes begin.
            const std::size_t before = platform.Writes().size();
            dialog.ScanPrinters();
            for (std::size_t w = before; w < platform.Writes().size(); ++w) {
                Check(!IsSettingFrame(platform.Writes()[w]));
            }
        } else {
            const int row = input.Byte() % rows;
            // Mode and path are taken before the click, which may change the row or its record.
            const QString mode = dialog.List()->GetItemText(row, 3);
            const std::string path = dialog.Records().GetAt(row)->GetDevicePath().toStdString();
            const std::size_t before = platform.Writes().size();
            dialog.OnCellButtonClicked(row, 3);
            const auto& writes = platform.Writes();
            bool frame = false;
            bool block = false;
            for (std::size_t w = before; w < writes.size(); ++w) {
                if (IsSettingFrame(writes[w])) {
                    Check(mode.compare(QLatin1String(" run"), Qt::CaseInsensitive) == 0);
                    Check(writes[w].path == path);
                    frame = true;
                } else if (frame && writes[w].path == path && writes[w].bytes.size() == 32) {
                    block = true;
                }
            }
            if (mode.compare(QLatin1String(" run"), Qt::CaseInsensitive) == 0) {
                // With the count unchanged, the row index is still valid for the lookup below.
                Check(dialog.Records().GetCount() == rows);
                // Checked one way only: both writes may go out and the row still end in another
                // status.
                if (dialog.Records().GetAt(row)->GetStatusCode() == status::kPowerCycle) {
                    Check(frame && block);
                }
            } else {
                // A click on a cell with any other text must send nothing, not even a query.
                Check(writes.size() == before);
            }
        }
        CheckRowsMatchRecords(dialog);
    }
    return 0;
}
