// The toolkit floor of the launch figures: a QDialog with the main window's
// widgets (the printer list and the four buttons, laid out and sized the same
// way) but no printers, no scan and no platform. Ends after its first paint.

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdio>

#include "first_paint_quit.h"
#include "list_item_ctrl.h"

int main(int argc, char** argv) {
    UseOffscreenPlatformByDefault();
    QApplication application(argc, argv);

    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Toolkit floor"));
    auto* list = new CListItemCtrl(&dialog);
    auto* about = new QPushButton(QStringLiteral("Version Info(&A)..."), &dialog);
    about->setFlat(true);
    auto* hiddenDefault = new QPushButton(QStringLiteral("close"), &dialog);
    hiddenDefault->setDefault(true);
    hiddenDefault->setEnabled(false);
    hiddenDefault->setVisible(false);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), &dialog);
    auto* close = new QPushButton(QStringLiteral("Close"), &dialog);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(about);
    buttons->addStretch(1);
    buttons->addWidget(hiddenDefault);
    buttons->addWidget(refresh);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);

    int columnsWidth = 0;
    for (int c = 0; c < list->columnCount(); ++c) columnsWidth += list->columnWidth(c);
    list->setMinimumWidth(columnsWidth + 2 * list->frameWidth() +
                          list->verticalScrollBar()->sizeHint().width() +
                          list->verticalHeader()->width());
    dialog.resize(dialog.sizeHint().width(), 360);

    const FirstPaintQuit quit(dialog);
    dialog.exec();
    if (!quit.Painted()) {
        std::fprintf(stderr, "the dialog was never painted\n");
        return 1;
    }
    return 0;
}
