#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace iserial {

// The system calls UsblpTransport makes on a node, each as its POSIX
// namesake: a result of -1 leaves the reason in errno. The real ones by
// default; tests put a model of usblp behind them where a pty cannot behave
// as usblp does (a write that is only queued, a close that cancels it, a
// read of 0 mid-stream, EIO and then ENODEV after an unplug, a status
// request that fails once the printer has gone).
class NodeSystem {
public:
    virtual ~NodeSystem() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t count) = 0;
    virtual ssize_t write(int fd, const void* bytes, std::size_t count) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
};

// The process's own system calls.
std::shared_ptr<NodeSystem> posixNodeSystem();

}  // namespace iserial
