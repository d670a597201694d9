#include "printer_conversation.h"

#include <utility>

namespace iserial {

template <class T>
Result<T> PrinterConversation::noted(Result<T> result) {
    if (!result) {
        if (!firstError_) firstError_ = result.error();
        if (result.error() == DeviceError::kTimeout) timedOut_ = true;
    }
    return result;
}

bool PrinterConversation::finished() {
    if (timedOut_) return true;
    if (stop_.stop_requested()) stopped_ = true;
    return stopped_;
}

Result<std::string> PrinterConversation::ask(PrinterQuery query) {
    if (finished()) return DeviceError::kTimeout;
    return noted(askPrinter(channel_, query));
}

SettingWrite PrinterConversation::writeUsbSerialSetting(bool enabled) {
    if (finished()) return {DeviceError::kTimeout, false};
    SettingWrite written = iserial::writeUsbSerialSetting(channel_, enabled);
    if (written.frameSent) settingFrameSent_ = true;
    written.result = noted(std::move(written.result));
    return written;
}

}  // namespace iserial
