// A soak run: many passes and switches in random worlds of printers that
// fail, fall silent, answer late or twice, vanish and come back (the
// fault-injection tests' world), a world and a session of its own every
// hundred steps, all in one process; its resident memory and open handles
// are taken at the start and at the end. The world's checks run after every
// step; a broken one is counted and shown.
//
//   bench-soak [STEPS] [SEED]   (default 2000 passes and switches, seed 1)

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model_profiles.h"
#include "printer_session.h"
#include "random_world.h"

namespace {

using namespace iserial;

constexpr int kDefaultSteps = 2000;

// VmRSS of /proc/self/status, in KiB; -1 when it cannot be read.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Entries of /proc/self/fd, less the one the listing itself holds; -1 when
// it cannot be listed.
int openHandles() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;
}

// One world and one session for this many steps; then the next world.
constexpr int kStepsPerWorld = 100;

struct Tally {
    long passes = 0;
    long switches = 0;
    long closes = 0;
    long transfers = 0;
    long broken = 0;
    std::string firstBroken;
};

// Runs `steps` passes and switches (and the closes between them) in the
// world of `seed`.
void soakWorld(std::uint64_t seed, int steps, Tally& tally) {
    const ModelProfile& profile = profiles::qmVt840();
    testing::RandomWorld world(profile, seed);
    world.build();
    PrinterSession session(profile, world.platform());
    std::mt19937_64 rng(seed ^ 0x50A4ULL);
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const auto step = [&](std::optional<RowId> switched, std::optional<RowId> closed) {
        // Only this step's logs are checked: earlier ones would grow
        // without end.
        world.forgetPast();
        const testing::RandomWorld::Before before = world.snapshot(session.rows());
        if (switched) {
            session.switchSetting(*switched);
        } else if (closed) {
            session.closeRow(*closed);
        } else {
            session.scan();
        }
        world.settle();
        tally.transfers += static_cast<long>(world.platform().transfers().size());
        const std::string fault = world.check(before, session.rows(), switched, closed);
        if (!fault.empty() && tally.broken++ == 0) {
            tally.firstBroken = "seed " + std::to_string(seed) + ": " + fault;
        }
    };
    for (int done = 0; done < steps;) {
        if (done > 0) {
            for (int c = uniform(0, 2); c > 0; --c) world.change();
        }
        std::vector<RowId> switchable;
        std::vector<RowId> closable;
        for (const PrinterRow& row : session.rows()) {
            if (row.action() == RowAction::kSwitch) switchable.push_back(row.id);
            if (row.action() == RowAction::kClose) closable.push_back(row.id);
        }
        const auto any = [&](const std::vector<RowId>& ids) {
            return ids[static_cast<std::size_t>(uniform(0, static_cast<int>(ids.size()) - 1))];
        };
        const int choice = uniform(0, 9);
        if (done > 0 && choice < 5 && !switchable.empty()) {
            ++tally.switches;
            ++done;
            step(any(switchable), std::nullopt);
        } else if (choice < 7 && !closable.empty()) {
            ++tally.closes;
            step(std::nullopt, any(closable));
        } else {
            ++tally.passes;
            ++done;
            step(std::nullopt, std::nullopt);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : kDefaultSteps;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 1;
    if (steps <= 0) {
        std::fprintf(stderr, "usage: bench-soak [STEPS] [SEED]\n");
        return 2;
    }
    Tally tally;
    // The start is taken once a first world has been through its steps:
    // what the program keeps for good is in place by then.
    soakWorld(seed, kStepsPerWorld, tally);
    const long rssStart = residentKiB();
    const int handlesStart = openHandles();
    Tally soaked;
    for (int done = 0, world = 1; done < steps; done += kStepsPerWorld, ++world) {
        soakWorld(seed + static_cast<std::uint64_t>(world), std::min(kStepsPerWorld, steps - done),
                  soaked);
    }
    const long rssEnd = residentKiB();
    const int handlesEnd = openHandles();
    if (rssStart < 0 || rssEnd < 0 || handlesStart < 0 || handlesEnd < 0) {
        std::fprintf(stderr, "bench-soak: /proc/self could not be read\n");
        return 1;
    }
    std::printf(
        "soak of %ld passes and %ld switches (and %ld closes, %ld transfers), "
        "worlds of %d steps from seed %llu:\n",
        soaked.passes, soaked.switches, soaked.closes, soaked.transfers, kStepsPerWorld,
        static_cast<unsigned long long>(seed) + 1);
    std::printf("  resident memory: %ld KiB at the start, %ld KiB at the end\n", rssStart, rssEnd);
    std::printf("  open handles: %d at the start, %d at the end\n", handlesStart, handlesEnd);
    const long broken = tally.broken + soaked.broken;
    std::printf("  steps whose checks broke: %ld\n", broken);
    if (broken > 0) {
        std::printf("  the first, %s", (tally.broken > 0 ? tally : soaked).firstBroken.c_str());
    }
    return 0;
}
