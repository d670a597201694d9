/*
 * Forwards each call unchanged to the system function of the same name. It adds no retry and keeps
 * no state, so an interrupted call comes back to the caller as -1 with errno intact.
 */
#include "node_system.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace iserial {
namespace {

class PosixNodeSystem : public NodeSystem {
public:
    // The leading :: matters in these methods: a plain open() would find the member itself and
    // recurse.
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    ssize_t read(int fd, void* buffer, std::size_t count) override {
        return ::read(fd, buffer, count);
    }
    ssize_t write(int fd, const void* bytes, std::size_t count) override {
        return ::write(fd, bytes, count);
    }
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        return ::poll(fds, count, timeoutMs);
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        return ::ioctl(fd, request, argument);
    }
};

}  // namespace

std::shared_ptr<NodeSystem> posixNodeSystem() {
    // Built on the first call and shared by later ones; initialisation of a local static is
    // thread-safe.
    static const std::shared_ptr<NodeSystem> system = std::make_shared<PosixNodeSystem>();
    return system;
}

}  // namespace iserial
