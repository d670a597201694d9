#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace iserial {

// One command as the printer took it.
struct CommandRecord {
    // The frame's words without their space padding.
    std::string command;
    std::string argument;
    // The data block that followed the frame, as received; empty when the
    // frame announced none.
    std::vector<unsigned char> data;
    // The frame announced a data block but the block's transfer failed.
    bool dataMissing = false;

    // One line for a person watching the protocol, for example
    // "lp0  MNT_WT  USB_ISERI_SET  data 30 31 0D". Trailing zero bytes of the
    // block are left out; bytes that are not printable ASCII in the words show
    // as \xNN so the record stays on one line.
    std::string text(std::string_view device) const;
};

// A printer of either model as its USB printer interface shows it to the
// host, with no transport of its own: a channel hands it the bytes the host
// writes (Receive) and takes the bytes it answers (Send).
//
// The printer assembles 32-byte frames (ESC 'P', command word, argument word,
// data length). A frame whose length field holds digits other than all zeros
// is followed by a data block, taken in whole 32-byte blocks because that is
// what the host writes whatever it announces. Bytes that cannot start a frame
// are dropped so that one stray byte does not shift every later frame.
//
// A query is answered with an 8-byte header ("\x1BR" and the body length as
// six digits), the reply text and CR, with no padding. A printer answers one
// command at a time: a new command drops whatever of the previous reply was
// not taken yet. Commands it does not know (also the model-code queries while
// their replies are unset, as on a printer of the model without model codes)
// get no reply at all, and "MNT_WT" of an unknown item is taken and ignored.
//
// The iSerialNumber setting written with "MNT_WT" "USB_ISERI_SET" ("01" on,
// anything else off) waits for the next powerCycle(), as the real printer
// applies it at power-up; until then "MNT_RD" answers the old value.
//
// Safe to use from several threads (a pty server thread and a test).
class SimulatedPrinter {
public:
    static constexpr std::size_t kFrameBytes = 32;
    static constexpr std::size_t kDataBlockBytes = 32;
    static constexpr std::size_t kReplyHeaderBytes = 8;

    // The transfers of one exchange, where a fault can hit.
    enum class Transfer { kFrameWrite, kDataWrite, kHeaderRead, kBodyRead };

    enum class FaultKind {
        // The transfer `at` reports an error. The frame or block it carried is
        // not taken; a reply it should have brought is dropped.
        kFail,
        // The query is never answered; the host's reads find nothing, ever.
        kNoAnswer,
        // Only the first `replyBytes` bytes of the reply (header included) go
        // out; 0 sends nothing, and the host's reads then complete empty.
        kShortReply,
        // `rawReply` goes out in place of the reply, header included.
        kRawReply,
        // The printer vanishes at the transfer `at`: that transfer and every
        // later one fails until replug() or powerCycle().
        kUnplug,
        // The reply goes out `delayMs` after the command was taken, on top of
        // the printer's own latency. A reply later than the host waits
        // arrives while the host does something else.
        kSlowReply,
    };

    static constexpr int kEveryTime = -1;

    struct Fault {
        FaultKind kind = FaultKind::kFail;
        Transfer at = Transfer::kFrameWrite;
        std::size_t replyBytes = 0;
        std::vector<unsigned char> rawReply;
        int delayMs = 0;
        // How many matching commands it hits before it is used up.
        int times = kEveryTime;

        static Fault fail(Transfer at, int times = kEveryTime);
        static Fault noAnswer(int times = kEveryTime);
        static Fault shortReply(std::size_t bytes, int times = kEveryTime);
        static Fault raw(std::vector<unsigned char> bytes, int times = kEveryTime);
        static Fault slowReply(int delayMs, int times = kEveryTime);
        // Hits once: after replug() or powerCycle() the printer works again.
        static Fault unplug(Transfer at);
    };

    enum class Outcome {
        kOk,
        // The transfer fails this once.
        kFailed,
        // Nothing is coming: a read would wait for good.
        kNoAnswer,
        // The printer is gone.
        kUnplugged,
    };

    struct Sent {
        std::size_t bytes = 0;
        Outcome outcome = Outcome::kOk;
    };

    SimulatedPrinter();
    SimulatedPrinter(const SimulatedPrinter&) = delete;
    SimulatedPrinter& operator=(const SimulatedPrinter&) = delete;

    void setSerialNumber(std::string text);
    void setFirmwareVersion(std::string text);
    void setStatus(std::string text);
    // The setting the printer came up with; drops a pending write.
    void setUsbSerialEnabled(bool on);
    // Reply to "MNT_RD" "QVR_MODE_SETTING", e.g. "QVRMD1..."; nullopt makes the
    // command unknown.
    void setModeSetting(std::optional<std::string> reply);
    // Reply to "INFO" "QVR_PRINTER", the model code being its fifth character;
    // nullopt makes the command unknown.
    void setModelCodeReply(std::optional<std::string> reply);
    // How long every reply takes to come out after its command was taken.
    // A reply on its way is not dropped by a later command: it arrives first.
    void setReplyLatencyMs(int latencyMs);
    // Sends every reply a second time, `afterMs` after the first copy (0:
    // once, as a sound printer does). The copy arrives whatever the host did
    // meanwhile, so that it can meet a later question as its reply.
    void setRepeatRepliesAfterMs(int afterMs);

    // What it answers to "STATUS" now.
    std::string status() const;
    // The setting the printer works with now.
    bool usbSerialEnabled() const;
    // A written setting that the next power cycle applies.
    std::optional<bool> pendingUsbSerialEnabled() const;

    // Switches the printer off and on: applies a pending setting, forgets a
    // half-received command and an untaken reply, and brings an unplugged
    // printer back.
    void powerCycle();
    void unplug();
    void replug();
    bool unplugged() const;
    // How many times it has come onto the bus: once at the start, and once
    // more each time it comes back after an unplug (replugged, or power-
    // cycled while unplugged). A power cycle of a printer that was never
    // unplugged stands for one that reports a setting without leaving.
    int attachments() const;

    // Faults hit commands with this command word and, unless `argument` is
    // empty, this argument word. The first matching fault that is not used up
    // applies; a fault of a data write hits only commands with a data block.
    void injectFault(std::string command, std::string argument, Fault fault);
    void clearFaults();

    // One write transfer of the host (or, on a stream, whatever arrived).
    Outcome receive(const unsigned char* bytes, std::size_t count);
    // One read transfer of the host: moves up to `max` queued reply bytes to
    // `out`. kOk with 0 bytes when nothing is queued.
    Sent send(unsigned char* out, std::size_t max);
    // How long until a reply on its way arrives; nullopt when none is.
    std::optional<std::chrono::milliseconds> replyDueIn() const;
    // How long until every reply and copy on its way has arrived; nullopt
    // when none is.
    std::optional<std::chrono::milliseconds> lastReplyDueIn() const;
    // Lets `duration` go by for the printer at once, as if it had been
    // waited out: what is due within it has arrived. The printer's time is
    // the steady clock's plus all it was let go by, so that a host on
    // simulated time waits for nothing, and what happens on the printer
    // keeps its order and spacing.
    void passTime(std::chrono::milliseconds duration);
    // Drops the reply bytes that have arrived and were not taken yet; a
    // reply still on its way arrives later all the same.
    void discardOutput();
    std::size_t queuedOutputBytes() const;
    // Bytes dropped because they could not start a frame.
    std::size_t discardedInputBytes() const;

    std::vector<CommandRecord> log() const;
    void clearLog();
    // Called for every command taken, after Receive has released the printer,
    // on the thread that called Receive; it may call back into the printer.
    void setCommandObserver(std::function<void(const CommandRecord&)> observer);

private:
    struct FaultRule {
        std::string command;
        std::string argument;
        Fault fault;
    };
    // What stands at the end of the reply queue once its bytes are taken.
    enum class Tail { kNone, kFail, kNoAnswer, kUnplug };
    using Clock = std::chrono::steady_clock;
    // A reply on its way to the host.
    struct InFlight {
        std::vector<unsigned char> bytes;
        Tail tail = Tail::kNone;
        Clock::time_point due;
    };

    Clock::time_point nowLocked() const;
    Outcome takeFrameLocked(std::vector<CommandRecord>& taken);
    Outcome takeBlockLocked(std::vector<CommandRecord>& taken);
    void answerLocked(const CommandRecord& record, const std::optional<Fault>& fault);
    // Moves the next reply that has arrived to the output, once the output
    // is taken.
    void deliverLocked();
    std::optional<std::string> replyTextLocked(const CommandRecord& record) const;
    void applyLocked(const CommandRecord& record);
    std::optional<Fault> takeFaultLocked(const CommandRecord& record, bool hasBlock);

    mutable std::mutex mutex_;
    std::string serialNumber_;
    std::string firmwareVersion_;
    std::string status_;
    bool usbISerial_ = true;
    std::optional<bool> pendingUsbISerial_;
    std::optional<std::string> modeSetting_;
    std::optional<std::string> modelCodeReply_;
    bool unplugged_ = false;
    int attachments_ = 1;

    std::vector<FaultRule> faults_;

    std::vector<unsigned char> input_;
    // Set while the data block of `blockRecord_` is being received.
    std::size_t blockBytes_ = 0;
    CommandRecord blockRecord_;
    std::optional<Fault> blockFault_;
    std::size_t discardedInput_ = 0;

    std::vector<unsigned char> output_;
    std::size_t outputTaken_ = 0;
    Tail tail_ = Tail::kNone;
    std::deque<InFlight> inFlight_;
    int replyLatencyMs_ = 0;
    // Second copies of replies, earliest first.
    std::deque<InFlight> lateCopies_;
    int repeatAfterMs_ = 0;
    // What passTime() let go by.
    Clock::duration passed_{0};

    std::vector<CommandRecord> log_;
    std::function<void(const CommandRecord&)> observer_;
};

}  // namespace iserial
