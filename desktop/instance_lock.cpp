#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace iserial {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// This user's own, and nobody else may write into it or replace it.
bool trusted(const struct stat& info) {
    return info.st_uid == getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A directory of this user's own at `path`, made when missing.
bool privateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat: a symbolic link someone planted is not a directory of ours.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && trusted(info) &&
           (info.st_mode & 077) == 0;
}

}  // namespace

InstanceLock::Places InstanceLock::Places::fromEnvironment() {
    Places places;
    places.runtimeDir = variable("XDG_RUNTIME_DIR");
    places.tmpDir = variable("TMPDIR");
    if (places.tmpDir.empty()) places.tmpDir = "/tmp";
    places.homeDir = variable("HOME");
    return places;
}

InstanceLock::InstanceLock(std::string_view name, const Places& places) : name_(name) {
    if (!places.runtimeDir.empty() && take(places.runtimeDir)) return;
    if (heldElsewhere_) return;
    const std::string own = places.tmpDir + "/usbiserial-setting-" + std::to_string(getuid());
    if (privateDirectory(own) && take(own)) return;
    if (heldElsewhere_ || places.homeDir.empty()) return;
    // Somebody else has the place in the shared directory: the user's own
    // cache directory cannot be taken from them.
    const std::string cache = places.homeDir + "/.cache";
    ::mkdir(cache.c_str(), 0700);
    const std::string fallback = cache + "/usbiserial-setting";
    if (privateDirectory(fallback)) take(fallback);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string InstanceLock::path() const {
    return directory_.empty() ? std::string() : directory_ + "/" + name_ + ".lock";
}

bool InstanceLock::take(const std::string& directory) {
    const std::string file = directory + "/" + name_ + ".lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !trusted(info)) {
        ::close(fd);
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        heldElsewhere_ = errno == EWOULDBLOCK;
        ::close(fd);
        if (heldElsewhere_) directory_ = directory;
        return false;
    }
    fd_ = fd;
    directory_ = directory;
    return true;
}

}  // namespace iserial
