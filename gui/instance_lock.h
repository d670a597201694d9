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
class InstanceLock {
public:
    explicit InstanceLock(std::string_view name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Another process holds it: this copy should not open a window.
    bool heldElsewhere() const { return heldElsewhere_; }
    // Where the lock lives; empty when no lock file could be made, and the
    // program then runs unguarded rather than not at all.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool heldElsewhere_ = false;
};

}  // namespace iserial
