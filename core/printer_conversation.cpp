/*
 * Runs the questions and the setting write of one printer over one channel, and sends nothing more
 * once an exchange has timed out or a stop is requested. Each exchange passes the same gate before
 * it and the same error bookkeeping after it. The line's silence and the slowest reply are read
 * from the node's history at the start and handed back at the end.
 */
#include "printer_conversation.h"

#include <algorithm>
#include <utility>

namespace iserial {

template <class T>
Result<T> PrinterConversation::noted(Result<T> result) {
    if (!result) {
        // Exchanges refused by finished() return without coming here, so a stop alone leaves
        // firstError_ unset.
        if (!firstError_) firstError_ = result.error();
        if (result.error() == DeviceError::kTimeout) timedOut_ = true;
    }
    return result;
}

bool PrinterConversation::finished() {
    // Checked before the stop: after a timeout, a later stop is not recorded in stopped_.
    if (timedOut_) return true;
    if (stop_.stop_requested()) stopped_ = true;
    return stopped_;
}

PrinterConversation::PrinterConversation(DeviceChannel& channel, std::stop_token stop,
                                         NodeHistory* history)
    : channel_(channel), stop_(std::move(stop)), history_(history) {
    if (history_) {
        const NodeHistory::Record record = history_->at(channel_.path());
        lineKnownSilent_ = record.endedSilent;
        slowestReply_ = record.slowestReply;
    }
}

PrinterConversation::~PrinterConversation() {
    // A conversation that asked nothing leaves the node as it found it.
    if (history_ && started_) {
        history_->noteEnd(channel_.path(), endsSilent_ && !firstError_ && !stopped_, slowestReply_);
    }
}

Result<std::string> PrinterConversation::exchange(PrinterQuery query, int quietAfterMs) {
    // Cleared ahead of the gate, so a refused exchange also leaves the end as not silent.
    endsSilent_ = false;
    if (finished()) return DeviceError::kTimeout;
    QuietLine quiet;
    quiet.beforeMs = started_ || lineKnownSilent_ ? 0 : kQuietBeforeMs;
    quiet.afterMs = quietAfterMs;
    // An exchange's time holds no wait for a silent line before it.
    const bool timed = quiet.beforeMs == 0;
    started_ = true;
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> reply = askPrinter(channel_, query, quiet);
    if (timed && reply.ok()) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        // The wait after the reply is no part of the printer's time.
        slowestReply_ = std::max(slowestReply_, took - std::chrono::milliseconds(quietAfterMs));
    }
    endsSilent_ = quietAfterMs > 0 && reply.ok();
    return noted(std::move(reply));
}

Result<std::string> PrinterConversation::ask(PrinterQuery query) { return exchange(query, 0); }

Result<std::string> PrinterConversation::askLast(PrinterQuery query) {
    // With a slowest reply of 50 ms the wait is 100 ms; with 20 ms it is the minimum of 60. The
    // transfer timeout caps it.
    const auto longest =
        std::max<std::chrono::milliseconds::rep>(kQuietAfterMinMs, 2 * slowestReply_.count());
    return exchange(query, static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                               longest, DeviceChannel::kTransferTimeoutMs)));
}

SettingWrite PrinterConversation::writeUsbSerialSetting(bool enabled) {
    // Whatever the printer makes of the write, nothing says it is silent.
    endsSilent_ = false;
    if (finished()) return {DeviceError::kTimeout, false};
    started_ = true;
    SettingWrite written = iserial::writeUsbSerialSetting(channel_, enabled);
    // Stays set for the rest of the conversation, even when the result is an error.
    if (written.frameSent) settingFrameSent_ = true;
    written.result = noted(std::move(written.result));
    return written;
}

}  // namespace iserial
