// The toolkit floor of the launch figures: a QDialog with the main window's
// widgets (the printer list, the hidden notice line and the three buttons,
// laid out and sized the same way) but no printers, no session, no platform
// and no worker. Ends at the list's first paint.

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdio>

#include "paint_quit.h"
#include "printer_list_view.h"
#include "printer_row_model.h"

int main(int argc, char** argv) {
    using namespace iserial;
    bench::useOffscreenPlatformByDefault();
    QApplication application(argc, argv);

    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Toolkit floor"));
    auto* list = new PrinterListView(&dialog);
    auto* notice = new QLabel(&dialog);
    notice->setTextFormat(Qt::PlainText);
    notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    notice->hide();
    auto* about = new QPushButton(QStringLiteral("Version Info(&A)..."), &dialog);
    about->setFlat(true);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), &dialog);
    auto* close = new QPushButton(QStringLiteral("Close"), &dialog);
    for (QPushButton* b : {about, refresh, close}) b->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(about);
    buttons->addStretch(1);
    buttons->addWidget(refresh);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list, 1);
    layout->addWidget(notice);
    layout->addLayout(buttons);

    int columnsWidth = 0;
    for (int c = 0; c < PrinterRowModel::kColumnCount; ++c) columnsWidth += list->columnWidth(c);
    list->setMinimumWidth(columnsWidth + 2 * list->frameWidth() +
                          list->verticalScrollBar()->sizeHint().width());
    dialog.resize(dialog.sizeHint().width(), 360);

    bench::PaintQuit quit(dialog, *list->viewport());
    quit.arm();
    dialog.exec();
    if (!quit.quitOnPaint()) {
        std::fprintf(stderr, "the list was never painted\n");
        return 1;
    }
    return 0;
}
