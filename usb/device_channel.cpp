/*
 * Carries one printer's transfers over a Transport, on one of two routes chosen by handle_. While
 * open() holds a handle, read(), write() and staysQuiet() use it; otherwise alone() opens the
 * node, runs the one transfer and closes it. Errors return to the caller as results, without a
 * retry.
 */
#include "device_channel.h"

#include <array>
#include <utility>

namespace iserial {

DeviceChannel::DeviceChannel(std::string path, std::shared_ptr<Transport> transport)
    : path_(std::move(path)), transport_(std::move(transport)) {}

DeviceChannel::~DeviceChannel() { close(); }

Result<void> DeviceChannel::open() {
    // Returning before discardInput() matters: a second open() within an exchange would otherwise
    // drop a reply already waiting.
    if (isOpen()) return {};
    Result<Transport::Handle> handle = transport_->open(path_);
    if (!handle) return handle.error();
    handle_ = *handle;
    transport_->discardInput(handle_);
    return {};
}

namespace {

// A transfer on its own: the node is open just for it. Nothing is discarded
// first, since there is no exchange whose reply leftovers could spoil.
template <class Transfer>
auto alone(Transport& transport, const std::string& path, Transfer transfer)
    -> decltype(transfer(Transport::Handle{})) {
    Result<Transport::Handle> handle = transport.open(path);
    if (!handle) return handle.error();
    auto result = transfer(*handle);
    transport.close(*handle);
    return result;
}

}  // namespace

void DeviceChannel::close() {
    // The member is cleared first, so a repeated close(), such as the destructor's after an
    // Exchange ended, does nothing.
    const Transport::Handle handle = std::exchange(handle_, Transport::kInvalidHandle);
    if (handle != Transport::kInvalidHandle) transport_->close(handle);
}

Result<std::size_t> DeviceChannel::read(unsigned char* buffer, std::size_t count) {
    if (isOpen()) return transport_->read(handle_, buffer, count, timeoutMs_);
    return alone(*transport_, path_, [&](Transport::Handle h) {
        return transport_->read(h, buffer, count, timeoutMs_);
    });
}

Result<void> DeviceChannel::write(const unsigned char* bytes, std::size_t count) {
    if (isOpen()) return transport_->write(handle_, bytes, count, timeoutMs_);
    return alone(*transport_, path_, [&](Transport::Handle h) {
        return transport_->write(h, bytes, count, timeoutMs_);
    });
}

Result<bool> DeviceChannel::staysQuiet(int quietMs) {
    std::array<unsigned char, 64> sink{};
    const Result<std::size_t> got =
        isOpen() ? transport_->read(handle_, sink.data(), sink.size(), quietMs)
                 : alone(*transport_, path_, [&](Transport::Handle h) {
                       return transport_->read(h, sink.data(), sink.size(), quietMs);
                   });
    // Zero bytes count as quiet, like a timeout; 5 bytes received give false. One read takes at
    // most 64 bytes, so a longer burst is not drained here.
    if (got) return *got == 0;
    if (got.error() == DeviceError::kTimeout) return true;
    return got.error();
}

}  // namespace iserial
