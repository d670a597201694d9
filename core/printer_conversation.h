#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "device_channel.h"
#include "node_history.h"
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
    //
    // With a `history`, the conversation starts from what the earlier ones
    // on the node showed, and leaves its own end there when it is over.
    explicit PrinterConversation(DeviceChannel& channel, std::stop_token stop = {},
                                 NodeHistory* history = nullptr);
    ~PrinterConversation();
    PrinterConversation(const PrinterConversation&) = delete;
    PrinterConversation& operator=(const PrinterConversation&) = delete;

    // The first exchange waits for a silent line before its frame: a reply
    // left over from an earlier conversation could still be on its way.
    // After this process's own conversation that ended silent (see
    // NodeHistory) none can be: opening the node drops what is there, and
    // that is enough.
    Result<std::string> ask(PrinterQuery query);
    // The last question of a check: its reply counts only if nothing follows
    // it. A printer that sends a reply twice, or one still answering an
    // earlier question, shifts every answer by one, and answers that belong
    // together could each be another question's; then one more reply is on
    // its way, and it fails as kNotOnePrinter.
    Result<std::string> askLast(PrinterQuery query);
    SettingWrite writeUsbSerialSetting(bool enabled);

    // How long the line must be silent before the first question, when
    // nothing is known of the node: long enough for a reply that a question
    // from elsewhere, or one that ran out of time, still has on its way.
    static constexpr int kQuietBeforeMs = 150;
    // How long at least the line must be silent after the last question:
    // long enough for a printer's second copy of a reply, or for its answer
    // to the question after the one it answered. Twice the slowest answer
    // seen at the node when that is longer.
    static constexpr int kQuietAfterMinMs = 60;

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
    Result<std::string> exchange(PrinterQuery query, int quietAfterMs);

    DeviceChannel& channel_;
    std::stop_token stop_;
    NodeHistory* history_;
    bool timedOut_ = false;
    bool stopped_ = false;
    bool settingFrameSent_ = false;
    bool started_ = false;
    // No reply of an earlier conversation can still be on its way.
    bool lineKnownSilent_ = false;
    // The latest exchange was a last question with nothing after it.
    bool endsSilent_ = false;
    std::chrono::milliseconds slowestReply_{0};
    std::optional<DeviceError> firstError_;
};

}  // namespace iserial
