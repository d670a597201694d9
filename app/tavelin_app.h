#pragma once

// The program: one copy at a time per user, one modal main window.
class CTavelinApp {
public:
    // The name both programs lock, so that only one of them runs at a time.
    static constexpr char kInstanceLockName[] = "CN model setting tool";

    CTavelinApp() = default;
    CTavelinApp(const CTavelinApp&) = delete;
    CTavelinApp& operator=(const CTavelinApp&) = delete;
    ~CTavelinApp();

    // Shows the main window until it is closed; a second copy ends at once,
    // silently. Returns the process exit status.
    int InitInstance(int argc, char** argv);
    void ExitInstance();

    // Takes the per-user instance lock. 1 when this process now holds it,
    // 0 when another process does. The kernel drops it when the process ends,
    // however it ends. Where no lock file can be made at all, the program
    // runs unguarded rather than not at all.
    int AcquireInstanceLock();

private:
    int lockFd_ = -1;
};
