#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "exit_status.h"
#include "model_profile.h"

namespace iserial {

// The printer models the command line knows, in the order it lists them.
const std::vector<const ModelProfile*>& knownModels();

// What a run was asked to do, once the command line made sense.
struct CliOptions {
    enum class Command { kList, kEnable, kDisable, kWatch };
    Command command = Command::kList;
    // The --model choice, or every known model.
    std::vector<const ModelProfile*> models;
    bool json = false;
    // The printers to set: by serial number, by node, or all of them; one
    // kind only, and at least one printer.
    std::vector<std::string> serials;
    std::vector<std::string> nodes;
    bool all = false;
    bool dryRun = false;
    // Set with --wait: how long to wait for the power cycle.
    std::optional<int> waitSeconds;
    // watch: the setting it gives every printer (enable), the record file
    // (empty: none), and how many confirmed printers end it (unset: only a
    // stop does).
    bool watchEnable = false;
    std::string recordPath;
    std::optional<int> stopAfter;

    bool wantedSetting() const {
        return command == Command::kEnable || (command == Command::kWatch && watchEnable);
    }
};

// The default of --wait: a printer takes a while to be reached and switched
// off and on, and more to boot.
inline constexpr int kDefaultWaitSeconds = 120;
// The longest --wait: an hour is enough to reach and cycle many printers.
inline constexpr int kMaxWaitSeconds = 3600;

// The largest --stop-after: far beyond a day's work at one station.
inline constexpr int kMaxStopAfter = 100000;

struct ParsedCommandLine {
    // Unset when there is nothing to run: help, the version, or a usage
    // error; `status` then says how the program ends.
    std::optional<CliOptions> options;
    ExitStatus status = ExitStatus::kSuccess;
};

// Reads the arguments (without the program name). Help and the version go
// to `out`, usage errors to `err`.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err);

}  // namespace iserial
