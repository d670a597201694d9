#pragma once

#include <QObject>
#include <array>

class QSocketNotifier;

namespace iserial {

// SIGINT, SIGTERM and SIGHUP (Ctrl-C in the terminal that started it, a
// logout, `kill`) as a request to close the window.
// The handler only writes a byte to a pipe of ours; the event loop reads it
// and says so, on the GUI thread. One at a time per process; the signals'
// default handling comes back when it goes.
class CloseSignals : public QObject {
    Q_OBJECT

public:
    explicit CloseSignals(QObject* parent = nullptr);
    ~CloseSignals() override;
    // False when the pipe or the handlers could not be set up: the signals
    // then end the program as they always do.
    bool installed() const { return notifier_ != nullptr; }

signals:
    void received();

private:
    void drain();

    std::array<int, 2> pipe_{-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace iserial
