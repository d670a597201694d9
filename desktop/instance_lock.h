#pragma once

#include <string>
#include <string_view>

namespace iserial {

// The name both window programs lock, so that only one of them runs at a
// time for a user.
inline constexpr std::string_view kInstanceLockName = "CN model setting tool";

// A per-user lock that the kernel releases when the process ends, however
// it ends: no stale lock after a crash. Held from construction to
// destruction when it could be taken.
//
// It lives in a directory only this user can write: $XDG_RUNTIME_DIR, or
// else a directory of the user's own under $TMPDIR (or /tmp). A directory or
// lock file there that another user made, or that others may write, is not
// trusted (it would let them keep every copy from starting): the lock then
// lives under the user's cache directory instead.
//
// On Windows it is a named mutex of the user's session, held by being open
// (instance_lock_windows.cpp); the places play no part there.
class InstanceLock {
public:
    // Where a lock may live; fromEnvironment() reads the usual variables.
    struct Places {
        std::string runtimeDir;  // $XDG_RUNTIME_DIR
        std::string tmpDir;      // $TMPDIR, or /tmp
        std::string homeDir;     // $HOME
        static Places fromEnvironment();
    };

    explicit InstanceLock(std::string_view name, const Places& places = Places::fromEnvironment());
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Another process holds it: this copy should not open a window.
    bool heldElsewhere() const { return heldElsewhere_; }
    // Held by this process.
    bool held() const {
#ifdef _WIN32
        return mutex_ != nullptr;
#else
        return fd_ >= 0;
#endif
    }
    // The private directory that holds the lock, where the copies also meet
    // to hand over a wish to be shown; empty when none could be had, and
    // the program then runs unguarded rather than not at all. On Windows a
    // name of the user's session for that meeting place (a local socket is
    // a named pipe there), not a directory.
    const std::string& directory() const { return directory_; }
    // The lock file; on Windows the mutex's name.
    std::string path() const;

private:
    bool take(const std::string& directory);

    std::string name_;
    std::string directory_;
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int fd_ = -1;
#endif
    bool heldElsewhere_ = false;
};

}  // namespace iserial
