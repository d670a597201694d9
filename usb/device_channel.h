#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "result.h"

namespace iserial {

// How bytes reach one kind of printer node: the usblp character device, a
// usbfs node through libusb, a Windows device path, or memory in tests.
// A transport keeps no state per node beyond its open handles.
class Transport {
public:
    // A file descriptor, a HANDLE's value, or a transport's own token.
    using Handle = std::intptr_t;
    static constexpr Handle kInvalidHandle = -1;

    virtual ~Transport() = default;

    virtual Result<Handle> open(const std::string& path) = 0;
    // Never fails; the handle is gone afterwards.
    virtual void close(Handle handle) = 0;
    // One transfer: waits at most timeoutMs for the printer to send
    // anything, then takes what it sent, at most `count` bytes. A short read
    // is a success.
    virtual Result<std::size_t> read(Handle handle, unsigned char* buffer, std::size_t count,
                                     int timeoutMs) = 0;
    // Hands over all `count` bytes within timeoutMs.
    virtual Result<void> write(Handle handle, const unsigned char* bytes, std::size_t count,
                               int timeoutMs) = 0;
    // Throws away, without waiting, whatever the printer sent that nobody
    // read: an earlier reply that came too late or was longer than read.
    virtual void discardInput(Handle handle) = 0;
};

// The byte channel to one printer, known by its node path.
//
// One exchange (a frame and its reply, or a frame and its data block) runs
// on one open of the node: usblp starts a read-ahead on every open and
// throws it away on the next, so closing between a frame and its reply
// would lose the reply. Nothing stays open between exchanges. A transfer
// outside an exchange opens and closes around itself.
//
// Every transfer waits at most kTransferTimeoutMs: usblp itself never times
// out a read and may block a write on an offline printer for good.
class DeviceChannel {
public:
    static constexpr int kTransferTimeoutMs = 3000;

    DeviceChannel(std::string path, std::shared_ptr<Transport> transport);
    DeviceChannel(const DeviceChannel&) = delete;
    DeviceChannel& operator=(const DeviceChannel&) = delete;
    ~DeviceChannel();

    const std::string& path() const { return path_; }

    // Opens the node for the transfers of one exchange and drops whatever
    // an earlier exchange left unread, so that it never passes for this
    // exchange's reply. Opening an open channel does nothing.
    Result<void> open();
    void close();
    bool isOpen() const { return handle_ != Transport::kInvalidHandle; }

    Result<std::size_t> read(unsigned char* buffer, std::size_t count);
    Result<void> write(const unsigned char* bytes, std::size_t count);

    // Within an exchange: whether the printer sends nothing for `quietMs`.
    // What it does send is read and dropped. A transfer failure other than
    // the wait running out (the printer gone) is the result.
    Result<bool> staysQuiet(int quietMs);

    // For tests that cannot wait seconds for a silent printer.
    void setTransferTimeoutMs(int timeoutMs) { timeoutMs_ = timeoutMs; }

private:
    std::string path_;
    std::shared_ptr<Transport> transport_;
    Transport::Handle handle_ = Transport::kInvalidHandle;
    int timeoutMs_ = kTransferTimeoutMs;
};

// One exchange: the channel stays open for the lifetime of this object and
// is closed however the scope is left.
class Exchange {
public:
    explicit Exchange(DeviceChannel& channel) : channel_(channel), opened_(channel.open()) {}
    ~Exchange() {
        if (opened_) channel_.close();
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    const Result<void>& opened() const { return opened_; }

private:
    DeviceChannel& channel_;
    Result<void> opened_;
};

}  // namespace iserial
