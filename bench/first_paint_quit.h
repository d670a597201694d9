#pragma once

#include <QDialog>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <cstdio>

// Ends a dialog's exec() once the dialog has painted for the first time, so a
// whole-process timing covers start-up up to the first picture and no more.
// Both launch programs use this one mechanism, so it costs them the same.
class FirstPaintQuit : public QObject {
public:
    static constexpr int kGiveUpMs = 20000;

    explicit FirstPaintQuit(QDialog& dialog) : dialog_(dialog) {
        dialog_.installEventFilter(this);
        // A platform that never paints must not hang the timing run.
        QTimer::singleShot(kGiveUpMs, &dialog_, [this] {
            std::fprintf(stderr, "no paint within %d ms\n", kGiveUpMs);
            dialog_.done(2);
        });
    }

    bool Painted() const { return painted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &dialog_ && event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            // Queued: the paint (the dialog's, then its children's, then the
            // flush) finishes before the dialog ends.
            QMetaObject::invokeMethod(
                &dialog_, [this] { dialog_.done(0); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog& dialog_;
    bool painted_ = false;
};

// Offscreen unless the caller chose a platform: the timings must not depend
// on a display server.
inline void UseOffscreenPlatformByDefault() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}
