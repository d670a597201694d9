#pragma once

#include "device_channel.h"

namespace iserial {

// A printer's device interface path as SetupAPI reports it
// ("\\?\usb#vid_...#{28d78fad-...}", served by the USB printer class
// driver), or any other path the file API opens the same way (a named pipe
// in tests).
//
// The handle is opened for overlapped I/O so that every ReadFile and
// WriteFile can be given up after its time limit: a synchronous transfer
// waits as long as the driver does, which for a printer that stopped
// answering is for good. A transfer that runs out of time is cancelled, and
// it returns only once the driver has let go of the caller's buffer.
class WindowsFileTransport : public Transport {
public:
    // How long dropping stale input waits for each read. The bytes a printer
    // holds for us sit at the device's end: even when they are there, a read
    // takes a bus round trip to bring them.
    static constexpr int kDiscardWaitMs = 10;

    Result<Handle> open(const std::string& path) override;
    void close(Handle handle) override;
    Result<std::size_t> read(Handle handle, unsigned char* buffer, std::size_t count,
                             int timeoutMs) override;
    Result<void> write(Handle handle, const unsigned char* bytes, std::size_t count,
                       int timeoutMs) override;
    void discardInput(Handle handle) override;
};

}  // namespace iserial
