#pragma once

#include "device_channel.h"

namespace iserial {

// The kernel printer driver's node /dev/usb/lpN (usblp), or anything else
// that behaves like a character device on POSIX (a pty under umockdev).
// The node is opened non-blocking so that every wait goes through poll()
// with its time limit.
class UsblpTransport : public Transport {
public:
    Result<Handle> open(const std::string& path) override;
    void close(Handle handle) override;
    Result<std::size_t> read(Handle handle, unsigned char* buffer, std::size_t count,
                             int timeoutMs) override;
    Result<void> write(Handle handle, const unsigned char* bytes, std::size_t count,
                       int timeoutMs) override;
    void discardInput(Handle handle) override;
};

}  // namespace iserial
