#pragma once

#include <memory>

#include "device_channel.h"
#include "node_system.h"

namespace iserial {

// The kernel printer driver's node /dev/usb/lpN (usblp), or anything else
// that behaves like a character device on POSIX (a pty under umockdev).
// The node is opened non-blocking so that every wait goes through poll()
// with its time limit.
//
// usblp's non-blocking write() returns once its transfer is queued, and
// close() cancels every transfer still pending: a write here is done only
// when poll() says no write is pending any more, so that the exchange may
// close the node behind it.
class UsblpTransport : public Transport {
public:
    explicit UsblpTransport(std::shared_ptr<NodeSystem> system = posixNodeSystem());

    Result<Handle> open(const std::string& path) override;
    void close(Handle handle) override;
    Result<std::size_t> read(Handle handle, unsigned char* buffer, std::size_t count,
                             int timeoutMs) override;
    Result<void> write(Handle handle, const unsigned char* bytes, std::size_t count,
                       int timeoutMs) override;
    void discardInput(Handle handle) override;

private:
    std::shared_ptr<NodeSystem> system_;
};

}  // namespace iserial
