// Random worlds of printers that fail, fall silent, answer garbage, vanish and
// come back elsewhere, with an operator pressing Refresh, Switch and Close in
// between. After every step the checks below must hold, whatever happened.
//
// ISERIAL_FAULT_SCENARIOS sets how many scenarios run (default below);
// ISERIAL_FAULT_SEED=<seed> replays one scenario and prints its steps.

#include <QCoreApplication>
#include <QTest>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "list_button.h"
#include "list_item_ctrl.h"
#include "status_table.h"

namespace {

using Transfer = SimulatedPrinter::Transfer;
using Fault = SimulatedPrinter::Fault;
using TransferRecord = MemoryPlatform::TransferRecord;

// The first scenarios run these seeds; later ones derive theirs from their
// number. Every seed is printed with a failure so that it can be replayed.
constexpr std::uint64_t kSeeds[] = {
    1,        2,          3,        7,          42,         1009,      65537,
    20240611, 0x5EED5EED, 0xC0FFEE, 0xBADC0DE,  0xDEADBEEF, 123456789, 987654321,
    31337,    271828,     314159,   4294967291, 1234567,    7654321,
};
// The table of fixed seeds holds 20 entries, so a default run replays those 20 and adds 80
// scenarios with derived seeds.
constexpr int kDefaultScenarios = 100;
// Must stay above the largest printer count Build draws, which is 7. With 10 nodes at least 3 are
// unassigned at any moment, so a printer that moves finds a new place.
constexpr int kPathCount = 10;
// Lies outside the range lp0 to lp9 that PathOf yields for the printers under test, so a transfer
// on this node can be told by its path alone.
constexpr char kForeignPath[] = "/dev/usb/lp20";

// strtol gives 0 for text that does not start with a number, so "abc", "0" and "-5" all fall back
// to the default, just like an unset or empty variable. "50" runs 50 scenarios.
int ScenarioCount() {
    const char* text = std::getenv("ISERIAL_FAULT_SCENARIOS");
    if (text == nullptr || *text == '\0') return kDefaultScenarios;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<int>(value) : kDefaultScenarios;
}

// Base 0 lets the seed be given in decimal, as failures print it, or in hex with a 0x prefix. Text
// without a leading number is read as seed 0 and still replays one scenario; an unset or empty
// variable means no replay.
std::optional<std::uint64_t> ReplaySeed() {
    const char* text = std::getenv("ISERIAL_FAULT_SEED");
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::strtoull(text, nullptr, 0);
}

// The seed depends on nothing but the scenario's number, so raising the scenario count keeps the
// earlier scenarios as they were and appends new ones. Scenario 20, the first past the table, gets
// the constant times 21. The product wraps modulo 2^64, which is well defined for unsigned
// arithmetic.
std::uint64_t SeedOf(int scenario) {
    constexpr int kFixed = static_cast<int>(std::size(kSeeds));
    if (scenario < kFixed) return kSeeds[scenario];
    return 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(scenario + 1);
}

std::string PathOf(int index) { return "/dev/usb/lp" + std::to_string(index); }

// Makes random bytes readable in one line of a failure text: "A" followed by CR becomes A\x0D. The
// backslash is escaped too, so an escape in the output cannot be mistaken for characters that were
// in the data.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0x80 would be passed to the format as a negative
        // int and print as FFFFFF80. The cast keeps it at two hex digits, which fit the buffer.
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

std::string Printable(const QString& text) { return Printable(text.toLatin1().toStdString()); }

// The serial number the host reads from a printer configured with `serial`:
// the 32 bytes after the reply header, cut at the first CR or NUL.
QString SerialAsRead(const std::string& serial) {
    // Mirrors how the reply is cut. A serial number of 32 bytes or more pushes the appended CR out
    // of the body; if no CR or NUL is left, the search answers npos and substr keeps all 32 bytes.
    // An empty serial number leaves the CR in front and so reads as empty.
    std::string body = serial + '\r';
    body.resize(std::min<std::size_t>(body.size(), 32));
    // The explicit length 2 is needed: built from the literal alone, the set would end at the NUL
    // and hold just the CR.
    body = body.substr(0, body.find_first_of(std::string("\r\0", 2)));
    return QString::fromLatin1(body.data(), static_cast<qsizetype>(body.size()));
}

// Command word and argument of a written frame; nullopt for anything else
// (a data block).
std::optional<std::string> FrameCommand(const TransferRecord& t) {
    // Size alone does not tell a command from data, since a setting block is 32 bytes long as
    // well. The leading ESC and 'P' decide; the setting block starts with '0'.
    if (t.direction != MemoryPlatform::Direction::kWrite || t.bytes.size() != 32 ||
        t.bytes[0] != 0x1B || t.bytes[1] != 'P') {
        return std::nullopt;
    }
    auto word = [&](std::size_t from, std::size_t width) {
        std::string w(t.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      t.bytes.begin() + static_cast<std::ptrdiff_t>(from + width));
        // Strips the blank padding of the field. For a field of nothing but blanks the search
        // answers npos, npos + 1 wraps to 0, and the whole text is erased, which is how a missing
        // argument comes out empty.
        w.erase(w.find_last_not_of(' ') + 1);
        return w;
    };
    // The command word fills bytes 2 to 7 and the argument bytes 8 to 23. A frame without an
    // argument gives "STATUS", one with an argument gives "INFO SERIAL_NUMBER", with a single
    // blank between them.
    const std::string argument = word(8, 16);
    return argument.empty() ? word(2, 6) : word(2, 6) + " " + argument;
}

// What the scenarios did, so that a run shows it reached the paths it means to.
struct Tally {
    // Can exceed the sum of the three counters below, because pressing a button without a mode is
    // a step that has no counter of its own.
    long steps = 0;
    long refreshes = 0;
    long closes = 0;
    long switches = 0;
    // Outcomes of the switches, by the row's status afterwards.
    std::map<int, long> outcomes;
};

// One row as it stood before a step.
struct RowBefore {
    // Serves as the row's identity across a step and is compared, never dereferenced: after a
    // Close the record it names may be gone. Everything the checks need from the old row is
    // therefore copied into the other fields.
    const CPrinterInfoItem* record = nullptr;
    QString path;
    QString serial;
    int code = 0;
    int updating = 0;
    int iSerialEnabled = 0;
    QString mode;
};

// One random world and the dialog running on it. Every choice is drawn from the one generator, so
// a seed fixes the whole course of events. Adding, removing or reordering a draw changes what all
// existing seeds do from that point on. An object is meant for a single Run.
class Scenario {
public:
    Scenario(std::uint64_t seed, Tally& tally) : seed_(seed), rng_(seed), tally_(tally) {}

    // Runs every step; answers what went wrong first, or nothing.
    std::string Run(bool verbose) {
        // The printers have to be in place, with their first faults, before the dialog is shown,
        // because showing it already runs a scan pass over them.
        Build();
        dialog_ = std::make_unique<CTavelinDlg>(platform_);
        Note("open");
        const std::vector<RowBefore> none;
        // Both baselines are taken before show(), so that the opening pass is checked from its
        // first transfer.
        const std::size_t transfers = platform_.Transfers().size();
        const std::vector<std::size_t> logs = LogSizes();
        dialog_->show();  // the first pass
        // The opening pass is judged like a Refresh with no rows before it: it may query printers
        // but must not write a setting. The "open" note has to come first, since Check names the
        // last line of the trail in its report.
        std::string fault = Check(Action::kRefresh, none, -1, transfers, logs);
        NoteRows();

        const int stepCount = Uniform(8, 30);
        // Stops at the first step that breaks a rule. Later steps would start from a state already
        // known to be wrong and would only bury the cause.
        for (int step = 0; fault.empty() && step < stepCount; ++step) {
            // In about 30% of the steps nothing changes and the dialog acts on the world it last
            // saw; otherwise one to three changes pile up before the operator's next press.
            const int changes = Chance(0.7) ? Uniform(1, 3) : 0;
            for (int c = 0; c < changes; ++c) ChangeTheWorld();
            fault = Act();
            ++tally_.steps;
            // Objects passed to deleteLater wait for an event loop, and none is running between
            // the steps. Delivering the deletions by hand keeps them from piling up over a
            // scenario.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // The trail is recorded in every run but printed just for a replay or attached to a
        // failure, so that a good run stays quiet.
        if (verbose || !fault.empty()) {
            std::ostringstream trail;
            for (const std::string& line : trail_) trail << "    " << line << '\n';
            if (!fault.empty()) fault += "\n  steps:\n" + trail.str();
            if (verbose) std::cout << "seed " << seed_ << ":\n" << trail.str();
        }
        dialog_->hide();
        // The dialog goes first and its pending deletions are delivered after it, while the
        // platform it was built on still exists.
        dialog_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return fault;
    }

private:
    // What the pressed button means by the row's mode before the press; it selects the rules Check
    // applies. kNothing stands for a row whose mode is neither " run" nor " close".
    enum class Action { kRefresh, kSwitch, kClose, kNothing };

    // Both ends are included: Uniform(0, 9) has ten outcomes.
    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    // The list must not be empty, or the range handed to Uniform would be reversed. The result
    // refers into the list, so the list has to outlive it. An entry that appears several times is
    // picked that much more often, which is how the tables here set their weights.
    template <class T>
    const T& Pick(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(Uniform(0, static_cast<int>(items.size()) - 1))];
    }

    // Any bytes: printable, CR, NUL, high bytes, empty, longer than a body.
    std::string RandomBytes(int maxLength = 40) {
        std::string bytes(static_cast<std::size_t>(Uniform(0, maxLength)), '\0');
        for (char& c : bytes) {
            // Of ten kinds, 0 to 5 give a printable character, 6 a CR, 7 a NUL, and 8 and 9 a byte
            // from 0x80 up: 60, 10, 10 and 20 percent.
            const int kind = Uniform(0, 9);
            c = static_cast<char>(kind < 6   ? Uniform(0x20, 0x7E)
                                  : kind < 7 ? '\r'
                                  : kind < 8 ? '\0'
                                             : Uniform(0x80, 0xFF));
        }
        return bytes;
    }

    // Adds one random reply to the known ones and picks evenly. The nine statuses given in Build,
    // five of them "00000", thus become ten: half the picks are "00000" and one in ten is garbage.
    // A list may contain nullopt only if the caller does not dereference the result.
    std::optional<std::string> MaybeReply(std::vector<std::optional<std::string>> known) {
        known.push_back(RandomBytes());
        return Pick(known);
    }

    void Note(const std::string& line) { trail_.push_back(line); }

    std::string Name(int printer) const { return "P" + std::to_string(printer); }

    void Build() {
        const int count = Uniform(1, 7);
        for (int i = 0; i < count; ++i) {
            auto printer = std::make_shared<SimulatedPrinter>();
            // A few shared serial numbers: printers may claim the same one.
            // An empty one too, which only an empty answer may match.
            const int kind = Uniform(0, 9);
            // 30% random bytes, 10% empty, 60% one of SN0 to SN3. With up to seven printers on
            // four names, duplicates are frequent. The list runs parallel to the printers and is
            // not changed after Build, so the checks can look up a printer's serial number by its
            // index.
            serials_.push_back(kind < 3   ? RandomBytes()
                               : kind < 4 ? std::string()
                                          : "SN" + std::to_string(Uniform(0, 3)));
            printer->SetSerialNumber(serials_.back());
            printer->SetFirmwareVersion(*MaybeReply(
                {"FW 02.10", "FW 02.10", "FW 02.10", "FW 02.00", "FW 01.99", "0200", "V 2.0"}));
            printer->SetStatus(*MaybeReply({"00000", "00000", "00000", "00000", "00000", "00001",
                                            "02000", "01600", "FU00001"}));
            printer->SetUsbISerial(Chance(0.5));
            printer->SetModeSetting(
                MaybeReply({"QVRMD0", "QVRMD1", "qvrmd1zz", "QVRMD", std::nullopt}));
            printer->SetModelCodeReply(
                MaybeReply({"0000A", "0000a", "00000", "0000B", "00", std::nullopt}));
            printers_.push_back(printer);
            Note(Name(i) + " serial \"" + Printable(serials_.back()) + "\"");
            const int path = FreePath();
            if (path >= 0) Place(i, path);
            // Up to two faults are set before the dialog opens, so the very first pass can already
            // meet failing printers.
            for (int f = Uniform(0, 2); f > 0; --f) InjectFault(i);
        }
        // A printer of another model: nothing may ever be sent to it.
        if (Chance(0.5)) {
            // This printer is not entered in the list of printers, so no later change moves it or
            // gives it faults. Any transfer on its node is an error, whatever the step was.
            platform_.AddDevice({"USB\\VID_FFFF&PID_0001&REV_0100"}, {kForeignPath});
            platform_.Attach(kForeignPath, std::make_shared<SimulatedPrinter>());
        }
    }

    // A node counts as taken while a printer is assigned to it, even if that printer is unplugged
    // at the moment. Answers -1 when all nodes are assigned.
    int FreePath() {
        std::vector<int> free;
        for (int p = 0; p < kPathCount; ++p) {
            if (!pathPrinter_.count(PathOf(p))) free.push_back(p);
        }
        return free.empty() ? -1 : Pick(free);
    }

    // Serves `path` with printer `printer`, present.
    void Place(int printer, int path) {
        const std::string node = PathOf(path);
        // A node is registered with the platform once. When a printer moves away the device entry
        // stays, and a later printer on that node is merely attached to it.
        if (!devices_.count(node)) {
            platform_.AddDevice(ModelHardwareIds(), {node});
            devices_.insert(node);
        }
        platform_.Attach(node, printers_[static_cast<std::size_t>(printer)]);
        // A node that an earlier printer left was unplugged then, so attaching a new printer is
        // not enough; it has to be made present again.
        platform_.Replug(node);
        pathPrinter_[node] = printer;
        Note(Name(printer) + " at " + node);
    }

    // Finds the node assigned to the printer, also while it is unplugged. A printer has at most
    // one node, because a move drops the old assignment before Place makes the new one.
    std::optional<std::string> PathServing(int printer) const {
        for (const auto& [path, p] : pathPrinter_) {
            if (p == printer) return path;
        }
        return std::nullopt;
    }

    void InjectFault(int printer) {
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
        const Target& target = Pick(kTargets);
        // A printer that names itself wrongly cannot be told from another
        // printer, so the serial number query only ever fails or stays
        // silent; every other reply may be garbled.
        const bool mayGarble =
            std::string(target.command) != "INFO" ||
            (std::string(target.argument) != "SERIAL_NUMBER" && std::string(target.argument) != "");
        // One fault in five stays for good; the others hit one to three times, so that recovery is
        // exercised as well.
        const int times = Chance(0.2) ? SimulatedPrinter::kEveryTime : Uniform(1, 3);
        const std::vector<Transfer> transfers{Transfer::kFrameWrite, Transfer::kDataWrite,
                                              Transfer::kHeaderRead, Transfer::kBodyRead};
        Fault fault;
        std::string what;
        // The garbling kinds are numbered last, so that lowering the upper bound to 2 is enough to
        // leave them out for the serial number query and for an INFO target without an argument.
        switch (Uniform(0, mayGarble ? 4 : 2)) {
            case 0:
                fault = Fault::Fail(Pick(transfers), times);
                what = "fail at transfer " + std::to_string(static_cast<int>(fault.at));
                break;
            case 1:
                fault = Fault::NoAnswer(times);
                what = "no answer";
                break;
            case 2:
                fault = Fault::Unplug(Pick(transfers));
                what = "unplug at transfer " + std::to_string(static_cast<int>(fault.at));
                break;
            case 3:
                fault = Fault::ShortReply(static_cast<std::size_t>(Uniform(0, 45)), times);
                what = "short reply of " + std::to_string(fault.replyBytes);
                break;
            default: {
                // Half of the raw replies begin with ESC, 'R' and 000006 and go on with up to 48
                // random bytes; the rest are random from the first byte and may be empty.
                std::string raw = Chance(0.5) ? std::string("\x1BR000006") : std::string();
                raw += RandomBytes(48);
                fault = Fault::RawReply(std::vector<unsigned char>(raw.begin(), raw.end()), times);
                what = "raw reply \"" + Printable(raw) + "\"";
                break;
            }
        }
        // The fault belongs to the printer and not to the node, so it travels along when the
        // printer moves or trades places.
        printers_[static_cast<std::size_t>(printer)]->InjectFault(target.command, target.argument,
                                                                  fault);
        Note(Name(printer) + " fault on " + target.command + " " + target.argument + ": " + what +
             (times == SimulatedPrinter::kEveryTime ? ", always" : " x" + std::to_string(times)));
    }

    // Makes one random change. Values 0 to 6 each pick their own case, while 7 to 9 all add a
    // fault, which makes faults 30% of the changes. A case that finds nothing to change leaves the
    // world as it is.
    void ChangeTheWorld() {
        const int printer = Uniform(0, static_cast<int>(printers_.size()) - 1);
        SimulatedPrinter& p = *printers_[static_cast<std::size_t>(printer)];
        const std::optional<std::string> path = PathServing(printer);
        switch (Uniform(0, 9)) {
            case 0:
                if (path) {
                    // The assignment in pathPrinter_ is kept on purpose: the plug-in case can
                    // bring the printer back at the same node, and no other printer is given that
                    // node meanwhile.
                    platform_.Unplug(*path);
                    Note(Name(printer) + " unplugged from " + *path);
                }
                break;
            case 1:
                if (path) {
                    platform_.Replug(*path);
                    Note(Name(printer) + " plugged in again at " + *path);
                }
                break;
            case 2: {  // plugged in again somewhere else
                // The new node is chosen while the old one is still assigned, so the printer
                // really ends up somewhere else.
                const int to = FreePath();
                if (to < 0) break;
                if (path) {
                    platform_.Unplug(*path);
                    platform_.Attach(*path, nullptr);
                    pathPrinter_.erase(*path);
                }
                Place(printer, to);
                break;
            }
            case 3: {  // two printers trade places between passes
                const int other = Uniform(0, static_cast<int>(printers_.size()) - 1);
                const std::optional<std::string> otherPath = PathServing(other);
                if (!path || !otherPath || other == printer) break;
                // Neither node is unplugged, so a row can now point at a path where a different
                // printer answers. This is the situation in which a Switch must notice the other
                // serial number before it writes. The assignments are exchanged along with the
                // printers, because the transfer checks rely on them.
                platform_.Attach(*path, printers_[static_cast<std::size_t>(other)]);
                platform_.Attach(*otherPath, printers_[static_cast<std::size_t>(printer)]);
                pathPrinter_[*path] = other;
                pathPrinter_[*otherPath] = printer;
                Note(Name(printer) + " and " + Name(other) + " swap " + *path + " and " +
                     *otherPath);
                break;
            }
            case 4:
                p.PowerCycle();
                Note(Name(printer) + " power-cycled");
                break;
            case 5: {
                // The reply is dereferenced, so this list must not contain nullopt.
                const std::string status =
                    *MaybeReply({"00000", "00000", "00001", "02000", "00900", "FU00001"});
                p.SetStatus(status);
                Note(Name(printer) + " status \"" + Printable(status) + "\"");
                break;
            }
            case 6:
                p.ClearFaults();
                Note(Name(printer) + " faults cleared");
                break;
            default:
                InjectFault(printer);
                break;
        }
    }

    // One size per printer, in the order of the printers. CheckTransfers uses the same index to
    // read just the entries a step has added.
    std::vector<std::size_t> LogSizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& printer : printers_) sizes.push_back(printer->Log().size());
        return sizes;
    }

    std::vector<RowBefore> SnapshotRows() const {
        std::vector<RowBefore> rows;
        CPrinterInfoList& records = dialog_->Records();
        for (int i = 0; i < records.GetCount(); ++i) {
            const CPrinterInfoItem* r = records.GetAt(i);
            rows.push_back(RowBefore{r, r->GetDevicePath(), r->GetSerialNumber(),
                                     r->GetStatusCode(), r->GetUpdating(), r->GetISerialEnabled(),
                                     dialog_->List()->GetItemText(i, 3)});
        }
        return rows;
    }

    std::string Act() {
        // The three snapshots are taken after the world has changed and before the press, so
        // whatever differs afterwards was done by the dialog.
        const std::vector<RowBefore> before = SnapshotRows();
        const std::size_t transfers = platform_.Transfers().size();
        const std::vector<std::size_t> logs = LogSizes();
        int row = -1;
        Action action = Action::kRefresh;
        // Without rows the only possible press is Refresh; with rows, 65% of the steps press a
        // row's button.
        if (!before.empty() && Chance(0.65)) {
            // Mostly a Switch where there is one to press: that is where a
            // wrong write would happen.
            std::vector<int> runRows;
            for (std::size_t i = 0; i < before.size(); ++i) {
                if (before[i].mode == QLatin1String(" run")) runRows.push_back(static_cast<int>(i));
            }
            // The remaining 30% pick from all rows, those with a Switch included, so Close and
            // dead buttons get their turn too.
            row = !runRows.empty() && Chance(0.7) ? Pick(runRows)
                                                  : Uniform(0, static_cast<int>(before.size()) - 1);
            const QString mode = before[static_cast<std::size_t>(row)].mode;
            // The mode texts start with a blank, which is part of the comparison.
            action = mode == QLatin1String(" run")     ? Action::kSwitch
                     : mode == QLatin1String(" close") ? Action::kClose
                                                       : Action::kNothing;
            Note("press the button of row " + std::to_string(row) + " (\"" + Printable(mode) +
                 "\")");
            CListButton* button =
                dialog_->List()->GetCellControl(row, CListItemCtrl::kButtonColumn);
            if (button == nullptr) return "row " + std::to_string(row) + " has no button";
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            Note("Refresh");
            QTest::mouseClick(dialog_->findChild<QPushButton*>(QStringLiteral("refreshButton")),
                              Qt::LeftButton);
        }
        // Check comes before NoteOutcome, which appends a line with the row codes. In the other
        // order the report would name that line as the failing step instead of the press.
        std::string fault = Check(action, before, row, transfers, logs);
        NoteOutcome(action, row);
        return fault;
    }

    void NoteRows() {
        std::string codes;
        CPrinterInfoList& records = dialog_->Records();
        for (int i = 0; i < records.GetCount(); ++i) {
            codes += (i > 0 ? " " : "") + std::to_string(records.GetAt(i)->GetStatusCode());
        }
        Note("  rows: " + codes);
    }

    void NoteOutcome(Action action, int row) {
        NoteRows();
        CPrinterInfoList& records = dialog_->Records();
        switch (action) {
            case Action::kRefresh:
                ++tally_.refreshes;
                break;
            case Action::kClose:
                ++tally_.closes;
                break;
            case Action::kSwitch:
                ++tally_.switches;
                ++tally_.outcomes[records.GetAt(row)->GetStatusCode()];
                break;
            case Action::kNothing:
                break;
        }
    }

    // Everything that must hold after any step.
    std::string Check(Action action, const std::vector<RowBefore>& before, int row,
                      std::size_t transfersBefore, const std::vector<std::size_t>& logsBefore) {
        // All violations of a step are collected into one report, since a single mistake often
        // breaks several rules at once. An empty report means that everything held.
        std::ostringstream out;
        CheckRows(out);
        CheckTransfers(out, action, before, row, transfersBefore, logsBefore);
        if (action == Action::kClose) {
            std::vector<const CPrinterInfoItem*> expected;
            for (std::size_t i = 0; i < before.size(); ++i) {
                if (static_cast<int>(i) != row) expected.push_back(before[i].record);
            }
            // Compares the record pointers in order, so the other rows must survive as the same
            // objects in the same sequence: closing row 1 of A, B, C has to leave A, C.
            if (SnapshotRecords() != expected) out << "Close did not remove exactly its row\n";
        }
        if (action == Action::kNothing) {
            std::vector<const CPrinterInfoItem*> same;
            for (const RowBefore& r : before) same.push_back(r.record);
            if (SnapshotRecords() != same) out << "a button without a mode changed the rows\n";
        }
        if (action == Action::kRefresh) {
            // A switch that was tried leaves its row's status for good.
            const std::vector<RowBefore> after = SnapshotRows();
            // Rows are paired by their record and not by their index, because a Refresh may change
            // the list. A row that is no longer there has no partner and is not judged.
            for (const RowBefore& b : before) {
                for (const RowBefore& a : after) {
                    if (a.record == b.record && b.updating == 1 && a.code != b.code) {
                        out << "Refresh changed the status of an updating row from " << b.code
                            << " to " << a.code << "\n";
                    }
                }
            }
        }
        const std::string text = out.str();
        return text.empty() ? std::string() : "after step " + trail_.back() + ":\n" + text;
    }

    std::vector<const CPrinterInfoItem*> SnapshotRecords() const {
        std::vector<const CPrinterInfoItem*> records;
        for (const RowBefore& r : SnapshotRows()) records.push_back(r.record);
        return records;
    }

    // Rows and records agree one to one, and each row shows its record.
    void CheckRows(std::ostringstream& out) {
        CPrinterInfoList& records = dialog_->Records();
        const CListItemCtrl* list = dialog_->List();
        // Every check below reads row and record by the same index, so with unequal numbers the
        // comparison would be meaningless and stops here.
        if (list->GetItemCount() != records.GetCount()) {
            out << list->GetItemCount() << " rows for " << records.GetCount() << " records\n";
            return;
        }
        std::set<QString> paths;
        for (int i = 0; i < records.GetCount(); ++i) {
            const CPrinterInfoItem* r = records.GetAt(i);
            const RowLook look = RowAt(i);
            const QString printer =
                QString::fromLatin1(expected::kModelName) + u'\n' + r->GetSerialNumber();
            if (look.printer != printer) out << "row " << i << " shows another printer\n";
            const int code = r->GetStatusCode();
            const QString text =
                code == status::kReady
                    ? QString::fromLatin1(r->GetISerialEnabled() == 1 ? expected::kEnable
                                                                      : expected::kDisable)
                    : status::Text(code);
            if (look.status != text) {
                out << "row " << i << " shows \"" << Printable(look.status) << "\" for code "
                    << code << "\n";
            }
            const status::StatusLook* want = status::FindLook(code);
            // A row with code kNone may still have icon 0 and neither mode nor caption. That look
            // is accepted in place of the one the table gives for the code.
            const bool freshEmptyRow = code == status::kNone && look.icon == 0 &&
                                       look.mode.isEmpty() && look.caption.isEmpty();
            if (want == nullptr) {
                out << "row " << i << " has code " << code << " outside the table\n";
            } else if (!freshEmptyRow &&
                       (look.icon != want->icon || look.mode != status::HiddenText(want->mode) ||
                        look.caption != status::Caption(want->mode) ||
                        look.buttonEnabled != status::Enabled(want->mode))) {
                out << "row " << i << " look does not fit code " << code << "\n";
            }
            // Modes 104 and 105 only last while a switch runs.
            if (look.mode == QLatin1String(" disable")) out << "row " << i << " left disabled\n";
            // insert reports false for a path already in the set. Rows may share a serial number,
            // but not a device path.
            if (!paths.insert(r->GetDevicePath()).second) {
                out << "two rows for " << Printable(r->GetDevicePath()) << "\n";
            }
        }
        // Must hold after failed and interrupted transfers as well: whatever node a step opened
        // has to be closed again by its end.
        if (platform_.OpenHandles() != 0) out << platform_.OpenHandles() << " nodes left open\n";
    }

    RowLook RowAt(int row) const {
        const CListItemCtrl* list = dialog_->List();
        RowLook look;
        look.printer = list->GetItemText(row, 1);
        look.status = list->GetItemText(row, 2);
        look.mode = list->GetItemText(row, CListItemCtrl::kButtonColumn);
        look.icon = list->GetItemImage(row);
        // Without a button the caption stays empty and the enabled flag false, so a missing button
        // shows up as a wrong look wherever the table asks for a caption.
        if (const CListButton* b = list->GetCellControl(row, CListItemCtrl::kButtonColumn)) {
            look.caption = b->text();
            look.buttonEnabled = b->isEnabled();
        }
        return look;
    }

    // Who was spoken to, and which settings were written.
    void CheckTransfers(std::ostringstream& out, Action action,
                        const std::vector<RowBefore>& before, int row, std::size_t transfersBefore,
                        const std::vector<std::size_t>& logsBefore) {
        const std::vector<TransferRecord>& all = platform_.Transfers();
        // Copies just the transfers made since the snapshot, so that traffic from earlier steps is
        // not judged again.
        const std::vector<TransferRecord> step(
            all.begin() + static_cast<std::ptrdiff_t>(transfersBefore), all.end());
        for (const TransferRecord& t : step) {
            if (t.path == kForeignPath) out << "a printer of another model was spoken to\n";
        }
        // Which printers took a setting command in this step.
        std::vector<int> tookSetting;
        // The printers' own logs are read besides the platform's transfers: the transfers show
        // what the host tried to send, the logs which printer received it.
        for (std::size_t i = 0; i < printers_.size(); ++i) {
            const std::vector<CommandRecord> log = printers_[i]->Log();
            for (std::size_t k = logsBefore[i]; k < log.size(); ++k) {
                if (log[k].command == "MNT_WT") tookSetting.push_back(static_cast<int>(i));
            }
        }
        int settingFrames = 0;
        for (const TransferRecord& t : step) {
            const std::optional<std::string> command = FrameCommand(t);
            // rfind with position 0 tests for a prefix, so a setting frame counts whatever its
            // argument is.
            if (command && command->rfind("MNT_WT", 0) == 0) ++settingFrames;
        }

        if (action == Action::kClose && !step.empty()) out << "Close spoke to a printer\n";
        if (action == Action::kNothing && !step.empty())
            out << "a dead button spoke to a printer\n";
        if (action != Action::kSwitch) {
            if (settingFrames != 0 || !tookSetting.empty()) {
                out << "a setting was written without a Switch\n";
            }
            // With -1 no row is exempt: a step without a Switch may not bring up a new power-cycle
            // prompt anywhere.
            CheckNoNewPowerCycleRow(out, before, -1);
            return;
        }

        const RowBefore& switched = before[static_cast<std::size_t>(row)];
        const std::string rowPath = switched.path.toStdString();
        // The assignments change only between steps, so they still tell which printer stood behind
        // the path when the button was pressed. -1 means that no printer is assigned to it.
        const auto served = pathPrinter_.find(rowPath);
        const int printer = served != pathPrinter_.end() ? served->second : -1;
        // Compares the serial number as the host would read it, cut to 32 bytes, with the one the
        // row held before the press. Two printers that both claim SN1 cannot be told apart here,
        // so a write to either passes for a row with SN1.
        const bool sameSerial =
            printer >= 0 &&
            SerialAsRead(serials_[static_cast<std::size_t>(printer)]) == switched.serial;

        // Only the row's path is spoken to; past the serial number question
        // only when the printer there carries the row's serial number.
        std::vector<const TransferRecord*> atRow;
        for (const TransferRecord& t : step) {
            if (t.path != rowPath) {
                out << "Switch in row " << row << " spoke to " << t.path << "\n";
                continue;
            }
            atRow.push_back(&t);
            const std::optional<std::string> command = FrameCommand(t);
            // If the row says SN1 and its path now serves SN2, asking for the serial number is
            // allowed, but a STATUS or MNT_WT after it is reported. Data blocks are not commands
            // and pass this test.
            if (command && *command != "INFO SERIAL_NUMBER" && !sameSerial) {
                out << "sent " << *command << " to " << rowPath
                    << ", a printer whose serial number is not the row's\n";
            }
        }
        if (settingFrames > 1) out << settingFrames << " setting frames in one Switch\n";
        for (const int p : tookSetting) {
            if (p != printer) out << Name(p) << " took a setting meant for " << rowPath << "\n";
        }

        // The frame, then the block, both taken: only then 106.
        bool frameWritten = false;
        bool blockWritten = false;
        for (std::size_t i = 0; i < atRow.size(); ++i) {
            const std::optional<std::string> command = FrameCommand(*atRow[i]);
            if (!command || command->rfind("MNT_WT", 0) != 0) continue;
            // The result of the frame is kept apart from that of the block. If the frame was the
            // last transfer, there was no block and blockWritten stays false.
            frameWritten = atRow[i]->ok;
            if (i + 1 < atRow.size()) {
                const TransferRecord& block = *atRow[i + 1];
                blockWritten = frameWritten && block.ok && block.bytes.size() == 32;
                // The block has to ask for the opposite of what the row showed: an enabled row
                // needs "00" and CR at the start, any other row "01" and CR.
                const char want = switched.iSerialEnabled == 1 ? '0' : '1';
                if (block.bytes.size() < 3 || block.bytes[0] != '0' || block.bytes[1] != want ||
                    block.bytes[2] != 0x0D) {
                    out << "the setting block does not hold the opposite of the row's setting\n";
                }
            }
        }
        const CPrinterInfoItem* record = dialog_->Records().GetAt(row);
        const bool shows106 = record != nullptr && record->GetStatusCode() == status::kPowerCycle;
        // Works in both directions: a prompt without both writes is an error, and so are two
        // completed writes without a prompt. A frame that went through followed by a failed block
        // must not lead to 106.
        if (shows106 != (frameWritten && blockWritten)) {
            out << "row " << row << (shows106 ? " shows" : " does not show")
                << " the power-cycle prompt; frame " << (frameWritten ? "written" : "not written")
                << ", block " << (blockWritten ? "written" : "not written") << "\n";
        }
        CheckNoNewPowerCycleRow(out, before, row);
    }

    // No row but the switched one can come to ask for a power cycle.
    void CheckNoNewPowerCycleRow(std::ostringstream& out, const std::vector<RowBefore>& before,
                                 int switchedRow) {
        const std::vector<RowBefore> after = SnapshotRows();
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (static_cast<int>(i) == switchedRow || after[i].code != status::kPowerCycle)
                continue;
            bool was106 = false;
            for (const RowBefore& b : before) {
                // Looks the row up by its record, since a Close moves the rows below it up: a
                // prompt in row 2 is in row 1 once row 0 is gone and is still the same prompt. A
                // row that showed 106 before may keep it.
                was106 = was106 || (b.record == after[i].record && b.code == status::kPowerCycle);
            }
            if (!was106) out << "row " << i << " turned to 106 without being switched\n";
        }
    }

    std::uint64_t seed_;
    std::mt19937_64 rng_;
    // Declared before the dialog, which is built on it, so that it is destroyed after the dialog
    // even if Run did not get to its end.
    MemoryPlatform platform_;
    // The position in this list is the printer's number, used in the names P0, P1 and so on, in
    // serials_ and in pathPrinter_. Nothing is added or removed after Build.
    std::vector<std::shared_ptr<SimulatedPrinter>> printers_;
    std::vector<std::string> serials_;
    // Path -> index of the printer that node serves now.
    std::map<std::string, int> pathPrinter_;
    // Nodes already registered with the platform; they stay here after their printer has moved
    // away.
    std::set<std::string> devices_;
    std::unique_ptr<CTavelinDlg> dialog_;
    std::vector<std::string> trail_;
    // Belongs to the test and adds up over all scenarios, so it must outlive each of them.
    Tally& tally_;
};

// Runs each seed in a world of its own; nothing but the tally is carried from one to the next. A
// replay seed takes the place of the whole list, so the scenario count has no effect then.
TEST(FaultInjectionTest, RandomScenariosKeepEveryRowAndWriteHonest) {
    std::vector<std::uint64_t> seeds;
    const std::optional<std::uint64_t> replay = ReplaySeed();
    if (replay) {
        seeds.push_back(*replay);
    } else {
        for (int i = 0; i < ScenarioCount(); ++i) seeds.push_back(SeedOf(i));
    }

    int clean = 0;
    Tally tally;
    for (const std::uint64_t seed : seeds) {
        Scenario scenario(seed, tally);
        const std::string fault = scenario.Run(replay.has_value());
        if (fault.empty()) {
            ++clean;
        } else {
            // Records the failure without leaving the loop, so one run reports all failing seeds.
            ADD_FAILURE() << "seed " << seed << " (replay with ISERIAL_FAULT_SEED=" << seed
                          << "): " << fault;
        }
    }
    std::cout << "fault injection: " << clean << " of " << seeds.size() << " scenarios clean; "
              << tally.steps << " steps: " << tally.refreshes << " Refresh, " << tally.closes
              << " Close, " << tally.switches << " Switch (outcome codes:";
    // Prints each status code with its number of switches, for example 106x12 for twelve that
    // ended in the power-cycle prompt. A code that is missing here shows that no Switch reached
    // that outcome.
    for (const auto& [code, count] : tally.outcomes) std::cout << " " << code << "x" << count;
    std::cout << ")\n";
    // Puts the two numbers into the test's entry in the GoogleTest report file, where they can be
    // read without parsing the console output.
    RecordProperty("scenarios", static_cast<int>(seeds.size()));
    RecordProperty("clean", clean);
}

}  // namespace
