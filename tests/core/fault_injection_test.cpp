// Random worlds of printers that fail, fall silent, answer garbage, vanish
// and come back elsewhere, with an operator pressing Refresh, Switch and
// Close in between. After every step the checks below must hold, whatever
// happened.
//
// ISERIAL_FAULT_SCENARIOS sets how many scenarios run (default below);
// ISERIAL_FAULT_SEED=<seed> replays one scenario and prints its steps.

#include <gtest/gtest.h>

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

#include "session_fixture.h"

namespace iserial::testing {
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
constexpr int kDefaultScenarios = 150;
constexpr int kPathCount = 10;
constexpr char kForeignPath[] = "/dev/usb/lp20";

int scenarioCount() {
    const char* text = std::getenv("ISERIAL_FAULT_SCENARIOS");
    if (text == nullptr || *text == '\0') return kDefaultScenarios;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<int>(value) : kDefaultScenarios;
}

std::optional<std::uint64_t> replaySeed() {
    const char* text = std::getenv("ISERIAL_FAULT_SEED");
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::strtoull(text, nullptr, 0);
}

std::uint64_t seedOf(int scenario) {
    constexpr int kFixed = static_cast<int>(std::size(kSeeds));
    if (scenario < kFixed) return kSeeds[scenario];
    return 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(scenario + 1);
}

std::string pathOf(int index) { return "/dev/usb/lp" + std::to_string(index); }

std::string printable(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes) {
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
    std::string body = serial + '\r';
    body.resize(std::min<std::size_t>(body.size(), 32));
    return body.substr(0, body.find_first_of(std::string("\r\0", 2)));
}

// Command word and argument of a written frame; nullopt for anything else
// (a data block).
std::optional<std::string> frameCommand(const TransferRecord& t) {
    if (t.direction != MemoryPlatform::Direction::kWrite || t.bytes.size() != 32 ||
        t.bytes[0] != 0x1B || t.bytes[1] != 'P') {
        return std::nullopt;
    }
    auto word = [&](std::size_t from, std::size_t width) {
        std::string w(t.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      t.bytes.begin() + static_cast<std::ptrdiff_t>(from + width));
        w.erase(w.find_last_not_of(' ') + 1);
        return w;
    };
    const std::string argument = word(8, 16);
    return argument.empty() ? word(2, 6) : word(2, 6) + " " + argument;
}

// What the scenarios did, so that a run shows it reached the paths it means to.
struct Tally {
    long steps = 0;
    long refreshes = 0;
    long closes = 0;
    long switches = 0;
    // Outcomes of the switches, by the row's status afterwards.
    std::map<int, long> outcomes;
};

enum class Action { kRefresh, kSwitch, kClose };

class Scenario {
public:
    Scenario(const ModelProfile& profile, std::uint64_t seed, Tally& tally)
        : profile_(profile), seed_(seed), rng_(seed), tally_(tally), session_(profile, platform_) {}

    // Runs every step; answers what went wrong first, or nothing.
    std::string run(bool verbose) {
        build();
        note("open");
        std::string fault = step(Action::kRefresh, 0);

        const int stepCount = uniform(8, 30);
        for (int s = 0; fault.empty() && s < stepCount; ++s) {
            const int changes = chance(0.7) ? uniform(1, 3) : 0;
            for (int c = 0; c < changes; ++c) changeTheWorld();
            fault = act();
            ++tally_.steps;
        }
        if (verbose || !fault.empty()) {
            std::ostringstream trail;
            for (const std::string& line : trail_) trail << "    " << line << '\n';
            if (!fault.empty()) fault += "\n  steps:\n" + trail.str();
            if (verbose) std::cout << "seed " << seed_ << ":\n" << trail.str();
        }
        return fault;
    }

private:
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(uniform(0, static_cast<int>(items.size()) - 1))];
    }

    // Any bytes: printable, CR, NUL, high bytes, empty, longer than a body.
    std::string randomBytes(int maxLength = 40) {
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

    std::optional<std::string> maybeReply(std::vector<std::optional<std::string>> known) {
        known.push_back(randomBytes());
        return pick(known);
    }

    void note(const std::string& line) { trail_.push_back(line); }

    std::string name(int printer) const { return "P" + std::to_string(printer); }

    void build() {
        const int count = uniform(1, 7);
        for (int i = 0; i < count; ++i) {
            auto printer = std::make_shared<SimulatedPrinter>();
            // A few shared serial numbers: printers may claim the same one.
            // An empty one too, which only an empty answer may match.
            const int kind = uniform(0, 9);
            serials_.push_back(kind < 3   ? randomBytes()
                               : kind < 4 ? std::string()
                                          : "SN" + std::to_string(uniform(0, 3)));
            printer->setSerialNumber(serials_.back());
            printer->setFirmwareVersion(*maybeReply(
                {"FW 02.10", "FW 02.10", "FW 02.10", "FW 02.00", "FW 01.99", "0200", "V 2.0"}));
            printer->setStatus(*maybeReply({"00000", "00000", "00000", "00000", "00000", "00001",
                                            "02000", "01600", "FU00001"}));
            printer->setUsbSerialEnabled(chance(0.5));
            printer->setModeSetting(
                maybeReply({"QVRMD0", "QVRMD1", "qvrmd1zz", "QVRMD", std::nullopt}));
            printer->setModelCodeReply(
                maybeReply({"0000A", "0000a", "00000", "0000B", "00", std::nullopt}));
            printers_.push_back(printer);
            note(name(i) + " serial \"" + printable(serials_.back()) + "\"");
            const int path = freePath();
            if (path >= 0) place(i, path);
            for (int f = uniform(0, 2); f > 0; --f) injectFault(i);
        }
        // A printer of another model: nothing may ever be sent to it.
        if (chance(0.5)) {
            platform_.addDevice(0xFFFF, 0x0001, {kForeignPath});
            platform_.attach(kForeignPath, std::make_shared<SimulatedPrinter>());
        }
    }

    int freePath() {
        std::vector<int> free;
        for (int p = 0; p < kPathCount; ++p) {
            if (!pathPrinter_.count(pathOf(p))) free.push_back(p);
        }
        return free.empty() ? -1 : pick(free);
    }

    // Serves `path` with printer `printer`, present.
    void place(int printer, int path) {
        const std::string node = pathOf(path);
        if (!devices_.count(node)) {
            platform_.addDevice(profile_.vendorId, profile_.productId, {node});
            devices_.insert(node);
        }
        platform_.attach(node, printers_[static_cast<std::size_t>(printer)]);
        platform_.replug(node);
        pathPrinter_[node] = printer;
        note(name(printer) + " at " + node);
    }

    std::optional<std::string> pathServing(int printer) const {
        for (const auto& [path, p] : pathPrinter_) {
            if (p == printer) return path;
        }
        return std::nullopt;
    }

    void injectFault(int printer) {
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
        // A printer that names itself wrongly cannot be told from another
        // printer, so the serial number query only ever fails or stays
        // silent; every other reply may be garbled.
        const bool mayGarble =
            std::string(target.command) != "INFO" ||
            (std::string(target.argument) != "SERIAL_NUMBER" && std::string(target.argument) != "");
        const int times = chance(0.2) ? SimulatedPrinter::kEveryTime : uniform(1, 3);
        const std::vector<Transfer> transfers{Transfer::kFrameWrite, Transfer::kDataWrite,
                                              Transfer::kHeaderRead, Transfer::kBodyRead};
        Fault fault;
        std::string what;
        switch (uniform(0, mayGarble ? 4 : 2)) {
            case 0:
                fault = Fault::fail(pick(transfers), times);
                what = "fail at transfer " + std::to_string(static_cast<int>(fault.at));
                break;
            case 1:
                fault = Fault::noAnswer(times);
                what = "no answer";
                break;
            case 2:
                fault = Fault::unplug(pick(transfers));
                what = "unplug at transfer " + std::to_string(static_cast<int>(fault.at));
                break;
            case 3:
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

    void changeTheWorld() {
        const int printer = uniform(0, static_cast<int>(printers_.size()) - 1);
        SimulatedPrinter& p = *printers_[static_cast<std::size_t>(printer)];
        const std::optional<std::string> path = pathServing(printer);
        switch (uniform(0, 9)) {
            case 0:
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
                const int to = freePath();
                if (to < 0) break;
                if (path) {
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
                if (!path || !otherPath || other == printer) break;
                platform_.attach(*path, printers_[static_cast<std::size_t>(other)]);
                platform_.attach(*otherPath, printers_[static_cast<std::size_t>(printer)]);
                pathPrinter_[*path] = other;
                pathPrinter_[*otherPath] = printer;
                note(name(printer) + " and " + name(other) + " swap " + *path + " and " +
                     *otherPath);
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
            default:
                injectFault(printer);
                break;
        }
    }

    std::vector<std::size_t> logSizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& printer : printers_) sizes.push_back(printer->log().size());
        return sizes;
    }

    std::string act() {
        const std::vector<PrinterRow>& rows = session_.rows();
        if (rows.empty() || !chance(0.65)) return step(Action::kRefresh, 0);
        // Mostly a Switch where there is one to press: that is where a
        // wrong write would happen.
        std::vector<std::size_t> switchRows;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].action() == RowAction::kSwitch) switchRows.push_back(i);
        }
        const std::size_t row =
            !switchRows.empty() && chance(0.7)
                ? pick(switchRows)
                : static_cast<std::size_t>(uniform(0, static_cast<int>(rows.size()) - 1));
        return step(rows[row].action() == RowAction::kSwitch ? Action::kSwitch : Action::kClose,
                    row);
    }

    std::string step(Action action, std::size_t row) {
        const std::vector<PrinterRow> before = session_.rows();
        const std::size_t transfersBefore = platform_.transfers().size();
        const std::vector<std::size_t> logsBefore = logSizes();
        switch (action) {
            case Action::kRefresh:
                note("Refresh");
                session_.scan();
                ++tally_.refreshes;
                break;
            case Action::kSwitch:
                note("Switch in row " + std::to_string(row));
                session_.switchSetting(before[row].id);
                ++tally_.switches;
                if (const PrinterRow* r = session_.row(before[row].id)) {
                    ++tally_.outcomes[static_cast<int>(r->status)];
                }
                break;
            case Action::kClose:
                note("Close in row " + std::to_string(row));
                session_.closeRow(before[row].id);
                ++tally_.closes;
                break;
        }
        std::string rows;
        for (const PrinterRow& r : session_.rows()) {
            rows += (rows.empty() ? "" : " ") + std::to_string(static_cast<int>(r.status));
        }
        note("  rows: " + rows);

        std::ostringstream out;
        checkRows(out, action, before, row);
        checkTransfers(out, action, before, row, transfersBefore, logsBefore);
        const std::string text = out.str();
        return text.empty() ? std::string()
                            : "after step " + trail_[trail_.size() - 2] + ":\n" + text;
    }

    void checkRows(std::ostringstream& out, Action action, const std::vector<PrinterRow>& before,
                   std::size_t row) {
        const std::vector<PrinterRow>& after = session_.rows();
        std::set<std::string> paths;
        for (const PrinterRow& r : after) {
            // Waiting rows only last while a switch runs.
            if (r.action() == RowAction::kWait) out << "row " << r.id << " left waiting\n";
            if (!paths.insert(r.devicePath).second) {
                out << "two rows for " << printable(r.devicePath) << "\n";
            }
        }
        if (!session_.closeAllowed()) out << "the window may not be closed after a step\n";
        if (platform_.openHandles() != 0) out << platform_.openHandles() << " nodes left open\n";

        if (action == Action::kClose) {
            std::vector<RowId> expected;
            for (std::size_t i = 0; i < before.size(); ++i) {
                if (i != row) expected.push_back(before[i].id);
            }
            std::vector<RowId> ids;
            for (const PrinterRow& r : after) ids.push_back(r.id);
            if (ids != expected) out << "Close did not remove exactly its row\n";
        }
        if (action == Action::kRefresh) {
            // A switch that was tried leaves its row's status for good.
            for (const PrinterRow& b : before) {
                const PrinterRow* a = session_.row(b.id);
                if (a == nullptr) {
                    out << "Refresh dropped a row\n";
                } else if (b.updating && a->status != b.status) {
                    out << "Refresh changed the status of an updating row from "
                        << static_cast<int>(b.status) << " to " << static_cast<int>(a->status)
                        << "\n";
                }
            }
        }
    }

    // Who was spoken to, and which settings were written.
    void checkTransfers(std::ostringstream& out, Action action,
                        const std::vector<PrinterRow>& before, std::size_t row,
                        std::size_t transfersBefore, const std::vector<std::size_t>& logsBefore) {
        const std::vector<TransferRecord> all = platform_.transfers();
        const std::vector<TransferRecord> step(
            all.begin() + static_cast<std::ptrdiff_t>(transfersBefore), all.end());
        for (const TransferRecord& t : step) {
            if (t.path == kForeignPath) out << "a printer of another model was spoken to\n";
        }
        // Which printers took a setting command in this step.
        std::vector<int> tookSetting;
        for (std::size_t i = 0; i < printers_.size(); ++i) {
            const std::vector<CommandRecord> log = printers_[i]->log();
            for (std::size_t k = logsBefore[i]; k < log.size(); ++k) {
                if (log[k].command == "MNT_WT") tookSetting.push_back(static_cast<int>(i));
            }
        }
        int settingFrames = 0;
        for (const TransferRecord& t : step) {
            const std::optional<std::string> command = frameCommand(t);
            if (command && command->rfind("MNT_WT", 0) == 0) ++settingFrames;
        }

        if (action == Action::kClose && !step.empty()) out << "Close spoke to a printer\n";
        if (action != Action::kSwitch) {
            if (settingFrames != 0 || !tookSetting.empty()) {
                out << "a setting was written without a Switch\n";
            }
            checkNoNewPowerCycleRow(out, before, std::nullopt);
            return;
        }

        const PrinterRow& switched = before[row];
        const auto served = pathPrinter_.find(switched.devicePath);
        const int printer = served != pathPrinter_.end() ? served->second : -1;
        const bool sameSerial =
            printer >= 0 &&
            serialAsRead(serials_[static_cast<std::size_t>(printer)]) == switched.serialNumber;

        // Only the row's node is spoken to; past the serial number question
        // only when the printer there carries the row's serial number.
        std::vector<const TransferRecord*> atRow;
        for (const TransferRecord& t : step) {
            if (t.path != switched.devicePath) {
                out << "Switch in row " << row << " spoke to " << t.path << "\n";
                continue;
            }
            atRow.push_back(&t);
            const std::optional<std::string> command = frameCommand(t);
            if (command && *command != "INFO SERIAL_NUMBER" && !sameSerial) {
                out << "sent " << *command << " to " << switched.devicePath
                    << ", a printer whose serial number is not the row's\n";
            }
        }
        if (settingFrames > 1) out << settingFrames << " setting frames in one Switch\n";
        for (const int p : tookSetting) {
            if (p != printer) {
                out << name(p) << " took a setting meant for " << switched.devicePath << "\n";
            }
        }

        // The frame, then the block, both taken: only then the prompt.
        bool frameWritten = false;
        bool blockWritten = false;
        for (std::size_t i = 0; i < atRow.size(); ++i) {
            const std::optional<std::string> command = frameCommand(*atRow[i]);
            if (!command || command->rfind("MNT_WT", 0) != 0) continue;
            frameWritten = atRow[i]->ok;
            if (i + 1 < atRow.size()) {
                const TransferRecord& block = *atRow[i + 1];
                blockWritten = frameWritten && block.ok && block.bytes.size() == 32;
                const char want = switched.usbSerialEnabled ? '0' : '1';
                if (block.bytes.size() < 3 || block.bytes[0] != '0' || block.bytes[1] != want ||
                    block.bytes[2] != 0x0D) {
                    out << "the setting block does not hold the opposite of the row's setting\n";
                }
            }
        }
        const PrinterRow* after = session_.row(switched.id);
        const bool prompts = after != nullptr && after->status == RowStatus::kPowerCycle;
        if (prompts != (frameWritten && blockWritten)) {
            out << "row " << row << (prompts ? " shows" : " does not show")
                << " the power-cycle prompt; frame " << (frameWritten ? "written" : "not written")
                << ", block " << (blockWritten ? "written" : "not written") << "\n";
        }
        checkNoNewPowerCycleRow(out, before, switched.id);
    }

    // No row but the switched one can come to ask for a power cycle.
    void checkNoNewPowerCycleRow(std::ostringstream& out, const std::vector<PrinterRow>& before,
                                 std::optional<RowId> switched) {
        for (const PrinterRow& a : session_.rows()) {
            if (a.id == switched || a.status != RowStatus::kPowerCycle) continue;
            bool was = false;
            for (const PrinterRow& b : before) {
                was = was || (b.id == a.id && b.status == RowStatus::kPowerCycle);
            }
            if (!was) out << "row " << a.id << " turned to the prompt without being switched\n";
        }
    }

    const ModelProfile& profile_;
    std::uint64_t seed_;
    std::mt19937_64 rng_;
    Tally& tally_;
    MemoryPlatform platform_;
    PrinterSession session_;
    std::vector<std::shared_ptr<SimulatedPrinter>> printers_;
    std::vector<std::string> serials_;
    // Path -> index of the printer that node serves now.
    std::map<std::string, int> pathPrinter_;
    std::set<std::string> devices_;
    std::vector<std::string> trail_;
};

class FaultInjectionTest : public ::testing::TestWithParam<const ModelProfile*> {};

TEST_P(FaultInjectionTest, RandomScenariosKeepEveryRowAndWriteHonest) {
    std::vector<std::uint64_t> seeds;
    const std::optional<std::uint64_t> replay = replaySeed();
    if (replay) {
        seeds.push_back(*replay);
    } else {
        for (int i = 0; i < scenarioCount(); ++i) seeds.push_back(seedOf(i));
    }

    int clean = 0;
    Tally tally;
    for (const std::uint64_t seed : seeds) {
        Scenario scenario(*GetParam(), seed, tally);
        const std::string fault = scenario.run(replay.has_value());
        if (fault.empty()) {
            ++clean;
        } else {
            ADD_FAILURE() << "seed " << seed << " (replay with ISERIAL_FAULT_SEED=" << seed
                          << "): " << fault;
        }
    }
    std::cout << "fault injection: " << clean << " of " << seeds.size() << " scenarios clean; "
              << tally.steps << " steps: " << tally.refreshes << " Refresh, " << tally.closes
              << " Close, " << tally.switches << " Switch (outcomes:";
    for (const auto& [code, count] : tally.outcomes) std::cout << " " << code << "x" << count;
    std::cout << ")\n";
    EXPECT_GT(tally.outcomes[static_cast<int>(RowStatus::kPowerCycle)], 0)
        << "no scenario got as far as a write";
}

INSTANTIATE_TEST_SUITE_P(Models, FaultInjectionTest, ::testing::ValuesIn(kBothProfiles),
                         profileName);

}  // namespace
}  // namespace iserial::testing
