#include "paint_quit.h"

#include <QDialog>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace iserial::bench {

PaintQuit::PaintQuit(QDialog& dialog, QWidget& painted) : dialog_(dialog), painted_(painted) {
    painted_.installEventFilter(this);
    // A platform that never paints must not hang the timing run.
    QTimer::singleShot(kGiveUpMs, &dialog_, [this] {
        std::fprintf(stderr, "no paint within %d ms\n", kGiveUpMs);
        dialog_.done(2);
    });
}

bool PaintQuit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &painted_ && event->type() == QEvent::Paint && armed_ && !quit_) {
        quit_ = true;
        // Queued: the paint (this widget's, the rest of the window's, then
        // the flush) finishes before the dialog ends.
        QMetaObject::invokeMethod(
            &dialog_, [this] { dialog_.done(0); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void useOffscreenPlatformByDefault() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace iserial::bench
