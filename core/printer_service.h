#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "device_platform.h"
#include "model_profile.h"
#include "node_history.h"
#include "power_cycle_wait.h"
#include "printer_rules.h"
#include "printer_survey.h"

namespace iserial {

// The waits of the service; tests shorten them.
struct ServiceTiming {
    BusyRetry busy;
    PowerCycleWait::Timing powerCycle;
};

// Which printers to set, and to what.
struct SetRequest {
    // One kind of target only: serial numbers (as printableText() shows
    // them), nodes (by path or display name), or every printer found.
    std::vector<std::string> serials;
    std::vector<std::string> nodes;
    bool all = false;
    bool wanted = false;
    // Judge every printer, write none.
    bool dryRun = false;
};

// What became of one printer a set was asked to set.
struct SetResult {
    enum class Outcome {
        // The setting command went out; the printer applies it at power-up.
        kWritten,
        // The printer already had the wanted setting; nothing was written.
        kUnchanged,
        // A dry run: it would have been written.
        kWouldWrite,
        // The model's rules forbid switching it; nothing was written.
        kRefused,
        // It could not be asked, checked or written.
        kFailed,
        // No attached printer has the serial number or sits at the node.
        kNotFound,
    };
    // The serial number or node that named the printer; empty with `all`.
    std::string target;
    // Unset for kNotFound.
    std::optional<SurveyedPrinter> printer;
    Outcome outcome = Outcome::kFailed;
    // Why, in a few words; empty when there is nothing to add.
    std::string reason;
    // After awaitPowerCycle(), for a written printer.
    std::optional<PowerCycleWait::Outcome> wait;
};

// What became of a checked write, in the terms every front end shows it in.
struct CheckedWrite {
    // kWritten, kUnchanged (its setting had changed to the wanted one since
    // it was read), kRefused (the model's rules, or its status is not Ready)
    // or kFailed.
    SetResult::Outcome outcome = SetResult::Outcome::kFailed;
    // Why, in a few words, as SetResult::reason.
    std::string reason;
    // The first device error met, if any: kBusy when the node stayed held
    // for the whole retry, kGone when the printer went away.
    std::optional<DeviceError> error;
    // The printer at the node did not answer as the one surveyed: nothing
    // was written.
    bool notTheSamePrinter = false;
    // The setting frame went out and what followed failed: the printer may
    // have taken the setting. Never with kWritten.
    bool mayBeWritten = false;
    // The stop came before the printer could be checked or written, and no
    // exchange failed: nothing was written.
    bool stopped = false;
};

// What a printer that already has rows says of its status now.
struct StatusCheck {
    // For each row that asked, the status it shows now: what the printer
    // said (kNone for a query that failed), or kDisconnected when it went
    // away while it was asked. Unset when it said nothing in time: the row
    // keeps what it shows.
    std::vector<std::optional<RowStatus>> statuses;
    std::optional<DeviceError> error;
};

struct SetReport {
    // In the order the printers were named (found, with `all`).
    std::vector<SetResult> results;
    // With serial numbers: the printers that could not say theirs.
    std::vector<SurveyedPrinter> unreachable;

    // Every printer that was asked or could not be, for the notices.
    std::vector<SurveyedPrinter> asked() const;
};

// What every front end does with the printers of its models: find them, ask
// each what a row needs (retrying a busy node for a while), set the wanted
// value through the model's rule and the identity check right before the
// write, and wait for the power cycle that applies it.
//
// Every exchange carries the service's stop: once a stop is requested
// nothing new is asked or written, pauses end at once, and an exchange under
// way runs to its end (a setting write with its data block). A stopped
// operation still answers what it did.
//
// The per-printer steps, surveyPrinter() and writeChecked(), run alone on a
// channel, for a front end that keeps rows of its own.
class PrinterService {
public:
    PrinterService(DevicePlatform& platform, std::vector<const ModelProfile*> models,
                   const ServiceTiming& timing = {}, std::stop_token stop = {});

    // The attached printers of the models, in discovery order, within
    // `limits` (the window's pass keeps to the window's).
    FoundPrinters find(const DiscoveryLimits& limits = kNoDiscoveryLimits) const;

    // Asks every printer of `found` (those at `onlyNodes` when it is not
    // empty) what a row needs, all at once; the devices without a printer
    // node come after the nodes, unless `onlyNodes` names nodes.
    std::vector<SurveyedPrinter> survey(const FoundPrinters& found,
                                        const std::vector<std::string>& onlyNodes = {}) const;

    // One printer's survey.
    SurveyedPrinter surveyPrinter(DeviceChannel& channel, const ModelProfile& profile) const;

    // Asks a printer that has been surveyed before only for its status: once
    // for each of `rowsAsking` rows that show one, then once more, as every
    // printer of a pass is asked, watching the line after that reply so
    // that the next conversation with it need not wait for the line to fall
    // silent first.
    StatusCheck checkStatus(DeviceChannel& channel, std::size_t rowsAsking) const;

    // Surveys the printers `request` can mean and sets each that lacks the
    // wanted value, all at once.
    SetReport set(const SetRequest& request, const FoundPrinters& found) const;

    // Writes `wanted` to a surveyed printer that may be switched and lacks
    // it, after making sure right before the write that the printer at its
    // node is still the one surveyed and says it is Ready. A node another
    // program holds is tried again for a while (ServiceTiming::busy), and
    // `waiting` runs once when the first try met it held. `printer`'s row
    // takes what the check found: the status the printer said when it is
    // not Ready (kRefused), the setting it has when that changed
    // (kUnchanged). `beforeWrite` runs once serial number and setting
    // matched, before the status check.
    CheckedWrite writeChecked(DeviceChannel& channel, SurveyedPrinter& printer, bool wanted,
                              const std::function<void()>& beforeWrite = {},
                              const std::function<void()>& waiting = {}) const;

    // Waits up to `timeout` for the printers `report` has written to be
    // power-cycled, and records each one's wait outcome; `settled` runs for
    // each as it is settled.
    void awaitPowerCycle(SetReport& report, bool wanted, std::chrono::seconds timeout,
                         const std::function<void(const SetResult&)>& settled) const;

    bool stopRequested() const { return stop_.stop_requested(); }

private:
    DevicePlatform& platform_;
    std::vector<const ModelProfile*> models_;
    ServiceTiming timing_;
    std::stop_token stop_;
    // How the service's conversations left each node: the set's check
    // before a write goes on where its survey's conversation ended.
    mutable NodeHistory history_;
};

}  // namespace iserial
