/*
 * Runs printer commands as exchanges on the channel that a device index selects. SetVidPid has to
 * come before EnumerateDevices, which fills the device list that ChannelAt looks into for every
 * command. The queries differ only in the words they hand to QueryExchange, while SetUsbISerial
 * sends a data block where a query would read a reply.
 */
#include "com_printer.h"

#include <array>

#include "command_frame.h"
#include "device_discovery.h"

namespace {

constexpr char kSettingOn = '1';
constexpr char kSettingOff = '0';

}  // namespace

CComPrinter::CComPrinter(DevicePlatform& platform) : platform_(platform) {}

CComPrinter::~CComPrinter() = default;

void CComPrinter::SetVidPid(const std::string& vendorId, const std::string& productId) {
    vendorId_ = vendorId;
    productId_ = productId;
}

// Turns the 0 or -1 of EnumerateDevices into the 1 or 0 that commands answer.
int CComPrinter::FindPrinters() { return EnumerateDevices() == 0 ? 1 : 0; }

int CComPrinter::EnumerateDevices() {
    // Without both IDs nothing is collected, and the device list stays as it was.
    if (vendorId_.empty() || productId_.empty()) return -1;
    return device_discovery::CollectChannels(platform_, vendorId_, productId_, devices_);
}

int CComPrinter::GetDeviceCount() const { return static_cast<int>(devices_.size()); }

std::string CComPrinter::GetDevicePathAt(int deviceIndex) const {
    const CComDevice* channel = ChannelAt(deviceIndex);
    return channel != nullptr ? channel->GetDevicePath() : std::string();
}

CComDevice* CComPrinter::ChannelAt(int deviceIndex) const {
    if (deviceIndex < 0 || deviceIndex >= GetDeviceCount()) return nullptr;
    return devices_[static_cast<std::size_t>(deviceIndex)].get();
}

int CComPrinter::QueryExchange(std::string& out, int deviceIndex, std::string_view command,
                               std::string_view argument) {
    CComDevice* channel = ChannelAt(deviceIndex);
    if (channel == nullptr) return 0;
    // Lives until the function returns, so the write and both reads share one open.
    const ExchangeScope scope(*channel);
    if (!scope.opened()) return 0;

    const command_frame::Frame frame = command_frame::Build(command, argument);
    if (channel->Write(frame.data(), frame.size()) != 0) return 0;
    std::array<unsigned char, command_frame::kReplyHeaderBytes> header{};
    // The header's content is never looked at, but it must be read first: otherwise its 8 bytes
    // would land at the start of the body.
    if (channel->Read(header.data(), header.size()) != 0) return 0;
    command_frame::Body body{};
    if (channel->Read(body.data(), body.size()) != 0) return 0;
    out = command_frame::ReplyText(body);
    return 1;
}

int CComPrinter::GetStatus(std::string& out, int deviceIndex) {
    return QueryExchange(out, deviceIndex, "STATUS", {});
}

int CComPrinter::GetInfo(std::string& out, int kind, int deviceIndex) {
    // Any other kind would send a frame with blank words; no printer wants that.
    if (kind == kInfoFirmwareVersion) return QueryExchange(out, deviceIndex, "INFO", "FVER");
    if (kind == kInfoSerialNumber) return QueryExchange(out, deviceIndex, "INFO", "SERIAL_NUMBER");
    return 0;
}

int CComPrinter::GetQvrPrinter(std::string& out, int deviceIndex) {
    return QueryExchange(out, deviceIndex, "INFO", "QVR_PRINTER");
}

int CComPrinter::GetQvrModeSetting(std::string& out, int deviceIndex) {
    return QueryExchange(out, deviceIndex, "MNT_RD", "QVR_MODE_SETTING");
}

int CComPrinter::GetUsbISerial(std::string& out, int deviceIndex) {
    return QueryExchange(out, deviceIndex, "MNT_RD", "USB_ISERI_SET");
}

int CComPrinter::SetUsbISerial(int value, int deviceIndex) {
    CComDevice* channel = ChannelAt(deviceIndex);
    if (channel == nullptr) return 0;
    const ExchangeScope scope(*channel);
    if (!scope.opened()) return 0;

    const command_frame::Frame frame = command_frame::Build("MNT_WT", "USB_ISERI_SET", "00000004");
    if (channel->Write(frame.data(), frame.size()) != 0) return 0;
    command_frame::DataBlock block{};
    // The braces zero the whole block, so the bytes after the CR go out as NUL.
    block[0] = '0';
    // Only 1 switches the setting on: 1 sends "01", while 0, 2 or -1 all send "00".
    block[1] = value == 1 ? kSettingOn : kSettingOff;
    block[2] = 0x0D;
    // A 0 from here on does not mean that nothing was sent, since the frame has already gone out.
    if (channel->Write(block.data(), block.size()) != 0) return 0;
    return 1;
}
