#include "stop_signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <chrono>

namespace iserial {

void StopSignals::stop(int exitCode, const char* name) {
    int none = 0;
    // The first stop says how the program ends.
    if (exitCode_.compare_exchange_strong(none, exitCode)) name_ = name;
    source_.request_stop();
}

std::string StopSignals::name() const {
    const char* name = name_;
    return name != nullptr ? name : "";
}

#ifdef _WIN32

namespace {

StopSignals* gStopSignals = nullptr;
std::atomic<bool> gFinished = false;

BOOL WINAPI onConsoleEvent(DWORD event) {
    StopSignals* signals = gStopSignals;
    if (signals == nullptr) return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
            signals->stop(130, "Ctrl-C");
            return TRUE;
        case CTRL_BREAK_EVENT:
            signals->stop(130, "Ctrl-Break");
            return TRUE;
        default:
            break;
    }
    signals->stop(129, "a close of the console");
    // Windows ends the process once this returns (or after about five
    // seconds): hold it until the write under way and the report are done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    while (!gFinished && std::chrono::steady_clock::now() < deadline) Sleep(20);
    return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
    gStopSignals = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
    finishing_ = true;
    gFinished = true;
}

#else

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t set = stopSignals();
    // Threads started from here on inherit the mask: no thread of the
    // program is ever ended by these signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    waiter_ = std::thread([this, set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            // The destructor's own wake-up.
            if (finishing_) return;
            switch (signal) {
                case SIGINT:
                    stop(128 + SIGINT, "SIGINT");
                    break;
                case SIGTERM:
                    stop(128 + SIGTERM, "SIGTERM");
                    break;
                default:
                    stop(128 + SIGHUP, "SIGHUP");
                    break;
            }
        }
    });
}

StopSignals::~StopSignals() {
    finishing_ = true;
    pthread_kill(waiter_.native_handle(), SIGHUP);
    waiter_.join();
}

#endif

}  // namespace iserial
