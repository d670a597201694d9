#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com_device.h"
#include "device_platform.h"

// The attached printers of one model, found by USB vendor and product ID and
// addressed by device index (position in the device list of this object).
//
// Commands answer 1 (done) or 0 (failed). A query assigns its out text only
// on success. Reply texts carry one byte per char, cut at the first CR or NUL.
class CComPrinter {
public:
    static constexpr int kInfoFirmwareVersion = 1;
    static constexpr int kInfoSerialNumber = 2;

    explicit CComPrinter(DevicePlatform& platform);
    CComPrinter(const CComPrinter&) = delete;
    CComPrinter& operator=(const CComPrinter&) = delete;
    virtual ~CComPrinter();

    virtual void SetVidPid(const std::string& vendorId, const std::string& productId);
    virtual int FindPrinters();
    virtual int GetStatus(std::string& out, int deviceIndex);
    virtual int GetInfo(std::string& out, int kind, int deviceIndex);
    virtual int GetQvrPrinter(std::string& out, int deviceIndex);
    virtual int GetQvrModeSetting(std::string& out, int deviceIndex);
    virtual int SetUsbISerial(int value, int deviceIndex);
    virtual int GetUsbISerial(std::string& out, int deviceIndex);
    // 0 when at least one channel was collected, -1 otherwise.
    virtual int EnumerateDevices();

    int GetDeviceCount() const;
    std::string GetDevicePathAt(int deviceIndex) const;

protected:
    // nullptr when the list is empty or the index lies outside it.
    CComDevice* ChannelAt(int deviceIndex) const;
    // Frame out, header and body back, on one open of the node.
    int QueryExchange(std::string& out, int deviceIndex, std::string_view command,
                      std::string_view argument);

private:
    DevicePlatform& platform_;
    std::string vendorId_;
    std::string productId_;
    std::vector<std::unique_ptr<CComDevice>> devices_;
};
