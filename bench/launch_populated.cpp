// The product side of the launch figures: the real main window on six Ready
// simulated printers in memory, started as the program starts it (less the
// instance lock, which would collide with other copies on this machine, and
// less udev). The first pass runs on the window's worker once the window
// has painted; the program ends at the list's first paint after that pass
// has finished, and fails when the six Ready rows are not what it shows.
//
// ISERIAL_PROFILE names the model (CMake sets it).

#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "bench_printers.h"
#include "latin1_text.h"
#include "main_window.h"
#include "memory_platform.h"
#include "model_profiles.h"
#include "paint_quit.h"
#include "printer_list_view.h"
#include "printer_row_model.h"

int main(int argc, char** argv) {
    using namespace iserial;
    bench::useOffscreenPlatformByDefault();
    const ModelProfile& profile = profiles::ISERIAL_PROFILE();
    QApplication application(argc, argv);
    QApplication::setApplicationName(latin1Text(profile.programName));
    QApplication::setDesktopFileName(latin1Text(profile.appId));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));

    // The waits of the pass for a silent line take the time they take on a
    // node.
    MemoryPlatform platform(MemoryPlatform::Time::kReal);
    bench::addPrinters(platform, profile, bench::readyPrinters(profile));
    MainWindow window(profile, platform);

    bench::PaintQuit quit(window, *window.list()->viewport());
    QObject::connect(&window, &MainWindow::workFinished, &quit, [&quit] { quit.arm(); });
    window.exec();
    if (!quit.quitOnPaint()) {
        std::fprintf(stderr, "the rows of the first pass were never painted\n");
        return 1;
    }
    const std::vector<PrinterRow>& rows = window.session().rows();
    if (!bench::allReady(rows, bench::kPrinterCount)) {
        std::fprintf(stderr, "the list shows %zu rows, not %d Ready ones\n", rows.size(),
                     bench::kPrinterCount);
        return 1;
    }
    return 0;
}
