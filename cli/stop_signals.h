#pragma once

#include <atomic>
#include <stop_token>
#include <string>
#include <thread>

namespace iserial {

// Turns the ways a user ends a console program into one stop: on Linux
// SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C, Ctrl-Break and closing the
// console, logging off or shutting down. None of them ends the process by
// itself any more, so a setting write under way always gets its data block
// out; the program ends once it has said what was done.
//
// Make it at the start of main(), before any other thread exists: the
// signals are blocked in every thread and taken by one thread of its own.
// One at a time per process.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

    std::stop_token token() const { return source_.get_token(); }
    // Whether a stop came, and then how the program should end: 128 plus
    // the signal's number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP;
    // on Windows 130 for Ctrl-C and Ctrl-Break, 129 for a close).
    bool stopped() const { return exitCode_ != 0; }
    int exitCode() const { return exitCode_; }
    // "SIGINT", "SIGTERM", "SIGHUP", "Ctrl-C", ...; empty while none came.
    std::string name() const;

    // Called by the signal-taking side.
    void stop(int exitCode, const char* name);

private:
    std::stop_source source_;
    std::atomic<int> exitCode_ = 0;
    std::atomic<const char*> name_ = nullptr;
    std::atomic<bool> finishing_ = false;
#ifndef _WIN32
    std::thread waiter_;
#endif
};

}  // namespace iserial
