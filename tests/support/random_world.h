#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "model_profile.h"
#include "printer_row.h"
#include "simulated_printer.h"

namespace iserial::testing {

// A random world of printers of one model for the fault-injection tests:
// printers that fail, fall silent, answer late or garbled or twice, vanish,
// come back elsewhere, trade places, are replaced at their node between two
// questions and share serial numbers. Every change is noted in a trail, so
// that a failing seed can be replayed and read.
class RandomWorld {
public:
    // Transfers wait this long. A slow reply comes well within it or well
    // after it, never near it: twin worlds must see the same replies in time
    // whatever else the machine does. The platform keeps simulated time, so
    // that every wait costs the printer's time, not the test's.
    static constexpr int kTransferTimeoutMs = 40;

    RandomWorld(const ModelProfile& profile, std::uint64_t seed);
    RandomWorld(const RandomWorld&) = delete;
    RandomWorld& operator=(const RandomWorld&) = delete;

    MemoryPlatform& platform() { return platform_; }
    const std::vector<std::string>& trail() const { return trail_; }
    std::string trailText() const;
    void note(const std::string& line);

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    // Up to seven printers on up to ten nodes, up to two more on none (to
    // take another's place), and sometimes a printer of another model that
    // must never be spoken to.
    void build();
    // One random change between the operator's steps.
    void change();
    // Drops the trail, the platform's transfers and the printers' logs: a
    // long run checks one step at a time, and they would grow without end.
    void forgetPast();
    // Waits until every reply on its way has arrived, so that a late reply
    // meets the next step the same way however long this one took.
    void settle();

    // What a step is checked against. Taking it starts the step.
    struct Before {
        std::vector<PrinterRow> rows;
        std::size_t transfers = 0;
        std::vector<std::size_t> logs;
        // Each printer's setting, and the serial number the host reads from it.
        std::vector<bool> settings;
    };
    Before snapshot(const std::vector<PrinterRow>& rows);

    // Everything that must hold after a step: `switched` is the row whose
    // Switch the step pressed (nullopt for Refresh or Close), `closed` a row
    // whose Close it pressed. Answers what went wrong, or nothing.
    std::string check(const Before& before, const std::vector<PrinterRow>& after,
                      std::optional<RowId> switched, std::optional<RowId> closed);

private:
    std::string randomBytes(int maxLength = 40);
    std::optional<std::string> maybeReply(std::vector<std::optional<std::string>> known);
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(uniform(0, static_cast<int>(items.size()) - 1))];
    }
    std::string name(int printer) const { return "P" + std::to_string(printer); }
    int freePath();
    void place(int printer, int path);
    std::optional<std::string> pathServing(int printer) const;
    void injectFault(int printer);
    void checkSwitch(std::ostringstream& out, const Before& before, const PrinterRow& row,
                     const std::vector<PrinterRow>& after,
                     const std::vector<MemoryPlatform::TransferRecord>& step,
                     const std::vector<int>& tookSetting, int settingFrames);
    void checkOnePrinterAnswered(std::ostringstream& out, const Before& before,
                                 const std::vector<PrinterRow>& after,
                                 std::optional<RowId> switched,
                                 const std::vector<int>& tookSetting);
    void scheduleReplacement(int printer, const std::string& path);
    // Runs before each write reaches a node, on the session's threads.
    void beforeWrite(const std::string& path, const unsigned char* bytes, std::size_t count);

    // A printer that another takes the place of at its node, when the host
    // sends `command` there for the `occurrence`th time.
    struct Replacement {
        std::string command;
        int occurrence = 1;
        int by = -1;
    };
    struct Replaced {
        std::string path;
        int printer;
        int by;
    };

    const ModelProfile& profile_;
    std::mt19937_64 rng_;
    MemoryPlatform platform_;
    std::vector<std::shared_ptr<SimulatedPrinter>> printers_;
    std::vector<std::string> serials_;
    // Path -> index of the printer that node serves now.
    std::map<std::string, int> pathPrinter_;
    std::set<std::string> devices_;
    std::vector<std::string> trail_;
    // Guards what the session's threads touch through beforeWrite: the
    // trail, the nodes' printers, the replacements.
    mutable std::mutex mutex_;
    std::map<std::string, Replacement> replacements_;
    std::vector<Replaced> replacedInStep_;
};

// The seeds of a run: ISERIAL_FAULT_SEED replays one, ISERIAL_FAULT_SCENARIOS
// sets how many run (default `defaultCount`).
std::vector<std::uint64_t> faultSeeds(int defaultCount);
bool replayingOneSeed();

}  // namespace iserial::testing
