#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "device_channel.h"
#include "printer_commands.h"
#include "result.h"

namespace iserial {

// The exchanges with one printer during one pass or one switch.
//
// A reply can come after the host stopped waiting for it, and then after the
// next frame has gone out, where no draining of the node can tell it from the
// next reply. So once an exchange has run out of time, the printer is asked
// nothing more in this conversation: every later exchange fails as a timeout
// without a byte sent. The next conversation starts afresh.
class PrinterConversation {
public:
    // Once a stop is requested on `stop`, no further exchange starts: each
    // fails as a timeout, without a byte sent. An exchange under way always
    // runs to its end, so a setting write never loses its data block.
    explicit PrinterConversation(DeviceChannel& channel, std::stop_token stop = {})
        : channel_(channel), stop_(std::move(stop)) {}

    Result<std::string> ask(PrinterQuery query);
    SettingWrite writeUsbSerialSetting(bool enabled);

    bool timedOut() const { return timedOut_; }
    // Why the first failed exchange failed; nullopt while none has.
    std::optional<DeviceError> firstError() const { return firstError_; }
    // Whether an exchange was refused because of the stop.
    bool stopped() const { return stopped_; }
    // Whether a setting frame went out: from then on the printer may have
    // taken the setting, whatever failed after it.
    bool settingFrameSent() const { return settingFrameSent_; }
    const std::string& path() const { return channel_.path(); }

private:
    template <class T>
    Result<T> noted(Result<T> result);
    bool finished();

    DeviceChannel& channel_;
    std::stop_token stop_;
    bool timedOut_ = false;
    bool stopped_ = false;
    bool settingFrameSent_ = false;
    std::optional<DeviceError> firstError_;
};

}  // namespace iserial
