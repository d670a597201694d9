/*
 * Builds a random set of simulated printers on a MemoryPlatform, disturbs them between and during
 * steps, and checks what a step did to the rows and the printers. All choices come from a
 * generator seeded in the constructor, and a trail of notes records them for a failure message. A
 * step is framed by snapshot, which remembers the rows and how long the logs are, and check, which
 * judges what was added since. pathPrinter_ says which printer is at which node and has to change
 * together with the platform's attachments, since the checks take it as the truth. The write hook
 * can swap a printer in the middle of a step; mutex_ guards the trail and the replacements that it
 * shares with the other methods.
 */
#include "random_world.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace iserial::testing {
namespace {

using Transfer = SimulatedPrinter::Transfer;
using Fault = SimulatedPrinter::Fault;
using TransferRecord = MemoryPlatform::TransferRecord;

// Nodes run from lp0 to lp9. build makes at most 7 + 2 = 9 printers, each at one node at most, so
// one node stays free to move to.
constexpr int kPathCount = 10;
// Outside lp0 to lp9, so no printer of the tested model can be placed here and any transfer on
// this path is an error.
constexpr char kForeignPath[] = "/dev/usb/lp20";

// The first scenarios run these seeds; later ones derive theirs from their
// number. Every seed is printed with a failure so that it can be replayed.
constexpr std::uint64_t kSeeds[] = {
    1,        2,          3,        7,          42,         1009,      65537,
    20240611, 0x5EED5EED, 0xC0FFEE, 0xBADC0DE,  0xDEADBEEF, 123456789, 987654321,
    31337,    271828,     314159,   4294967291, 1234567,    7654321,
};

std::string pathOf(int index) { return "/dev/usb/lp" + std::to_string(index); }

// The backslash is escaped too, so a literal "\x0D" in the bytes cannot be mistaken for an escaped
// CR.
std::string printable(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes) {
        // Without the cast, a byte such as 0x80 could be negative where char is signed, and would
        // then print as FFFFFF80 instead of 80.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// The serial number the host reads from a printer configured with `serial`:
// the 32 bytes after the reply header, cut at the first CR or NUL.
std::string serialAsRead(const std::string& serial) {
    // "SN2" becomes "SN2\r" and reads as "SN2". Of 40 bytes without CR or NUL the first 32 remain,
    // and substr with npos keeps them all. A serial number that begins with NUL reads as empty.
    std::string body = serial + '\r';
    body.resize(std::min<std::size_t>(body.size(), 32));
    // The length 2 is needed: built from the literal alone, the string would end at the NUL and
    // hold just the CR.
    return body.substr(0, body.find_first_of(std::string("\r\0", 2)));
}

// Command word and argument of the bytes of a write if they are a frame;
// nullopt for anything else (a data block).
std::optional<std::string> frameCommand(const unsigned char* bytes, std::size_t count) {
    // The size is tested first, so the bytes of a shorter write are not touched. A setting block
    // is 32 bytes long as well, but begins with '0' and not with ESC.
    if (count != 32 || bytes[0] != 0x1B || bytes[1] != 'P') return std::nullopt;
    auto word = [&](std::size_t from, std::size_t width) {
        std::string w(bytes + from, bytes + from + width);
        // For a field of spaces find_last_not_of gives npos, npos + 1 wraps to 0, and the whole
        // field is erased.
        w.erase(w.find_last_not_of(' ') + 1);
        return w;
    };
    // The word is 6 bytes from offset 2, the argument 16 bytes from offset 8, both padded with
    // spaces. "INFO  " and "SERIAL_NUMBER   " give "INFO SERIAL_NUMBER"; a blank argument gives
    // the word alone, without a space after it.
    const std::string argument = word(8, 16);
    return argument.empty() ? word(2, 6) : word(2, 6) + " " + argument;
}

// Reads are left out, so a reply whose bytes happen to look like a frame is not counted as a
// command.
std::optional<std::string> frameCommand(const TransferRecord& t) {
    if (t.direction != MemoryPlatform::Direction::kWrite) return std::nullopt;
    return frameCommand(t.bytes.data(), t.bytes.size());
}

}  // namespace

// A seed in ISERIAL_FAULT_SEED wins over any count and is run alone. Otherwise
// ISERIAL_FAULT_SCENARIOS replaces the default count if it is a positive number; zero, a negative
// number or plain text leaves the default.
std::vector<std::uint64_t> faultSeeds(int defaultCount) {
    if (const char* text = std::getenv("ISERIAL_FAULT_SEED"); text != nullptr && *text != '\0') {
        // Base 0 accepts a decimal seed as well as one written with 0x.
        return {std::strtoull(text, nullptr, 0)};
    }
    int count = defaultCount;
    if (const char* text = std::getenv("ISERIAL_FAULT_SCENARIOS"); text != nullptr && *text) {
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0) count = static_cast<int>(value);
    }
    std::vector<std::uint64_t> seeds;
    constexpr int kFixed = static_cast<int>(std::size(kSeeds));
    for (int i = 0; i < count; ++i) {
        // With 20 fixed seeds, a count of 25 runs them all and derives five more, the first from i
        // = 20 as the constant times 21. The product wraps at 64 bits; because the constant is
        // odd, different i still give different seeds.
        seeds.push_back(i < kFixed ? kSeeds[i]
                                   : 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(i + 1));
    }
    return seeds;
}

// The same condition as in faultSeeds, so a variable that is set but empty counts as unset in
// both.
bool replayingOneSeed() {
    const char* text = std::getenv("ISERIAL_FAULT_SEED");
    return text != nullptr && *text != '\0';
}

// The write hook keeps a pointer to this object, so the world must stay at its address as long as
// the platform may write.
RandomWorld::RandomWorld(const ModelProfile& profile, std::uint64_t seed)
    : profile_(profile), rng_(seed) {
    platform_.setTransferTimeoutMs(kTransferTimeoutMs);
    platform_.setWriteHook([this](const std::string& path, const unsigned char* bytes,
                                  std::size_t count) { beforeWrite(path, bytes, count); });
}

// Takes mutex_ itself, so it must not be called with the lock held; beforeWrite holds it and
// appends to trail_ directly.
void RandomWorld::note(const std::string& line) {
    const std::lock_guard lock(mutex_);
    trail_.push_back(line);
}

std::string RandomWorld::trailText() const {
    std::ostringstream out;
    for (const std::string& line : trail_) out << "    " << line << '\n';
    return out.str();
}

// Of ten kinds, six are printable, one is CR, one NUL and two lie above 0x7F. CR and NUL matter
// because they cut a serial number short, as serialAsRead does. The result may be empty.
std::string RandomWorld::randomBytes(int maxLength) {
    std::string bytes(static_cast<std::size_t>(uniform(0, maxLength)), '\0');
    for (char& c : bytes) {
        const int kind = uniform(0, 9);
        c = static_cast<char>(kind < 6   ? uniform(0x20, 0x7E)
                              : kind < 7 ? '\r'
                              : kind < 8 ? '\0'
                                         : uniform(0x80, 0xFF));
    }
    return bytes;
}

// Adds one random string to the listed replies and picks from them all; a reply listed several
// times comes up more often. If the list holds no nullopt the result has a value, which is what
// callers that dereference it at once rely on.
std::optional<std::string> RandomWorld::maybeReply(std::vector<std::optional<std::string>> known) {
    known.push_back(randomBytes());
    return pick(known);
}

// Makes one to seven printers at nodes and up to two spares at none. The spares are what
// scheduleReplacement can first draw on.
void RandomWorld::build() {
    const int count = uniform(1, 7);
    const int spares = uniform(0, 2);
    for (int i = 0; i < count + spares; ++i) {
        auto printer = std::make_shared<SimulatedPrinter>();
        // A few shared serial numbers: printers may claim the same one.
        // An empty one too, which only an empty answer may match.
        const int kind = uniform(0, 9);
        // serials_ and printers_ share their index, and the checks look up a printer's serial
        // number by it, so both must grow together. Three in ten serial numbers are random bytes,
        // one is empty, and the rest are SN0 to SN3, so that with up to nine printers duplicates
        // are common.
        serials_.push_back(kind < 3   ? randomBytes()
                           : kind < 4 ? std::string()
                                      : "SN" + std::to_string(uniform(0, 3)));
        printer->setSerialNumber(serials_.back());
        printer->setFirmwareVersion(*maybeReply(
            {"FW 02.10", "FW 02.10", "FW 02.10", "FW 02.00", "FW 01.99", "0200", "V 2.0"}));
        printer->setStatus(*maybeReply(
            {"00000", "00000", "00000", "00000", "00000", "00001", "02000", "01600", "FU00001"}));
        printer->setUsbSerialEnabled(chance(0.5));
        printer->setModeSetting(
            maybeReply({"QVRMD0", "QVRMD1", "qvrmd1zz", "QVRMD", std::nullopt}));
        printer->setModelCodeReply(
            maybeReply({"0000A", "0000a", "00000", "0000B", "00", std::nullopt}));
        printers_.push_back(printer);
        note(name(i) + " serial \"" + printable(serials_.back()) + "\"");
        // A spare gets -1 and is not placed, but may still be given faults, which then wait for it
        // to come to a node.
        const int path = i < count ? freePath() : -1;
        if (path >= 0) place(i, path);
        for (int f = uniform(0, 2); f > 0; --f) injectFault(i);
    }
    // A printer of another model: nothing may ever be sent to it.
    if (chance(0.5)) {
        platform_.addDevice(0xFFFF, 0x0001, {kForeignPath});
        // This printer is not in printers_, so no change or fault picks it; check notices traffic
        // to it by its path.
        platform_.attach(kForeignPath, std::make_shared<SimulatedPrinter>());
    }
}

// A node whose printer was unplugged still has its entry in pathPrinter_ and so is not free: that
// printer may be plugged in there again.
int RandomWorld::freePath() {
    std::vector<int> free;
    for (int p = 0; p < kPathCount; ++p) {
        if (!pathPrinter_.count(pathOf(p))) free.push_back(p);
    }
    return free.empty() ? -1 : pick(free);
}

// The node must be free and the printer at no other one. Callers that move a printer erase its old
// entry first, or pathServing would find it at two nodes.
void RandomWorld::place(int printer, int path) {
    const std::string node = pathOf(path);
    // A device is added once for each node and stays when its printer moves away, so a node used
    // again must not be added a second time.
    if (!devices_.count(node)) {
        platform_.addDevice(profile_.vendorId, profile_.productId, {node});
        devices_.insert(node);
    }
    platform_.attach(node, printers_[static_cast<std::size_t>(printer)]);
    // A node that an earlier printer left by being unplugged is still unplugged; without this the
    // new printer would be attached but out of reach.
    platform_.replug(node);
    pathPrinter_[node] = printer;
    note(name(printer) + " at " + node);
}

// Returns a copy of the path, since change goes on using it after the entry is erased. An
// unplugged printer still counts as being at its node.
std::optional<std::string> RandomWorld::pathServing(int printer) const {
    for (const auto& [path, p] : pathPrinter_) {
        if (p == printer) return path;
    }
    return std::nullopt;
}

// Puts one random fault on one printer for one command, or for a command with an empty argument,
// and notes it. Earlier faults of the printer are not cleared here; change does that as an event
// of its own.
void RandomWorld::injectFault(int printer) {
    struct Target {
        const char* command;
        const char* argument;
    };
    // The commands of a switch come up more often.
    static const std::vector<Target> kTargets{
        {"STATUS", ""},
        {"STATUS", ""},
        {"INFO", "FVER"},
        {"INFO", "QVR_PRINTER"},
        {"INFO", ""},
        {"INFO", "SERIAL_NUMBER"},
        {"INFO", "SERIAL_NUMBER"},
        {"MNT_RD", ""},
        {"MNT_RD", "USB_ISERI_SET"},
        {"MNT_RD", "QVR_MODE_SETTING"},
        {"MNT_WT", ""},
        {"MNT_WT", "USB_ISERI_SET"},
    };
    const Target& target = pick(kTargets);
    // A printer that names itself wrongly, or states its setting wrongly,
    // cannot be told from another printer: those replies only ever fail,
    // stay silent or come late; every other reply may be garbled.
    const std::string command = target.command;
    const std::string argument = target.argument;
    // An empty argument is treated like the identity question itself, so INFO and MNT_RD without
    // an argument are never garbled. STATUS has an empty argument too but may be, as the rule
    // looks at those two commands only.
    const bool mayGarble =
        !(command == "INFO" && (argument == "SERIAL_NUMBER" || argument.empty())) &&
        !(command == "MNT_RD" && (argument == "USB_ISERI_SET" || argument.empty()));
    const int times = chance(0.2) ? SimulatedPrinter::kEveryTime : uniform(1, 3);
    const std::vector<Transfer> transfers{Transfer::kFrameWrite, Transfer::kDataWrite,
                                          Transfer::kHeaderRead, Transfer::kBodyRead};
    Fault fault;
    std::string what;
    // The faults that garble a reply are numbered 4 and 5, so a draw from 0 to 3 leaves them out.
    // A new fault that alters a reply's bytes must keep a number above 3.
    switch (uniform(0, mayGarble ? 5 : 3)) {
        case 0:
            fault = Fault::fail(pick(transfers), times);
            what = "fail at transfer " + std::to_string(static_cast<int>(fault.at));
            break;
        case 1:
            fault = Fault::noAnswer(times);
            what = "no answer";
            break;
        // Half the delays lie between 2 ms and a quarter of the timeout, the others between 2.5
        // and 3 timeouts. None falls near the limit itself, where the outcome would be hard to
        // tell.
        case 3: {
            // In time, or after the host stopped waiting.
            const int delay = chance(0.5)
                                  ? uniform(2, kTransferTimeoutMs / 4)
                                  : uniform(5 * kTransferTimeoutMs / 2, 3 * kTransferTimeoutMs);
            fault = Fault::slowReply(delay, times);
            what = "reply after " + std::to_string(delay) + " ms";
            break;
        }
        case 2:
            fault = Fault::unplug(pick(transfers));
            what = "unplug at transfer " + std::to_string(static_cast<int>(fault.at));
            break;
        case 4:
            fault = Fault::shortReply(static_cast<std::size_t>(uniform(0, 45)), times);
            what = "short reply of " + std::to_string(fault.replyBytes);
            break;
        default: {
            std::string raw = chance(0.5) ? std::string("\x1BR000006") : std::string();
            raw += randomBytes(48);
            fault = Fault::raw(std::vector<unsigned char>(raw.begin(), raw.end()), times);
            what = "raw reply \"" + printable(raw) + "\"";
            break;
        }
    }
    printers_[static_cast<std::size_t>(printer)]->injectFault(target.command, target.argument,
                                                              fault);
    note(name(printer) + " fault on " + target.command + " " + target.argument + ": " + what +
         (times == SimulatedPrinter::kEveryTime ? ", always" : " x" + std::to_string(times)));
}

// Makes one random change to one printer, to be called between steps. Changes that need a node do
// nothing for a printer without one, so a call may leave the world as it was.
void RandomWorld::change() {
    const int printer = uniform(0, static_cast<int>(printers_.size()) - 1);
    SimulatedPrinter& p = *printers_[static_cast<std::size_t>(printer)];
    const std::optional<std::string> path = pathServing(printer);
    // Of 13 values, 0 to 9 are one change each and 10 to 12 fall to the default, so a new fault
    // comes up about three times as often as any other change.
    switch (uniform(0, 12)) {
        case 0:
            // pathPrinter_ keeps the entry, so the printer still owns the node: the next case can
            // plug it in again there, and it is not taken as a spare.
            if (path) {
                platform_.unplug(*path);
                note(name(printer) + " unplugged from " + *path);
            }
            break;
        case 1:
            if (path) {
                platform_.replug(*path);
                note(name(printer) + " plugged in again at " + *path);
            }
            break;
        case 2: {  // plugged in again somewhere else
            // Picked while the printer's old node is still taken, so the new node is always a
            // different one.
            const int to = freePath();
            if (to < 0) break;
            if (path) {
                // The old node is emptied on the platform and in pathPrinter_ before the printer
                // is placed, so that it is never at two nodes. A spare has no old node and is
                // simply placed.
                platform_.unplug(*path);
                platform_.attach(*path, nullptr);
                pathPrinter_.erase(*path);
            }
            place(printer, to);
            break;
        }
        case 3: {  // two printers trade places between passes
            const int other = uniform(0, static_cast<int>(printers_.size()) - 1);
            const std::optional<std::string> otherPath = pathServing(other);
            // A swap needs two different printers that each have a node; otherwise nothing
            // happens.
            if (!path || !otherPath || other == printer) break;
            // Neither node is unplugged on the way, so the host gets no such sign that another
            // printer now answers at a known path. The map is changed along with the attachments.
            platform_.attach(*path, printers_[static_cast<std::size_t>(other)]);
            platform_.attach(*otherPath, printers_[static_cast<std::size_t>(printer)]);
            pathPrinter_[*path] = other;
            pathPrinter_[*otherPath] = printer;
            note(name(printer) + " and " + name(other) + " swap " + *path + " and " + *otherPath);
            break;
        }
        case 4:
            p.powerCycle();
            note(name(printer) + " power-cycled");
            break;
        case 5: {
            const std::string status =
                *maybeReply({"00000", "00000", "00001", "02000", "00900", "FU00001"});
            p.setStatus(status);
            note(name(printer) + " status \"" + printable(status) + "\"");
            break;
        }
        case 6:
            p.clearFaults();
            note(name(printer) + " faults cleared");
            break;
        case 7: {
            // Ready when its setting is read, not any more when its status is
            // asked right before the write.
            const std::string status = pick(std::vector<std::string>{
                "FU00001", "00010", "00001", "02000", *maybeReply({"03000"})});
            // Shared by all copies of the observer, so the status turns once even if the function
            // object is copied.
            auto fired = std::make_shared<bool>(false);
            // A plain pointer, as a shared_ptr held by the printer's own observer would keep the
            // printer alive for good. The observer belongs to the printer and so does not need to
            // own it.
            SimulatedPrinter* raw = &p;
            p.setCommandObserver([raw, status, fired](const CommandRecord& r) {
                if (*fired || r.command != "MNT_RD" || r.argument != "USB_ISERI_SET") return;
                *fired = true;
                raw->setStatus(status);
            });
            note(name(printer) + " status turns \"" + printable(status) +
                 "\" at its next setting question");
            break;
        }
        case 8: {
            // Every reply twice, the copy some milliseconds later, where it
            // can meet the next question; or once again.
            const int afterMs = chance(0.3) ? 0 : uniform(2, kTransferTimeoutMs / 2);
            // A value of 0 turns the copies off again, which three draws in ten do.
            p.setRepeatRepliesAfterMs(afterMs);
            note(name(printer) + (afterMs == 0 ? std::string(" sends each reply once")
                                               : " sends each reply again after " +
                                                     std::to_string(afterMs) + " ms"));
            break;
        }
        case 9:
            if (path) scheduleReplacement(printer, *path);
            break;
        default:
            injectFault(printer);
            break;
    }
}

// Arms a replacement for one node; the swap itself happens in beforeWrite, when the chosen command
// is sent there. Nothing is armed when no spare qualifies.
void RandomWorld::scheduleReplacement(int printer, const std::string& path) {
    // By a printer on no node that answers another serial number, so that
    // answers of the two can be told apart, and that waits to replace no
    // other: one printer is never at two nodes.
    std::set<int> waiting;
    {
        // Held just for the copy: note takes the same mutex further down, so the lock must be gone
        // by then.
        const std::lock_guard lock(mutex_);
        for (const auto& [node, r] : replacements_) waiting.insert(r.by);
    }
    std::vector<int> candidates;
    for (int p = 0; p < static_cast<int>(printers_.size()); ++p) {
        // Serial numbers are compared as the host reads them: two that differ only after a CR, or
        // past byte 32, look the same to it and would not do. The printer to be replaced is out
        // already, since it has a node.
        if (!pathServing(p) && !waiting.count(p) &&
            serialAsRead(serials_[static_cast<std::size_t>(p)]) !=
                serialAsRead(serials_[static_cast<std::size_t>(printer)])) {
            candidates.push_back(p);
        }
    }
    if (candidates.empty()) return;
    Replacement replacement;
    replacement.command = pick(std::vector<std::string>{"INFO SERIAL_NUMBER", "INFO FVER",
                                                        "MNT_RD USB_ISERI_SET", "STATUS"});
    replacement.occurrence = uniform(1, 2);
    replacement.by = pick(candidates);
    note(name(printer) + " at " + path + " is replaced by " + name(replacement.by) + " at the " +
         std::to_string(replacement.occurrence) + ". " + replacement.command + " sent there");
    const std::lock_guard lock(mutex_);
    // A node has one replacement at a time; a newer one overwrites one that has not come due.
    replacements_[path] = replacement;
}

// Called by the platform's write hook with each write. Data blocks are ignored, as they are not
// frames, so a swap falls on a command and not between a setting frame and its block.
void RandomWorld::beforeWrite(const std::string& path, const unsigned char* bytes,
                              std::size_t count) {
    const std::optional<std::string> command = frameCommand(bytes, count);
    if (!command) return;
    std::optional<Replaced> replaced;
    {
        const std::lock_guard lock(mutex_);
        const auto it = replacements_.find(path);
        // The count goes down only when node and command both match, thanks to the order of the
        // tests. With an occurrence of 2 the first match leaves 1 and returns, and the second
        // reaches 0 and goes on to the swap.
        if (it == replacements_.end() || it->second.command != *command ||
            --it->second.occurrence > 0) {
            return;
        }
        const auto at = pathPrinter_.find(path);
        // change may have moved the waiting spare to a node of its own since it was chosen;
        // swapping it in now would put it at two nodes.
        const bool placedSince =
            std::any_of(pathPrinter_.begin(), pathPrinter_.end(),
                        [&](const auto& served) { return served.second == it->second.by; });
        // Gone from the node, or the other printer plugged in elsewhere
        // meanwhile: nothing to replace any more.
        if (at != pathPrinter_.end() && !placedSince) {
            replaced = Replaced{path, at->second, it->second.by};
            // The map follows the swap, so the checks afterwards see the printer that is there at
            // the end. replacedInStep_ keeps the one that was there before.
            at->second = it->second.by;
            replacedInStep_.push_back(*replaced);
            trail_.push_back("  " + name(replaced->printer) + " replaced by " + name(replaced->by) +
                             " at " + path + " before " + *command);
        }
        // Erased whether or not the swap took place, so each replacement fires once at most. `it`
        // is not valid after this, which is why `replaced` holds copies.
        replacements_.erase(it);
    }
    // Done after the lock is released, so that mutex_ is not held during a call into the platform.
    if (replaced) platform_.attach(path, printers_[static_cast<std::size_t>(replaced->by)]);
}

// Drops the trail, the transfers and the printers' logs, but keeps placements, faults and armed
// replacements. A snapshot taken earlier must not be given to check afterwards: its counts would
// point past the end of the emptied lists.
void RandomWorld::forgetPast() {
    {
        const std::lock_guard lock(mutex_);
        trail_.clear();
    }
    platform_.clearTransfers();
    for (const auto& printer : printers_) printer->clearLog();
}

void RandomWorld::settle() {
    // The platform keeps simulated time: each printer's time goes on alone.
    for (const auto& printer : printers_) {
        const std::optional<std::chrono::milliseconds> due = printer->lastReplyDueIn();
        // One millisecond past the time due, so that the last reply is out and not just about to
        // come. A printer with nothing due is left alone.
        if (due) printer->passTime(*due + std::chrono::milliseconds(1));
    }
}

// To be taken right before the step it is compared with: it also empties the list of replacements,
// so an older snapshot can no longer be checked properly.
RandomWorld::Before RandomWorld::snapshot(const std::vector<PrinterRow>& rows) {
    {
        const std::lock_guard lock(mutex_);
        replacedInStep_.clear();
    }
    Before before;
    before.rows = rows;
    // Transfers and logs are remembered by length; check takes what lies beyond as the work of the
    // step. Settings are copied, as the step may change them.
    before.transfers = platform_.transfers().size();
    for (const auto& printer : printers_) {
        before.logs.push_back(printer->log().size());
        before.settings.push_back(printer->usbSerialEnabled());
    }
    return before;
}

// Returns one line for each broken rule, or an empty string when none was. `switched` and `closed`
// name the row that the step acted on; nullopt means that no such action was taken.
std::string RandomWorld::check(const Before& before, const std::vector<PrinterRow>& after,
                               std::optional<RowId> switched, std::optional<RowId> closed) {
    std::ostringstream out;
    std::set<std::string> paths;
    for (const PrinterRow& r : after) {
        // Waiting rows only last while a switch runs.
        if (r.action() == RowAction::kWait) out << "row " << r.id << " left waiting\n";
        if (!paths.insert(r.devicePath).second) {
            out << "two rows for " << printable(r.devicePath) << "\n";
        }
    }
    if (platform_.openHandles() != 0) out << platform_.openHandles() << " nodes left open\n";

    // Only a closed row leaves, and the others keep their order.
    std::vector<RowId> expected;
    for (const PrinterRow& b : before.rows) {
        // Comparing with an empty optional is always unequal, so without a closed row all the
        // earlier ones are expected.
        if (b.id != closed) expected.push_back(b.id);
    }
    std::vector<RowId> kept;
    // New rows are skipped, wherever they stand. From rows 1, 2, 3 with 2 closed, a result of 1,
    // 3, 4 gives 1, 3 on both sides; 3, 1, 4 gives 3, 1 and is reported.
    for (const PrinterRow& a : after) {
        if (std::find(expected.begin(), expected.end(), a.id) != expected.end())
            kept.push_back(a.id);
    }
    if (kept != expected) out << "rows were lost or reordered\n";
    if (!switched) {
        // A switch that was tried leaves its row's status for good.
        for (const PrinterRow& b : before.rows) {
            for (const PrinterRow& a : after) {
                if (a.id == b.id && b.updating && a.status != b.status) {
                    out << "an updating row changed from " << static_cast<int>(b.status) << " to "
                        << static_cast<int>(a.status) << "\n";
                }
            }
        }
    }

    const std::vector<TransferRecord> all = platform_.transfers();
    const std::vector<TransferRecord> step(
        all.begin() + static_cast<std::ptrdiff_t>(before.transfers), all.end());
    for (const TransferRecord& t : step) {
        if (t.path == kForeignPath) out << "a printer of another model was spoken to\n";
    }
    // Which printers took a setting command in this step.
    std::vector<int> tookSetting;
    // A printer is listed once for each setting command it took, so two writes to the same one
    // show as two entries.
    for (std::size_t i = 0; i < printers_.size(); ++i) {
        const std::vector<CommandRecord> log = printers_[i]->log();
        for (std::size_t k = before.logs[i]; k < log.size(); ++k) {
            if (log[k].command == "MNT_WT") tookSetting.push_back(static_cast<int>(i));
        }
    }
    // Counts what the host sent, where tookSetting counts what printers received. A frame whose
    // transfer failed is counted here even if no printer logged it.
    int settingFrames = 0;
    for (const TransferRecord& t : step) {
        const std::optional<std::string> command = frameCommand(t);
        if (command && command->rfind("MNT_WT", 0) == 0) ++settingFrames;
    }
    // Closing a row is to be done without any transfer, reads included.
    if (closed && !switched && !step.empty()) out << "Close spoke to a printer\n";
    checkOnePrinterAnswered(out, before, after, switched, tookSetting);

    // Stays null when nothing was switched or the id is not among the earlier rows; then any
    // setting write at all is an error.
    const PrinterRow* row = nullptr;
    for (const PrinterRow& b : before.rows) {
        if (b.id == switched) row = &b;
    }
    if (row == nullptr) {
        if (settingFrames != 0 || !tookSetting.empty()) {
            out << "a setting was written without a Switch\n";
        }
    } else {
        checkSwitch(out, before, *row, after, step, tookSetting, settingFrames);
    }
    // No row but the switched one can come to ask for a power cycle.
    for (const PrinterRow& a : after) {
        // Without a switch the first test never holds, so all rows are looked at. A row that
        // already showed the prompt before the step may keep it.
        if (a.id == switched || a.status != RowStatus::kPowerCycle) continue;
        bool was = false;
        for (const PrinterRow& b : before.rows) {
            was = was || (b.id == a.id && b.status == RowStatus::kPowerCycle);
        }
        if (!was) out << "row " << a.id << " turned to the prompt without being switched\n";
    }
    return out.str();
}

// What a row shows and what is written rests on answers of the one printer
// at the row's node: a printer replaced at its node between two questions,
// or a copy of a reply taken for another's answer, must show.
void RandomWorld::checkOnePrinterAnswered(std::ostringstream& out, const Before& before,
                                          const std::vector<PrinterRow>& after,
                                          std::optional<RowId> switched,
                                          const std::vector<int>& tookSetting) {
    // A row is new when its id was not in the snapshot; a path seen before does not make it an old
    // one.
    const auto isNew = [&](const PrinterRow& a) {
        return std::none_of(before.rows.begin(), before.rows.end(),
                            [&](const PrinterRow& b) { return b.id == a.id; });
    };
    for (const PrinterRow& a : after) {
        if (!isNew(a)) continue;
        // Looks at the node as it is after the step, so if the printer was replaced meanwhile, the
        // new row has to show the serial number of the one that came in.
        const auto served = pathPrinter_.find(a.devicePath);
        if (served == pathPrinter_.end()) {
            out << "a row was made for " << a.devicePath << ", where no printer is\n";
            continue;
        }
        const auto p = static_cast<std::size_t>(served->second);
        if (serialAsRead(serials_[p]) != a.serialNumber) {
            out << "the new row for " << a.devicePath << " shows serial number \""
                << printable(a.serialNumber) << "\", but " << name(served->second)
                << " there answers \"" << printable(serialAsRead(serials_[p])) << "\"\n";
        }
        // A printer whose firmware is too old is not asked its setting.
        if (a.status != RowStatus::kFirmwareTooOld && a.usbSerialEnabled != before.settings[p]) {
            out << "the new row for " << a.devicePath << " shows the setting " << a.usbSerialEnabled
                << ", but " << name(served->second) << " there has " << before.settings[p] << "\n";
        }
    }

    std::vector<Replaced> replaced;
    {
        const std::lock_guard lock(mutex_);
        // Copied under the lock, so that the longer work below can do without it.
        replaced = replacedInStep_;
    }
    const PrinterRow* switchedBefore = nullptr;
    const PrinterRow* switchedAfter = nullptr;
    for (const PrinterRow& b : before.rows) {
        if (b.id == switched) switchedBefore = &b;
    }
    for (const PrinterRow& a : after) {
        if (a.id == switched) switchedAfter = &a;
    }
    for (const Replaced& r : replaced) {
        // A row's questions, and a switch's, begin with the serial number;
        // a status asked before it decides only whether they are asked.
        const auto askedSerial = [&](int printer) {
            const auto i = static_cast<std::size_t>(printer);
            const std::vector<CommandRecord> log = printers_[i]->log();
            return std::any_of(log.begin() + static_cast<std::ptrdiff_t>(before.logs[i]), log.end(),
                               [](const CommandRecord& c) {
                                   return c.command == "INFO" && c.argument == "SERIAL_NUMBER";
                               });
        };
        const auto by = static_cast<std::size_t>(r.by);
        // Answers can be mixed only if the first printer was asked its serial number and the
        // second took some command, both in this step. If the swap came at the first serial number
        // question, the first printer had answered a status at most, and the case is passed over.
        if (!askedSerial(r.printer) || printers_[by]->log().size() == before.logs[by]) continue;
        const std::string both = name(r.printer) + " and " + name(r.by);
        for (const PrinterRow& a : after) {
            if (a.devicePath == r.path && isNew(a)) {
                out << "a row for " << r.path << " was made from answers of " << both << "\n";
            }
        }
        // The rules below are about the switched row, so they apply only to a swap at its node.
        if (switchedBefore == nullptr || switchedBefore->devicePath != r.path) continue;
        if (!tookSetting.empty()) {
            out << "a setting was written at " << r.path << " after answers of " << both << "\n";
        }
        // After answers of two printers the row has to keep the setting it showed before, since
        // neither answer can be tied to it.
        if (switchedAfter != nullptr &&
            switchedAfter->usbSerialEnabled != switchedBefore->usbSerialEnabled) {
            out << "the row for " << r.path << " took its setting from answers of " << both << "\n";
        }
    }
}

void RandomWorld::checkSwitch(std::ostringstream& out, const Before& before, const PrinterRow& row,
                              const std::vector<PrinterRow>& after,
                              const std::vector<TransferRecord>& step,
                              const std::vector<int>& tookSetting, int settingFrames) {
    const auto served = pathPrinter_.find(row.devicePath);
    // With no printer at the node this is -1, which makes sameSerial and sameSetting false and
    // matches no entry of tookSetting.
    const int printer = served != pathPrinter_.end() ? served->second : -1;
    const bool sameSerial =
        printer >= 0 &&
        serialAsRead(serials_[static_cast<std::size_t>(printer)]) == row.serialNumber;
    // The printer the switch began with, when another took its place since.
    int first = printer;
    {
        const std::lock_guard lock(mutex_);
        // Walks from the newest swap to the oldest, so the last assignment wins. If A was replaced
        // by B and B by C, `first` becomes B and then A, the printer that the switch met at its
        // start.
        for (auto r = replacedInStep_.rbegin(); r != replacedInStep_.rend(); ++r) {
            if (r->path == row.devicePath) first = r->printer;
        }
    }
    const bool firstHadSerial =
        first >= 0 && serialAsRead(serials_[static_cast<std::size_t>(first)]) == row.serialNumber;
    // Compared with the setting from the snapshot, taken before the switch could write anything.
    const bool sameSetting =
        printer >= 0 && before.settings[static_cast<std::size_t>(printer)] == row.usbSerialEnabled;

    // Only the row's node is spoken to; past the identity questions only when
    // the printer there carries the row's serial number.
    std::vector<const TransferRecord*> atRow;
    for (const TransferRecord& t : step) {
        if (t.path != row.devicePath) {
            out << "Switch of row " << row.id << " spoke to " << t.path << "\n";
            continue;
        }
        // These point into `step`, which belongs to the caller and is not changed here.
        atRow.push_back(&t);
        const std::optional<std::string> command = frameCommand(t);
        // The two identity questions may go to any printer, as they are how a wrong one is found
        // out. Anything else needs a match of the printer there at the end or at the start,
        // because a swap may come after the questions were answered.
        if (command && *command != "INFO SERIAL_NUMBER" && *command != "MNT_RD USB_ISERI_SET" &&
            !sameSerial && !firstHadSerial) {
            out << "sent " << *command << " to " << row.devicePath
                << ", a printer whose serial number is not the row's\n";
        }
    }
    if (settingFrames > 1) out << settingFrames << " setting frames in one Switch\n";
    // At most one complaint is made for each write: first the wrong printer, then a mismatch with
    // the row, then a status other than ready.
    for (const int p : tookSetting) {
        if (p != printer) {
            out << name(p) << " took a setting meant for " << row.devicePath << "\n";
        } else if (!sameSerial || !sameSetting) {
            out << name(p) << " was written, but its serial number or setting did not match "
                << "the row right before the write\n";
        } else if (statusFromReply(printers_[static_cast<std::size_t>(p)]->status()) !=
                   RowStatus::kReady) {
            out << name(p) << " was written, but its status was \""
                << printable(printers_[static_cast<std::size_t>(p)]->status())
                << "\" right before the write\n";
        }
    }

    // The frame, then the block, both taken: only then the prompt.
    bool frameWritten = false;
    bool blockWritten = false;
    for (std::size_t i = 0; i < atRow.size(); ++i) {
        const std::optional<std::string> command = frameCommand(*atRow[i]);
        if (!command || command->rfind("MNT_WT", 0) != 0) continue;
        frameWritten = atRow[i]->ok;
        // The block is taken to be the next transfer at the node. If the frame was the last one
        // there, blockWritten stays false and no prompt is expected.
        if (i + 1 < atRow.size()) {
            const TransferRecord& block = *atRow[i + 1];
            blockWritten = frameWritten && block.ok && block.bytes.size() == 32;
            // A row that shows the setting on needs a block beginning "00" and CR, one that shows
            // it off "01" and CR. Of the remaining bytes only their number counts, which must make
            // 32 in all.
            const char want = row.usbSerialEnabled ? '0' : '1';
            if (block.bytes.size() < 3 || block.bytes[0] != '0' || block.bytes[1] != want ||
                block.bytes[2] != 0x0D) {
                out << "the setting block does not hold the opposite of the row's setting\n";
            }
        }
    }
    const auto it = std::find_if(after.begin(), after.end(),
                                 [&](const PrinterRow& a) { return a.id == row.id; });
    // A row that is gone after the step counts as showing no prompt.
    const bool prompts = it != after.end() && it->status == RowStatus::kPowerCycle;
    // Checked both ways: a prompt without a complete write is an error, and so is a complete write
    // without the prompt.
    if (prompts != (frameWritten && blockWritten)) {
        out << "row " << row.id << (prompts ? " shows" : " does not show")
            << " the power-cycle prompt; frame " << (frameWritten ? "written" : "not written")
            << ", block " << (blockWritten ? "written" : "not written") << "\n";
    }
}

}  // namespace iserial::testing
