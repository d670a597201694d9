/*
 * Carries a POSIX signal into Qt's event loop through a pipe: the constructor publishes the write
 * end before it installs the handlers, a notifier watches the read end, and drain() turns what has
 * arrived into received().
 */
#include "close_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace iserial {
namespace {

constexpr std::array kCloseSignals{SIGINT, SIGTERM, SIGHUP};
// The write end, for the handler; -1 while no CloseSignals is installed.
volatile sig_atomic_t writeFd = -1;

extern "C" void onCloseSignal(int) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    // A full pipe holds enough bytes to wake the loop already.
    if (writeFd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(writeFd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

CloseSignals::CloseSignals(QObject* parent) : QObject(parent) {
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and drain() stops once it
    // is empty.
    if (writeFd >= 0 || ::pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;
    writeFd = pipe_[1];
    struct sigaction action = {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kCloseSignals) ::sigaction(signal, &action, nullptr);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &CloseSignals::drain);
}

CloseSignals::~CloseSignals() {
    if (notifier_ != nullptr) {
        // Default handling returns before the pipe closes, so no later signal is written to a
        // closed descriptor.
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int signal : kCloseSignals) ::sigaction(signal, &action, nullptr);
        writeFd = -1;
    }
    for (const int fd : pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

void CloseSignals::drain() {
    char bytes[64];
    // Signals that pile up count once: three waiting bytes give one received().
    bool any = false;
    while (::read(pipe_[0], bytes, sizeof bytes) > 0) any = true;
    if (any) emit received();
}

}  // namespace iserial
