#pragma once

#include <QObject>

class QDialog;
class QEvent;
class QWidget;

namespace iserial::bench {

// Ends a dialog's exec() at the first paint of one of its widgets once
// armed, so that a whole-process timing covers start-up up to that picture
// and no more. Every launch program uses this one mechanism, so it costs
// them all the same.
class PaintQuit : public QObject {
public:
    static constexpr int kGiveUpMs = 20000;

    // `painted` is the widget whose paint ends the dialog: the list's
    // viewport, where the rows are drawn.
    PaintQuit(QDialog& dialog, QWidget& painted);

    // The next paint of the widget ends the dialog.
    void arm() { armed_ = true; }
    bool quitOnPaint() const { return quit_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDialog& dialog_;
    QWidget& painted_;
    bool armed_ = false;
    bool quit_ = false;
};

// Offscreen unless the caller chose a platform: the timings must not depend
// on a display server.
void useOffscreenPlatformByDefault();

}  // namespace iserial::bench
