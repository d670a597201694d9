/*
 * Plays a printer in memory, from the frames the host writes to the bytes it reads back. receive()
 * gathers bytes into frames and data blocks, takeFrameLocked() and takeBlockLocked() turn them
 * into commands, and answerLocked() puts the reply into output_ or, with a due time, into
 * inFlight_. send() hands out output_ and then acts on tail_, the way the reply ends;
 * deliverLocked() brings in the next reply that is due. One mutex guards this state, and methods
 * ending in Locked expect the caller to hold it.
 */
#include "simulated_printer.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace iserial {

namespace {

// The printer reads frames by its own knowledge of the layout rather than
// through the host's command_frame code, so a fault in how the host builds a
// frame shows up here as a wrong command instead of being shared by both sides.
constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kFrameMark = 'P';
constexpr unsigned char kCr = 0x0D;
// The fields lie end to end: 2 + 6 = 8, 8 + 16 = 24 and 24 + 8 = 32 bytes in all, so a change to
// one width moves the offsets after it.
constexpr std::size_t kCommandOffset = 2;
constexpr std::size_t kCommandBytes = 6;
constexpr std::size_t kArgumentOffset = 8;
constexpr std::size_t kArgumentBytes = 16;
constexpr std::size_t kLengthOffset = 24;
constexpr std::size_t kLengthBytes = 8;

// Cuts the padding off a field: "INFO  " becomes "INFO". In a field of spaces only the search
// gives npos, and npos + 1 is 0, so everything is erased and the field compares as empty.
std::string word(const std::vector<unsigned char>& frame, std::size_t offset, std::size_t width) {
    std::string word(frame.begin() + static_cast<std::ptrdiff_t>(offset),
                     frame.begin() + static_cast<std::ptrdiff_t>(offset + width));
    word.erase(word.find_last_not_of(' ') + 1);
    return word;
}

// Bytes of data the length field announces; 0 for spaces or anything that is
// not eight digits.
std::size_t announcedLength(const std::vector<unsigned char>& frame) {
    std::size_t length = 0;
    for (std::size_t i = kLengthOffset; i < kLengthOffset + kLengthBytes; ++i) {
        const unsigned char c = frame[i];
        if (c < '0' || c > '9') return 0;
        length = length * 10 + (c - '0');
    }
    return length;
}

// Writes bytes that are not printable as \x and two hex digits. The backslash is escaped too, as
// \x5C, so that an escape in the line cannot be mistaken for text the host sent.
void appendPrintable(std::string& line, std::string_view word) {
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            line += ch;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            line += escaped;
        }
    }
}

bool isReadTransfer(SimulatedPrinter::Transfer at) {
    return at == SimulatedPrinter::Transfer::kHeaderRead ||
           at == SimulatedPrinter::Transfer::kBodyRead;
}

}  // namespace

std::string CommandRecord::text(std::string_view device) const {
    std::string line(device);
    line += "  ";
    appendPrintable(line, command);
    if (!argument.empty()) {
        line += "  ";
        appendPrintable(line, argument);
    }
    if (dataMissing) {
        line += "  data missing";
    } else if (!data.empty()) {
        line += "  data";
        // Cuts the zeros that pad the block but keeps those between other bytes: 30 00 31 00 00
        // prints as 30 00 31.
        const auto last =
            std::find_if(data.rbegin(), data.rend(), [](unsigned char c) { return c != 0; }).base();
        // An all-zero block still shows one byte, so that it reads as data.
        const auto end = last == data.begin() ? data.begin() + 1 : last;
        for (auto it = data.begin(); it != end; ++it) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", *it);
            line += hex;
        }
    }
    return line;
}

// `times` counts the commands hit. takeFaultLocked() counts a positive number down, passes over 0
// and leaves a negative one as it is, so that such a fault lasts until clearFaults().
SimulatedPrinter::Fault SimulatedPrinter::Fault::fail(Transfer at, int times) {
    Fault fault;
    fault.kind = FaultKind::kFail;
    fault.at = at;
    fault.times = times;
    return fault;
}

SimulatedPrinter::Fault SimulatedPrinter::Fault::noAnswer(int times) {
    Fault fault;
    fault.kind = FaultKind::kNoAnswer;
    fault.times = times;
    return fault;
}

SimulatedPrinter::Fault SimulatedPrinter::Fault::shortReply(std::size_t bytes, int times) {
    Fault fault;
    fault.kind = FaultKind::kShortReply;
    fault.replyBytes = bytes;
    fault.times = times;
    return fault;
}

// Replaces the whole reply, header and closing CR too, and goes out even for a command the printer
// would not answer.
SimulatedPrinter::Fault SimulatedPrinter::Fault::raw(std::vector<unsigned char> bytes, int times) {
    Fault fault;
    fault.kind = FaultKind::kRawReply;
    fault.rawReply = std::move(bytes);
    fault.times = times;
    return fault;
}

SimulatedPrinter::Fault SimulatedPrinter::Fault::slowReply(int delayMs, int times) {
    Fault fault;
    fault.kind = FaultKind::kSlowReply;
    fault.delayMs = delayMs;
    fault.times = times;
    return fault;
}

// Fixed at one use, so that the same command works after the printer is plugged in again.
SimulatedPrinter::Fault SimulatedPrinter::Fault::unplug(Transfer at) {
    Fault fault;
    fault.kind = FaultKind::kUnplug;
    fault.at = at;
    fault.times = 1;
    return fault;
}

SimulatedPrinter::SimulatedPrinter()
    : serialNumber_("SIM0000001"),
      firmwareVersion_("2.10"),
      status_("00000"),
      modeSetting_("QVRMD0"),
      modelCodeReply_("00000") {}

void SimulatedPrinter::setSerialNumber(std::string text) {
    const std::lock_guard lock(mutex_);
    serialNumber_ = std::move(text);
}

void SimulatedPrinter::setFirmwareVersion(std::string text) {
    const std::lock_guard lock(mutex_);
    firmwareVersion_ = std::move(text);
}

void SimulatedPrinter::setStatus(std::string text) {
    const std::lock_guard lock(mutex_);
    status_ = std::move(text);
}

// Sets the value in force at once and drops a pending one, which the next powerCycle() would
// otherwise put in its place.
void SimulatedPrinter::setUsbSerialEnabled(bool on) {
    const std::lock_guard lock(mutex_);
    usbISerial_ = on;
    pendingUsbISerial_.reset();
}

// With nullopt the printer stays silent on the matching command instead of sending an empty text.
void SimulatedPrinter::setModeSetting(std::optional<std::string> reply) {
    const std::lock_guard lock(mutex_);
    modeSetting_ = std::move(reply);
}

void SimulatedPrinter::setModelCodeReply(std::optional<std::string> reply) {
    const std::lock_guard lock(mutex_);
    modelCodeReply_ = std::move(reply);
}

void SimulatedPrinter::setReplyLatencyMs(int latencyMs) {
    const std::lock_guard lock(mutex_);
    replyLatencyMs_ = latencyMs;
}

void SimulatedPrinter::setRepeatRepliesAfterMs(int afterMs) {
    const std::lock_guard lock(mutex_);
    repeatAfterMs_ = afterMs;
}

std::string SimulatedPrinter::status() const {
    const std::lock_guard lock(mutex_);
    return status_;
}

bool SimulatedPrinter::usbSerialEnabled() const {
    const std::lock_guard lock(mutex_);
    return usbISerial_;
}

std::optional<bool> SimulatedPrinter::pendingUsbSerialEnabled() const {
    const std::lock_guard lock(mutex_);
    return pendingUsbISerial_;
}

// A setting written by the host takes effect here. A partial frame, an awaited data block and all
// replies are lost, while the log and the fault rules stay. attachments_ grows only if the printer
// was unplugged before.
void SimulatedPrinter::powerCycle() {
    const std::lock_guard lock(mutex_);
    if (pendingUsbISerial_) usbISerial_ = *pendingUsbISerial_;
    pendingUsbISerial_.reset();
    input_.clear();
    blockBytes_ = 0;
    blockFault_.reset();
    output_.clear();
    outputTaken_ = 0;
    tail_ = Tail::kNone;
    inFlight_.clear();
    lateCopies_.clear();
    if (std::exchange(unplugged_, false)) ++attachments_;
}

void SimulatedPrinter::unplug() {
    const std::lock_guard lock(mutex_);
    unplugged_ = true;
}

void SimulatedPrinter::replug() {
    const std::lock_guard lock(mutex_);
    if (std::exchange(unplugged_, false)) ++attachments_;
}

bool SimulatedPrinter::unplugged() const {
    const std::lock_guard lock(mutex_);
    return unplugged_;
}

int SimulatedPrinter::attachments() const {
    const std::lock_guard lock(mutex_);
    return attachments_;
}

// Rules are tried in the order they were added, and the first that fits and has uses left wins. An
// empty `argument` fits every argument.
void SimulatedPrinter::injectFault(std::string command, std::string argument, Fault fault) {
    const std::lock_guard lock(mutex_);
    faults_.push_back(FaultRule{std::move(command), std::move(argument), std::move(fault)});
}

void SimulatedPrinter::clearFaults() {
    const std::lock_guard lock(mutex_);
    faults_.clear();
}

// Frames and blocks may arrive cut anywhere: what is incomplete waits in input_ for the next call.
// The result is the first outcome other than kOk, and bytes after a failed frame are still parsed.
SimulatedPrinter::Outcome SimulatedPrinter::receive(const unsigned char* bytes, std::size_t count) {
    std::vector<CommandRecord> taken;
    std::function<void(const CommandRecord&)> observer;
    Outcome outcome = Outcome::kOk;
    {
        const std::lock_guard lock(mutex_);
        if (unplugged_) return Outcome::kUnplugged;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char c = bytes[i];
            if (blockBytes_ > 0) {
                input_.push_back(c);
                if (input_.size() < blockBytes_) continue;
                const Outcome result = takeBlockLocked(taken);
                if (outcome == Outcome::kOk) outcome = result;
            } else {
                // Resynchronise on ESC 'P' rather than cut frames at fixed offsets.
                if ((input_.empty() && c != kEsc) || (input_.size() == 1 && c != kFrameMark)) {
                    // After ESC ESC 'P' the first ESC is counted as discarded and the second
                    // starts the frame; ESC 'x' discards both bytes.
                    discardedInput_ += input_.size();
                    input_.clear();
                    if (c != kEsc) {
                        ++discardedInput_;
                        continue;
                    }
                }
                input_.push_back(c);
                if (input_.size() < kFrameBytes) continue;
                const Outcome result = takeFrameLocked(taken);
                if (outcome == Outcome::kOk) outcome = result;
            }
            if (unplugged_) break;
        }
        observer = observer_;
    }
    // Called with the lock released, so that an observer may itself call the printer's methods.
    if (observer) {
        for (const CommandRecord& record : taken) observer(record);
    }
    return outcome;
}

SimulatedPrinter::Outcome SimulatedPrinter::takeFrameLocked(std::vector<CommandRecord>& taken) {
    const std::vector<unsigned char> frame = std::move(input_);
    input_.clear();

    CommandRecord record;
    record.command = word(frame, kCommandOffset, kCommandBytes);
    record.argument = word(frame, kArgumentOffset, kArgumentBytes);
    const std::size_t announced = announcedLength(frame);
    // Data comes in whole blocks, so the length is rounded up: 0 stays 0, 1 up to kDataBlockBytes
    // gives one block, one byte more gives two.
    const std::size_t blockBytes =
        (announced + kDataBlockBytes - 1) / kDataBlockBytes * kDataBlockBytes;

    std::optional<Fault> fault = takeFaultLocked(record, blockBytes > 0);
    // After a failed frame write the command counts as never arrived: it is neither logged nor
    // answered, and the earlier reply is left alone.
    if (fault && fault->at == Transfer::kFrameWrite &&
        (fault->kind == FaultKind::kFail || fault->kind == FaultKind::kUnplug)) {
        if (fault->kind == FaultKind::kUnplug) {
            unplugged_ = true;
            return Outcome::kUnplugged;
        }
        return Outcome::kFailed;
    }

    // The printer turns to the new command and forgets the old reply, but
    // not one still on its way.
    deliverLocked();
    output_.clear();
    outputTaken_ = 0;
    tail_ = Tail::kNone;

    // The command is complete only with its data. Until then the record and its fault wait in the
    // block members, and a nonzero blockBytes_ makes receive() collect the block, in which an ESC
    // is plain data.
    if (blockBytes > 0) {
        blockBytes_ = blockBytes;
        blockRecord_ = std::move(record);
        blockFault_ = std::move(fault);
        return Outcome::kOk;
    }
    log_.push_back(record);
    taken.push_back(record);
    answerLocked(record, fault);
    return Outcome::kOk;
}

// Ends the wait for data whatever the outcome, so that the next byte is looked at as the start of
// a frame. When the data write fails, the command is still logged, with dataMissing set, but
// neither applied nor answered.
SimulatedPrinter::Outcome SimulatedPrinter::takeBlockLocked(std::vector<CommandRecord>& taken) {
    CommandRecord record = std::move(blockRecord_);
    std::optional<Fault> fault = std::move(blockFault_);
    blockRecord_ = CommandRecord{};
    blockFault_.reset();
    blockBytes_ = 0;

    Outcome outcome = Outcome::kOk;
    if (fault && fault->at == Transfer::kDataWrite &&
        (fault->kind == FaultKind::kFail || fault->kind == FaultKind::kUnplug)) {
        record.dataMissing = true;
        if (fault->kind == FaultKind::kUnplug) {
            unplugged_ = true;
            outcome = Outcome::kUnplugged;
        } else {
            outcome = Outcome::kFailed;
        }
    } else {
        record.data = std::move(input_);
        applyLocked(record);
    }
    input_.clear();
    log_.push_back(record);
    taken.push_back(record);
    if (outcome == Outcome::kOk) answerLocked(record, fault);
    return outcome;
}

std::optional<SimulatedPrinter::Fault> SimulatedPrinter::takeFaultLocked(
    const CommandRecord& record, bool hasBlock) {
    for (FaultRule& rule : faults_) {
        if (rule.fault.times == 0 || rule.command != record.command) continue;
        if (!rule.argument.empty() && rule.argument != record.argument) continue;
        // A data write fault passes over a command without data and keeps its use for one that has
        // some.
        if (rule.fault.at == Transfer::kDataWrite && !hasBlock &&
            (rule.fault.kind == FaultKind::kFail || rule.fault.kind == FaultKind::kUnplug)) {
            continue;
        }
        if (rule.fault.times > 0) --rule.fault.times;
        return rule.fault;
    }
    return std::nullopt;
}

// Only the pending value changes, so reading the setting back gives the old one until
// powerCycle(). '0' '1' at the start turns it on; anything else, fewer than two bytes included,
// turns it off.
void SimulatedPrinter::applyLocked(const CommandRecord& record) {
    if (record.command == "MNT_WT" && record.argument == "USB_ISERI_SET") {
        pendingUsbISerial_ =
            record.data.size() >= 2 && record.data[0] == '0' && record.data[1] == '1';
    }
}

// nullopt means no reply at all: for an unknown command, and for the two replies that can
// themselves be set to nullopt.
std::optional<std::string> SimulatedPrinter::replyTextLocked(const CommandRecord& record) const {
    const std::string& c = record.command;
    const std::string& a = record.argument;
    if (c == "STATUS" && a.empty()) return status_;
    if (c == "INFO" && a == "FVER") return firmwareVersion_;
    if (c == "INFO" && a == "SERIAL_NUMBER") return serialNumber_;
    if (c == "INFO" && a == "QVR_PRINTER") return modelCodeReply_;
    if (c == "MNT_RD" && a == "USB_ISERI_SET") return std::string(usbISerial_ ? "01" : "00");
    if (c == "MNT_RD" && a == "QVR_MODE_SETTING") return modeSetting_;
    return std::nullopt;
}

void SimulatedPrinter::answerLocked(const CommandRecord& record,
                                    const std::optional<Fault>& fault) {
    std::vector<unsigned char> reply;
    if (const std::optional<std::string> text = replyTextLocked(record)) {
        char header[kReplyHeaderBytes + 1];
        // The length counts the text and the CR: "00000" gives ESC R 000006, and 14 bytes with
        // text and CR. The remainder keeps the field at six digits whatever the size of the text.
        std::snprintf(header, sizeof header, "\x1BR%06zu", (text->size() + 1) % 1000000);
        reply.assign(header, header + kReplyHeaderBytes);
        reply.insert(reply.end(), text->begin(), text->end());
        reply.push_back(kCr);
    }

    if (fault) {
        switch (fault->kind) {
            case FaultKind::kNoAnswer:
                reply.clear();
                tail_ = Tail::kNoAnswer;
                break;
            case FaultKind::kShortReply:
                reply.resize(std::min(reply.size(), fault->replyBytes));
                break;
            case FaultKind::kRawReply:
                reply = fault->rawReply;
                break;
            case FaultKind::kSlowReply:
                break;
            case FaultKind::kFail:
            case FaultKind::kUnplug:
                if (isReadTransfer(fault->at)) {
                    // The header still goes out when the body read is the one hit.
                    const std::size_t before =
                        fault->at == Transfer::kBodyRead ? kReplyHeaderBytes : 0;
                    // Bytes before the failing read stay, and tail_ makes send() report the
                    // failure once they are taken.
                    reply.resize(std::min(reply.size(), before));
                    tail_ = fault->kind == FaultKind::kFail ? Tail::kFail : Tail::kUnplug;
                }
                break;
        }
    }
    const int delayMs =
        replyLatencyMs_ + (fault && fault->kind == FaultKind::kSlowReply ? fault->delayMs : 0);
    // With 20 ms latency and a repeat after 50 ms the reply is due at 20 ms and its copy at 70 ms.
    // The copy carries no tail, so a fault strikes only once.
    if (repeatAfterMs_ > 0 && !reply.empty()) {
        InFlight copy{reply, Tail::kNone,
                      nowLocked() + std::chrono::milliseconds(delayMs + repeatAfterMs_)};
        // Kept sorted by due time, since the copy of a slow reply may be due after that of a later
        // command; equal times keep their order.
        const auto at = std::find_if(lateCopies_.begin(), lateCopies_.end(),
                                     [&](const InFlight& c) { return c.due > copy.due; });
        lateCopies_.insert(at, std::move(copy));
    }
    // An undelayed reply also queues up while others are in flight, or it would overtake them. An
    // empty one is queued too, so that its tail comes in turn.
    if (delayMs > 0 || !inFlight_.empty()) {
        // The tail belongs to this reply: it stands once these bytes are taken.
        Tail tail = tail_;
        tail_ = Tail::kNone;
        inFlight_.push_back(
            InFlight{std::move(reply), tail, nowLocked() + std::chrono::milliseconds(delayMs)});
        return;
    }
    output_ = std::move(reply);
    outputTaken_ = 0;
}

// Moves the next due reply into output_ once the last one is fully taken and its tail spent. Of a
// reply and a copy both due the earlier goes first, the reply on a tie. Only the front of
// inFlight_ counts, so a reply waits behind a slower one before it. The loop passes over entries
// with neither bytes nor tail.
void SimulatedPrinter::deliverLocked() {
    const auto now = nowLocked();
    while (outputTaken_ >= output_.size() && tail_ == Tail::kNone) {
        const bool reply = !inFlight_.empty() && inFlight_.front().due <= now;
        const bool copy = !lateCopies_.empty() && lateCopies_.front().due <= now;
        if (!reply && !copy) return;
        std::deque<InFlight>& from =
            reply && (!copy || inFlight_.front().due <= lateCopies_.front().due) ? inFlight_
                                                                                 : lateCopies_;
        output_ = std::move(from.front().bytes);
        outputTaken_ = 0;
        tail_ = from.front().tail;
        from.pop_front();
    }
}

// passTime() moves this clock ahead of the real one: a reply due in 100 ms is due at once after
// passTime() with 100 ms, without any sleep.
SimulatedPrinter::Clock::time_point SimulatedPrinter::nowLocked() const {
    return Clock::now() + passed_;
}

void SimulatedPrinter::passTime(std::chrono::milliseconds duration) {
    const std::lock_guard lock(mutex_);
    passed_ += duration;
}

// Looks at the two fronts, from which deliverLocked() takes next. Rounded up, so that 0.4 ms left
// gives 1 and a caller sleeping that long does not wake too early. An overdue reply gives 0, also
// while an untaken one holds it back.
std::optional<std::chrono::milliseconds> SimulatedPrinter::replyDueIn() const {
    const std::lock_guard lock(mutex_);
    if (inFlight_.empty() && lateCopies_.empty()) return std::nullopt;
    Clock::time_point due = Clock::time_point::max();
    if (!inFlight_.empty()) due = inFlight_.front().due;
    if (!lateCopies_.empty()) due = std::min(due, lateCopies_.front().due);
    const auto left = due - nowLocked();
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(left));
}

// Goes through every entry, since inFlight_ is in command order and a slow reply at its front may
// be due last.
std::optional<std::chrono::milliseconds> SimulatedPrinter::lastReplyDueIn() const {
    const std::lock_guard lock(mutex_);
    if (inFlight_.empty() && lateCopies_.empty()) return std::nullopt;
    Clock::time_point due = Clock::time_point::min();
    for (const InFlight& reply : inFlight_) due = std::max(due, reply.due);
    for (const InFlight& copy : lateCopies_) due = std::max(due, copy.due);
    const auto left = due - nowLocked();
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(left));
}

SimulatedPrinter::Sent SimulatedPrinter::send(unsigned char* out, std::size_t max) {
    const std::lock_guard lock(mutex_);
    if (unplugged_) return Sent{0, Outcome::kUnplugged};
    deliverLocked();
    const std::size_t queued = output_.size() - outputTaken_;
    // Bytes go out before the tail is acted on: a 14-byte reply read with `max` 8 comes as 8, then
    // 6 bytes, and only then the tail counts. A read with `max` 0 leaves the tail unspent.
    if (queued > 0 || max == 0) {
        const std::size_t n = std::min(queued, max);
        std::copy_n(output_.begin() + static_cast<std::ptrdiff_t>(outputTaken_), n, out);
        outputTaken_ += n;
        return Sent{n, Outcome::kOk};
    }
    switch (tail_) {
        case Tail::kNone:
            return Sent{0, Outcome::kOk};
        case Tail::kFail:
            tail_ = Tail::kNone;
            return Sent{0, Outcome::kFailed};
        // Stays set, so further reads go unanswered and late replies are held back until an
        // accepted command, discardOutput() or powerCycle() clears it.
        case Tail::kNoAnswer:
            return Sent{0, Outcome::kNoAnswer};
        case Tail::kUnplug:
            tail_ = Tail::kNone;
            unplugged_ = true;
            return Sent{0, Outcome::kUnplugged};
    }
    return Sent{0, Outcome::kOk};
}

// Each round may bring in another reply that is due, so this repeats until none is left; replies
// not yet due survive. A dropped tail has no effect, not even Tail::kUnplug.
void SimulatedPrinter::discardOutput() {
    const std::lock_guard lock(mutex_);
    for (;;) {
        output_.clear();
        outputTaken_ = 0;
        tail_ = Tail::kNone;
        deliverLocked();
        if (output_.empty() && tail_ == Tail::kNone) return;
    }
}

// Counts output_ alone; replies in flight are left out, even those already due.
std::size_t SimulatedPrinter::queuedOutputBytes() const {
    const std::lock_guard lock(mutex_);
    return output_.size() - outputTaken_;
}

std::size_t SimulatedPrinter::discardedInputBytes() const {
    const std::lock_guard lock(mutex_);
    return discardedInput_;
}

std::vector<CommandRecord> SimulatedPrinter::log() const {
    const std::lock_guard lock(mutex_);
    return log_;
}

void SimulatedPrinter::clearLog() {
    const std::lock_guard lock(mutex_);
    log_.clear();
}

// receive() works with the observer it copied under the lock, so a call under way may still reach
// the old one after this returns.
void SimulatedPrinter::setCommandObserver(std::function<void(const CommandRecord&)> observer) {
    const std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace iserial
