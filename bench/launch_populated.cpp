// The product side of the launch figures: the real main window on six Ready
// simulated printers in memory, started as the program starts it (less the
// instance lock, which would collide with other copies on this machine, and
// less udev). Ends after its first paint, which comes after the first scan
// pass; fails when the rows are not there then.

#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "bench_printers.h"
#include "first_paint_quit.h"
#include "list_item_ctrl.h"
#include "main_dialog.h"
#include "memory_platform.h"
#include "model_config.h"

int main(int argc, char** argv) {
    UseOffscreenPlatformByDefault();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(model_config::kProgramName));
    QApplication::setDesktopFileName(QString::fromLatin1(model_config::kAppId));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));

    MemoryPlatform platform;
    bench::AddReadyPrinters(platform);
    CTavelinDlg dialog(platform);

    const FirstPaintQuit quit(dialog);
    dialog.exec();
    if (!quit.Painted()) {
        std::fprintf(stderr, "the dialog was never painted\n");
        return 1;
    }
    const CListItemCtrl* list = dialog.List();
    if (list->GetItemCount() != bench::kPrinterCount) {
        std::fprintf(stderr, "%d rows after the first pass, not %d\n", list->GetItemCount(),
                     bench::kPrinterCount);
        return 1;
    }
    for (int row = 0; row < list->GetItemCount(); ++row) {
        if (!list->GetItemText(row, 2).startsWith(QStringLiteral("USB iSerialNumber = "))) {
            std::fprintf(stderr, "row %d is not Ready: \"%s\"\n", row,
                         qPrintable(list->GetItemText(row, 2)));
            return 1;
        }
    }
    return 0;
}
