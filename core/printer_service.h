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

    // The attached printers of the models, in discovery order.
    FoundPrinters find() const;

    // Asks every printer of `found` (those at `onlyNodes` when it is not
    // empty) what a row needs, all at once; the devices without a printer
    // node come after the nodes, unless `onlyNodes` names nodes.
    std::vector<SurveyedPrinter> survey(const FoundPrinters& found,
                                        const std::vector<std::string>& onlyNodes = {}) const;

    // One printer's survey.
    SurveyedPrinter surveyPrinter(DeviceChannel& channel, const ModelProfile& profile) const;

    // Surveys the printers `request` can mean and sets each that lacks the
    // wanted value, all at once.
    SetReport set(const SetRequest& request, const FoundPrinters& found) const;

    // Writes `wanted` to a surveyed printer that may be switched and lacks
    // it, after making sure right before the write that the printer at its
    // node is still the one surveyed and says it is Ready; the outcome is
    // kWritten, kUnchanged, kRefused (not Ready: `printer`'s row then takes
    // the status it said) or kFailed, with its reason. `beforeWrite` runs
    // once serial number and setting matched.
    std::pair<SetResult::Outcome, std::string> writeChecked(
        DeviceChannel& channel, SurveyedPrinter& printer, bool wanted,
        const std::function<void()>& beforeWrite = {}) const;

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
