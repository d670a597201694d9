// Random worlds of printers that fail, fall silent, answer late or garbled,
// vanish and come back elsewhere, with an operator's Refresh, Switch and
// Close in between. After every step the world's checks must hold, whatever
// happened.
//
// ISERIAL_FAULT_SCENARIOS sets how many scenarios run (default below);
// ISERIAL_FAULT_SEED=<seed> replays one scenario and prints its steps.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "random_world.h"
#include "session_fixture.h"

namespace iserial::testing {
namespace {

constexpr int kDefaultScenarios = 150;

// What the scenarios did, so that a run shows it reached the paths it means to.
struct Tally {
    long steps = 0;
    long refreshes = 0;
    long closes = 0;
    long switches = 0;
    // Outcomes of the switches, by the row's status afterwards.
    std::map<int, long> outcomes;
};

// Runs one scenario; answers what went wrong first, or nothing.
std::string runScenario(const ModelProfile& profile, std::uint64_t seed, Tally& tally) {
    RandomWorld world(profile, seed);
    PrinterSession session(profile, world.platform());
    world.build();

    auto step = [&](const std::string& what, std::optional<RowId> switched,
                    std::optional<RowId> closed) {
        const RandomWorld::Before before = world.snapshot(session.rows());
        world.note(what);
        if (switched) {
            session.switchSetting(*switched);
            if (const PrinterRow* r = session.row(*switched)) {
                ++tally.outcomes[static_cast<int>(r->status)];
            }
        } else if (closed) {
            session.closeRow(*closed);
        } else {
            session.scan();
        }
        std::string rows;
        for (const PrinterRow& r : session.rows()) {
            rows += (rows.empty() ? "" : " ") + std::to_string(static_cast<int>(r.status));
        }
        world.note("  rows: " + rows);
        std::string fault = world.check(before, session.rows(), switched, closed);
        if (!session.closeAllowed()) fault += "the window may not be closed after a step\n";
        return fault.empty() ? fault : "after " + what + ":\n" + fault;
    };

    std::string fault = step("Refresh", std::nullopt, std::nullopt);
    const int steps = world.uniform(8, 30);
    for (int s = 0; fault.empty() && s < steps; ++s) {
        for (int c = world.chance(0.7) ? world.uniform(1, 3) : 0; c > 0; --c) world.change();
        ++tally.steps;
        const std::vector<PrinterRow>& rows = session.rows();
        if (rows.empty() || !world.chance(0.65)) {
            ++tally.refreshes;
            fault = step("Refresh", std::nullopt, std::nullopt);
            continue;
        }
        // Mostly a Switch where there is one to press: that is where a wrong
        // write would happen.
        std::vector<std::size_t> switchRows;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].action() == RowAction::kSwitch) switchRows.push_back(i);
        }
        const std::size_t i =
            !switchRows.empty() && world.chance(0.7)
                ? switchRows[static_cast<std::size_t>(
                      world.uniform(0, static_cast<int>(switchRows.size()) - 1))]
                : static_cast<std::size_t>(world.uniform(0, static_cast<int>(rows.size()) - 1));
        const PrinterRow row = rows[i];
        if (row.action() == RowAction::kSwitch) {
            ++tally.switches;
            fault = step("Switch in row " + std::to_string(i), row.id, std::nullopt);
        } else {
            ++tally.closes;
            fault = step("Close in row " + std::to_string(i), std::nullopt, row.id);
        }
    }
    if (replayingOneSeed() || !fault.empty()) {
        if (!fault.empty()) fault += "\n  steps:\n" + world.trailText();
        if (replayingOneSeed()) std::cout << "seed " << seed << ":\n" << world.trailText();
    }
    return fault;
}

class FaultInjectionTest : public ::testing::TestWithParam<const ModelProfile*> {};

TEST_P(FaultInjectionTest, RandomScenariosKeepEveryRowAndWriteHonest) {
    const std::vector<std::uint64_t> seeds = faultSeeds(kDefaultScenarios);
    int clean = 0;
    Tally tally;
    for (const std::uint64_t seed : seeds) {
        const std::string fault = runScenario(*GetParam(), seed, tally);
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
    if (!replayingOneSeed()) {
        EXPECT_GT(tally.outcomes[static_cast<int>(RowStatus::kPowerCycle)], 0)
            << "no scenario got as far as a write";
    }
}

INSTANTIATE_TEST_SUITE_P(Models, FaultInjectionTest, ::testing::ValuesIn(kBothProfiles),
                         profileName);

}  // namespace
}  // namespace iserial::testing
