/*
 * Plays a set of USB devices and their transport from a string of fuzzer bytes, and aborts when
 * the code under test misuses a handle. Platform and transport read from one shared FuzzInput, so
 * the order of calls decides what each byte means, and the same input with the same calls replays
 * the same run. Writes that succeed are kept with their path for the caller to examine afterwards.
 */
#pragma once

// A device platform whose every decision comes from the fuzzer's input: the
// devices and their IDs, which opens and transfers fail and why, and the
// reply bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device_platform.h"

namespace iserial {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Used-up input reads as 0, which the `% 16 == 0` and `% 32 == 0` tests take as failure, so
    // from then on every open, read, write and listing fails.
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::size_t take(void* out, std::size_t max) {
        // The 8 extra values favour full reads: with max 4, byte() % 12 gives 0 to 11, and 4 to 11
        // all become 4. One byte picks the length, so a read never exceeds 255 bytes, and may be
        // empty.
        const std::size_t n = std::min<std::size_t>(byte() % (max + 8), max);
        const std::size_t available = std::min(n, size_ - pos_);
        std::memcpy(out, data_ + pos_, available);
        pos_ += available;
        return available;
    }
    DeviceError error() { return static_cast<DeviceError>(byte() % 5); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Open nodes form a stack, and a handle is its depth plus 999: the first is 1000, a second opened
// on top is 1001. Only the newest handle is accepted, so with both open, using or closing 1000
// aborts.
class FuzzTransport : public Transport {
public:
    struct Write {
        std::string path;
        std::string bytes;
    };

    explicit FuzzTransport(FuzzInput& input) : input_(input) {}
    ~FuzzTransport() override {
        if (!open_.empty()) std::abort();  // a node left open after its exchange
    }

    Result<Handle> open(const std::string& path) override {
        if (input_.byte() % 16 == 0) return input_.error();
        open_.push_back(path);
        return static_cast<Handle>(open_.size() + 999);
    }
    void close(Handle handle) override {
        // Closing what was never opened, or twice.
        if (handle != static_cast<Handle>(open_.size() + 999)) std::abort();
        open_.pop_back();
    }
    Result<std::size_t> read(Handle handle, unsigned char* buffer, std::size_t count,
                             int /*timeoutMs*/) override {
        // Checked before any input is read, so a bad handle aborts even where the transfer would
        // have failed.
        check(handle);
        if (input_.byte() % 16 == 0) return input_.error();
        return input_.take(buffer, count);
    }
    Result<void> write(Handle handle, const unsigned char* bytes, std::size_t count,
                       int /*timeoutMs*/) override {
        check(handle);
        if (input_.byte() % 16 == 0) return input_.error();
        // Recorded only past the failure test, and always whole: there are no short writes here.
        writes_.push_back({open_.back(), std::string(reinterpret_cast<const char*>(bytes), count)});
        return {};
    }
    void discardInput(Handle handle) override { check(handle); }

    // Every write that succeeded, in order.
    const std::vector<Write>& writes() const { return writes_; }

private:
    void check(Handle handle) const {
        if (open_.empty() || handle != static_cast<Handle>(open_.size() + 999)) std::abort();
    }

    // Held by reference, so the input must outlive the transport.
    FuzzInput& input_;
    std::vector<std::string> open_;
    std::vector<Write> writes_;
};

class FuzzPlatform : public DevicePlatform {
public:
    // A device is one of the model's printers when the input lets it have
    // these IDs.
    FuzzPlatform(FuzzInput& input, std::uint16_t vendorId, std::uint16_t productId)
        : input_(input),
          vendorId_(vendorId),
          productId_(productId),
          transport_(std::make_shared<FuzzTransport>(input)) {}

    Result<std::vector<UsbDevice>> listDevices() override {
        if (input_.byte() % 32 == 0) return DeviceError::kIo;
        std::vector<UsbDevice> devices;
        const int count = input_.byte() % 9;
        for (int i = 0; i < count; ++i) {
            UsbDevice device;
            // The IDs below are filled in even when this is false, so a device can carry the
            // model's IDs while they count as unknown.
            device.idsKnown = input_.byte() % 8 != 0;
            const bool model = input_.byte() % 2 == 0;
            // Only the high byte varies: 0x12 gives 0x1200. The product ID of such a device stays
            // within 0 to 255.
            device.vendorId = model ? vendorId_ : static_cast<std::uint16_t>(input_.byte() << 8);
            device.productId = model ? productId_ : input_.byte();
            const int interfaces = input_.byte() % 4;
            for (int k = 0; k < interfaces; ++k) {
                // Drawn from lp0 to lp11 with no check for repeats, so one path can turn up twice,
                // in one device or in several.
                device.printerPaths.push_back("/dev/usb/lp" + std::to_string(input_.byte() % 12));
            }
            devices.push_back(device);
        }
        return devices;
    }
    std::unique_ptr<DeviceChannel> makeChannel(const std::string& path) override {
        // Every channel gets the same transport, so the handle stack and the list of writes span
        // all of them.
        return std::make_unique<DeviceChannel>(path, transport_);
    }

    const FuzzTransport& transport() const { return *transport_; }

private:
    FuzzInput& input_;
    std::uint16_t vendorId_;
    std::uint16_t productId_;
    std::shared_ptr<FuzzTransport> transport_;
};

}  // namespace iserial
