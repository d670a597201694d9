#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "device_channel.h"

struct libusb_context;

namespace iserial {

// A printer that no kernel driver serves (usblp blacklisted or unloaded, or
// the printer handed back by a program that used it through libusb),
// reached with libusb on its usbfs node /dev/bus/usb/BBB/DDD.
//
// Its path names the USB port it is plugged into, "usb:1-4.2" (the sysfs
// name of the device): unlike the usbfs node, whose device number changes
// with every plug-in, the port stays the same for as long as the printer
// stays there. Opening looks the port's usbfs node up in udev and opens it
// with open(2), so the node's permissions decide as they do for a usblp
// node; libusb takes the open descriptor and enumerates nothing itself.
//
// Opening claims the printer-class interface and closing releases it: one
// exchange holds the printer once, as one open of a usblp node does. A
// driver that holds the interface (usblp, or another program through
// usbfs) is never detached: the claim fails and the printer is busy.
//
// A bulk IN transfer takes whole packets, and a packet larger than the
// read asked for would be an overflow, so every read transfer asks for a
// full buffer and a read of fewer bytes takes them from what the previous
// transfer of the same open brought, as usblp serves reads from its own
// buffer.
class LibusbTransport : public Transport {
public:
    static constexpr std::string_view kPathPrefix = "usb:";

    // "usb:" and the port.
    static std::string pathOfPort(std::string_view port);
    // The port a path of this transport names; nullopt for any other path.
    static std::optional<std::string> portOfPath(std::string_view path);

    // Dropping stale input may not hold an exchange up: a printer with
    // something queued sends it within the next frame of the bus, so a short
    // wait tells that nothing is there.
    static constexpr unsigned int kDiscardWaitMs = 2;

    // A test's fake printer on a loaded machine may need a longer wait.
    explicit LibusbTransport(unsigned int discardWaitMs = kDiscardWaitMs);
    ~LibusbTransport() override;
    LibusbTransport(const LibusbTransport&) = delete;
    LibusbTransport& operator=(const LibusbTransport&) = delete;

    Result<Handle> open(const std::string& path) override;
    void close(Handle handle) override;
    Result<std::size_t> read(Handle handle, unsigned char* buffer, std::size_t count,
                             int timeoutMs) override;
    Result<void> write(Handle handle, const unsigned char* bytes, std::size_t count,
                       int timeoutMs) override;
    void discardInput(Handle handle) override;

private:
    struct OpenPrinter;

    Result<libusb_context*> context();
    OpenPrinter* find(Handle handle);

    std::mutex mutex_;
    libusb_context* context_ = nullptr;
    std::map<Handle, std::unique_ptr<OpenPrinter>> open_;
    // Far above any file descriptor, like the in-memory platform's handles,
    // so that a handle passed to the wrong transport fails instead of
    // naming someone's file.
    Handle nextHandle_ = Handle{1} << 24;
    const unsigned int discardWaitMs_;
};

}  // namespace iserial
