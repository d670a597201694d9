#pragma once

// A device platform whose every decision comes from the fuzzer's input: the
// devices and their IDs, which opens and transfers fail, and the reply bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device_platform.h"

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::size_t Take(void* out, std::size_t max) {
        const std::size_t n = std::min<std::size_t>(Byte() % (max + 8), max);
        const std::size_t available = std::min(n, size_ - pos_);
        std::memcpy(out, data_ + pos_, available);
        pos_ += available;
        return available;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class FuzzChannel : public CComDevice {
public:
    struct Write {
        std::string path;
        std::string bytes;
    };
    FuzzChannel(Input& input, std::vector<Write>* writes) : input_(input), writes_(writes) {}
    Handle Open() override {
        if (input_.Byte() % 16 == 0) return kInvalidHandle;
        ++open_;
        return 1000;
    }
    void Close(Handle handle) override {
        if (handle != 1000 || open_ == 0) std::abort();  // closing what was never opened
        --open_;
    }
    ~FuzzChannel() override {
        if (open_ != 0) std::abort();  // a node left open after its exchange
    }

protected:
    int ReadFrom(Handle handle, void* buffer, std::size_t count) override {
        if (handle != 1000) std::abort();
        if (input_.Byte() % 16 == 0) return -1;
        input_.Take(buffer, count);
        return 0;
    }
    int WriteTo(Handle handle, const void* buffer, std::size_t count) override {
        if (handle != 1000) std::abort();
        if (input_.Byte() % 16 == 0) return -1;
        if (writes_ != nullptr)
            writes_->push_back(
                {GetDevicePath(), std::string(static_cast<const char*>(buffer), count)});
        return 0;
    }

private:
    Input& input_;
    std::vector<Write>* writes_;
    int open_ = 0;
};

class FuzzPlatform : public DevicePlatform {
public:
    // `matchingId` is the hardware ID a device gets when the input lets it
    // be one of the model's printers.
    explicit FuzzPlatform(Input& input, std::string matchingId = "USB\\VID_1209&PID_0001")
        : input_(input), matchingId_(std::move(matchingId)) {}
    int ListPresentDevices(std::vector<PresentUsbDevice>& devices) override {
        if (input_.Byte() % 32 == 0) return -1;
        const int count = input_.Byte() % 9;
        for (int i = 0; i < count; ++i) {
            PresentUsbDevice device;
            char id[64] = {};
            input_.Take(id, sizeof id - 1);
            device.hardwareIds.push_back(input_.Byte() % 2 ? matchingId_ : id);
            const int interfaces = input_.Byte() % 4;
            for (int k = 0; k < interfaces; ++k)
                device.interfacePaths.push_back("/dev/usb/lp" + std::to_string(k));
            devices.push_back(device);
        }
        return 0;
    }
    std::unique_ptr<CComDevice> MakeChannel() override {
        return std::make_unique<FuzzChannel>(input_, &writes_);
    }

    // Every write that succeeded, in order.
    const std::vector<FuzzChannel::Write>& Writes() const { return writes_; }

private:
    Input& input_;
    std::string matchingId_;
    std::vector<FuzzChannel::Write> writes_;
};
