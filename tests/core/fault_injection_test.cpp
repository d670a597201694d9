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
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "random_world.h"
#include "session_fixture.h"

namespace iserial::testing {
namespace {

constexpr int kDefaultScenarios = 60;

// What the scenarios did, so that a run shows it reached the paths it means to.
struct Tally {
    long steps = 0;
    long refreshes = 0;
    long closes = 0;
    long switches = 0;
    // Outcomes of the switches, by the row's status afterwards.
    std::map<int, long> outcomes;
};

std::string describe(const std::vector<PrinterRow>& rows) {
    std::ostringstream out;
    for (const PrinterRow& r : rows) {
        out << "    " << r.id << " " << r.devicePath << " status " << static_cast<int>(r.status)
            << " serial " << r.serialNumber.size() << " bytes, setting " << r.usbSerialEnabled
            << (r.updating ? ", updating" : "") << (r.attached ? ", attached" : "") << "\n";
    }
    return out.str();
}

// Runs one scenario; answers what went wrong first, or nothing. A twin of
// the world, built from the same seed, goes through the same steps with a
// session that asks its printers one after another: the rows must come out
// the same as with printers asked side by side.
std::string runScenario(const ModelProfile& profile, std::uint64_t seed, Tally& tally) {
    RandomWorld world(profile, seed);
    RandomWorld twin(profile, seed);
    PrinterSession session(profile, world.platform());
    PrinterSession sequential(profile, twin.platform());
    sequential.setParallel(false);
    world.build();
    twin.build();
    // The operator's choices come from a generator of their own, so that the
    // twin worlds draw the same changes.
    std::mt19937_64 operatorRng(seed ^ 0x0A5E5A70ULL);
    auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(operatorRng);
    };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(operatorRng); };

    auto step = [&](const std::string& what, std::optional<RowId> switched,
                    std::optional<RowId> closed) {
        const RandomWorld::Before before = world.snapshot(session.rows());
        world.note(what);
        for (PrinterSession* s : {&session, &sequential}) {
            if (switched) {
                s->switchSetting(*switched);
            } else if (closed) {
                s->closeRow(*closed);
            } else {
                s->scan();
            }
        }
        world.settle();
        twin.settle();
        if (switched) {
            if (const PrinterRow* r = session.row(*switched)) {
                ++tally.outcomes[static_cast<int>(r->status)];
            }
        }
        std::string rows;
        for (const PrinterRow& r : session.rows()) {
            rows += (rows.empty() ? "" : " ") + std::to_string(static_cast<int>(r.status));
        }
        world.note("  rows: " + rows);
        std::string fault = world.check(before, session.rows(), switched, closed);
        if (!session.closeAllowed()) fault += "the window may not be closed after a step\n";
        if (session.rows() != sequential.rows()) {
            fault += "the rows differ from those of a pass that asks one printer at a time:\n" +
                     describe(session.rows()) + "  against\n" + describe(sequential.rows());
        }
        return fault.empty() ? fault : "after " + what + ":\n" + fault;
    };

    std::string fault = step("Refresh", std::nullopt, std::nullopt);
    const int steps = uniform(8, 30);
    for (int s = 0; fault.empty() && s < steps; ++s) {
        for (int c = chance(0.7) ? uniform(1, 3) : 0; c > 0; --c) {
            world.change();
            twin.change();
        }
        ++tally.steps;
        const std::vector<PrinterRow>& rows = session.rows();
        if (rows.empty() || !chance(0.65)) {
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
            !switchRows.empty() && chance(0.7)
                ? switchRows[static_cast<std::size_t>(
                      uniform(0, static_cast<int>(switchRows.size()) - 1))]
                : static_cast<std::size_t>(uniform(0, static_cast<int>(rows.size()) - 1));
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
