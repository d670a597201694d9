#include "printer_conversation.h"

#include <algorithm>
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

Result<std::string> PrinterConversation::exchange(PrinterQuery query, int quietAfterMs) {
    if (finished()) return DeviceError::kTimeout;
    QuietLine quiet;
    quiet.beforeMs = started_ ? 0 : kQuietMs;
    quiet.afterMs = quietAfterMs;
    const bool timed = started_;
    started_ = true;
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> reply = askPrinter(channel_, query, quiet);
    // The first exchange's time holds its wait for a silent line.
    if (timed) {
        slowestReply_ =
            std::max(slowestReply_, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start));
    }
    return noted(std::move(reply));
}

Result<std::string> PrinterConversation::ask(PrinterQuery query) { return exchange(query, 0); }

Result<std::string> PrinterConversation::askLast(PrinterQuery query) {
    const auto longest =
        std::max<std::chrono::milliseconds::rep>(kQuietMs, 2 * slowestReply_.count());
    return exchange(query, static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                               longest, DeviceChannel::kTransferTimeoutMs)));
}

SettingWrite PrinterConversation::writeUsbSerialSetting(bool enabled) {
    if (finished()) return {DeviceError::kTimeout, false};
    started_ = true;
    SettingWrite written = iserial::writeUsbSerialSetting(channel_, enabled);
    if (written.frameSent) settingFrameSent_ = true;
    written.result = noted(std::move(written.result));
    return written;
}

}  // namespace iserial
