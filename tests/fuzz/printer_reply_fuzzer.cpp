// Feeds arbitrary printer behaviour through discovery and every command:
// which opens and transfers fail, and what bytes come back, all come from the
// input. Whatever the printer does, a command answers 0 or 1, a failed query
// leaves its out text alone, and a reply text never holds CR or NUL and is
// never longer than the 32-byte body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com_printer.h"

namespace {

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
    explicit FuzzChannel(Input& input) : input_(input) {}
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
    int WriteTo(Handle handle, const void*, std::size_t) override {
        if (handle != 1000) std::abort();
        return input_.Byte() % 16 == 0 ? -1 : 0;
    }

private:
    Input& input_;
    int open_ = 0;
};

class FuzzPlatform : public DevicePlatform {
public:
    explicit FuzzPlatform(Input& input) : input_(input) {}
    int ListPresentDevices(std::vector<PresentUsbDevice>& devices) override {
        if (input_.Byte() % 32 == 0) return -1;
        const int count = input_.Byte() % 9;
        for (int i = 0; i < count; ++i) {
            PresentUsbDevice device;
            char id[64] = {};
            input_.Take(id, sizeof id - 1);
            device.hardwareIds.push_back(input_.Byte() % 2 ? "USB\\VID_1209&PID_0001" : id);
            const int interfaces = input_.Byte() % 4;
            for (int k = 0; k < interfaces; ++k)
                device.interfacePaths.push_back("/dev/usb/lp" + std::to_string(k));
            devices.push_back(device);
        }
        return 0;
    }
    std::unique_ptr<CComDevice> MakeChannel() override {
        return std::make_unique<FuzzChannel>(input_);
    }

private:
    Input& input_;
};

void CheckQuery(int result, const std::string& out) {
    static const std::string kUntouched = "untouched";
    if (result != 0 && result != 1) std::abort();
    if (result == 0 && out != kUntouched) std::abort();
    if (result == 1 && (out.size() > 32 || out.find('\r') != std::string::npos ||
                        out.find('\0') != std::string::npos)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    FuzzPlatform platform(input);
    CComPrinter printer(platform);
    printer.SetVidPid("1209", "0001");
    const int found = printer.FindPrinters();
    if (found != (printer.GetDeviceCount() > 0 ? 1 : 0)) std::abort();
    if (printer.GetDeviceCount() > 10) std::abort();
    for (int round = 0; round < 4; ++round) {
        const int index = static_cast<int>(input.Byte() % 12) - 1;
        std::string out = "untouched";
        switch (input.Byte() % 7) {
            case 0:
                CheckQuery(printer.GetStatus(out, index), out);
                break;
            case 1:
                CheckQuery(printer.GetInfo(out, input.Byte() % 4, index), out);
                break;
            case 2:
                CheckQuery(printer.GetQvrPrinter(out, index), out);
                break;
            case 3:
                CheckQuery(printer.GetQvrModeSetting(out, index), out);
                break;
            case 4:
                CheckQuery(printer.GetUsbISerial(out, index), out);
                break;
            case 5: {
                const int result =
                    printer.SetUsbISerial(static_cast<int>(input.Byte()) - 128, index);
                if (result != 0 && result != 1) std::abort();
                break;
            }
            default:
                printer.GetDevicePathAt(index);
                break;
        }
    }
    return 0;
}
