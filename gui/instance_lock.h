#pragma once

#include <string>
#include <string_view>

namespace iserial {

// The name both window programs lock, so that only one of them runs at a
// time for a user.
inline constexpr std::string_view kInstanceLockName = "CN model setting tool";

// A per-user lock that the kernel releases when the process ends, however
// it ends: no stale lock after a crash. Held from construction to
// destruction when it could be taken. On Linux a flock(2) on a file in the
// user's runtime directory, on Windows a named mutex of the user's session
// (which exists as long as a handle to it is open).
class InstanceLock {
public:
    explicit InstanceLock(std::string_view name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Another process holds it: this copy should not open a window.
    bool heldElsewhere() const { return heldElsewhere_; }
    // Where the lock lives (the lock file, or the mutex's name); empty when
    // no lock could be made, and the program then runs unguarded rather than
    // not at all.
    const std::string& path() const { return path_; }

private:
    std::string path_;
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int fd_ = -1;
#endif
    bool heldElsewhere_ = false;
};

}  // namespace iserial
