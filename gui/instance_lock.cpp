/*
 * Tries once, without waiting, for an exclusive flock on a per-user file. The open descriptor
 * carries the lock until destruction; the file itself stays behind.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace iserial {
namespace {

// $XDG_RUNTIME_DIR is private to the user; without it, a per-uid name in /tmp.
std::string lockPath(std::string_view name) {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        return std::string(runtimeDir) + "/" + std::string(name) + ".lock";
    }
    return "/tmp/" + std::string(name) + "." + std::to_string(getuid()) + ".lock";
}

}  // namespace

InstanceLock::InstanceLock(std::string_view name) {
    const std::string path = lockPath(name);
    // Close-on-exec keeps a program started from here from holding the lock on after this process
    // ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Read before close() can change errno; any other failure leaves the lock neither held nor
        // held elsewhere.
        heldElsewhere_ = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    fd_ = fd;
    path_ = path;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace iserial
