#pragma once

namespace iserial {

// How a run of the command-line program ends, as its exit status. Scripts
// tell these apart; the numbers are documented and never change.
enum class ExitStatus {
    // Everything asked for was done, or there was nothing to change.
    kSuccess = 0,
    // At least one printer could not be asked or set, or was refused.
    kFailed = 1,
    // The command line itself was wrong; nothing was asked of any printer.
    kUsage = 2,
    // No attached printer matched: none of the known models at all, or none
    // of the serial numbers and nodes named.
    kNoPrinter = 3,
};

inline int exitCode(ExitStatus status) { return static_cast<int>(status); }

}  // namespace iserial
