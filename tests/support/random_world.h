#pragma once

#include <cstdint>
#include <map>
#include <memory>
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
// printers that fail, fall silent, answer late or garbled, vanish, come back
// elsewhere, trade places and share serial numbers. Every change is noted in
// a trail, so that a failing seed can be replayed and read.
class RandomWorld {
public:
    // Transfers wait this long, so that late replies cost little time. A
    // slow reply comes well within it or well after it, never near it: twin
    // worlds must see the same replies in time whatever else the machine
    // does.
    static constexpr int kTransferTimeoutMs = 40;

    RandomWorld(const ModelProfile& profile, std::uint64_t seed);

    MemoryPlatform& platform() { return platform_; }
    const std::vector<std::string>& trail() const { return trail_; }
    std::string trailText() const;
    void note(const std::string& line) { trail_.push_back(line); }

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    // Up to seven printers on up to ten nodes, and sometimes a printer of
    // another model that must never be spoken to.
    void build();
    // One random change between the operator's steps.
    void change();
    // Waits until every reply on its way has arrived, so that a late reply
    // meets the next step the same way however long this one took.
    void settle();

    // What a step is checked against.
    struct Before {
        std::vector<PrinterRow> rows;
        std::size_t transfers = 0;
        std::vector<std::size_t> logs;
        // Each printer's setting, and the serial number the host reads from it.
        std::vector<bool> settings;
    };
    Before snapshot(const std::vector<PrinterRow>& rows) const;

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

    const ModelProfile& profile_;
    std::mt19937_64 rng_;
    MemoryPlatform platform_;
    std::vector<std::shared_ptr<SimulatedPrinter>> printers_;
    std::vector<std::string> serials_;
    // Path -> index of the printer that node serves now.
    std::map<std::string, int> pathPrinter_;
    std::set<std::string> devices_;
    std::vector<std::string> trail_;
};

// The seeds of a run: ISERIAL_FAULT_SEED replays one, ISERIAL_FAULT_SCENARIOS
// sets how many run (default `defaultCount`).
std::vector<std::uint64_t> faultSeeds(int defaultCount);
bool replayingOneSeed();

}  // namespace iserial::testing
