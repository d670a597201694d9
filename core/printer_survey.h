#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "device_platform.h"
#include "model_profile.h"
#include "printer_conversation.h"
#include "printer_discovery.h"
#include "printer_row.h"
#include "result.h"
#include "stoppable_sleep.h"

namespace iserial {

// How long the service keeps trying a node that another program (a window,
// CUPS) holds before it calls the printer busy. The window holds a
// node for one exchange at a time, so a short wait gets past it; a print
// job takes longer, and then the user hears "busy" instead of a hang.
struct BusyRetry {
    int totalMs = 2000;
    int pauseMs = 100;
};

// Runs `attempt(conversation)` on a fresh conversation with the printer
// behind `channel` (kept in `history`, when there is one) as long as an open
// of its node was refused as busy, up to
// `retry.totalMs`, and answers the last attempt's result, its first error
// and whether the stop cut it short. An attempt must send nothing a second
// run could do harm with once it met a busy node: a busy open sends no byte,
// so a query or a write that never started is safe to repeat. A stop ends
// the pause at once and starts no further attempt. `waiting` runs once,
// before the first pause, so that a front end can say that it waits.
template <class Result>
struct Attempted {
    Result result;
    std::optional<DeviceError> firstError;
    bool stopped = false;
};

template <class Attempt>
auto retryWhileBusy(DeviceChannel& channel, const BusyRetry& retry, const std::stop_token& stop,
                    NodeHistory* history, Attempt attempt,
                    const std::function<void()>& waiting = {})
    -> Attempted<decltype(attempt(std::declval<PrinterConversation&>()))> {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(retry.totalMs);
    bool told = false;
    for (;;) {
        PrinterConversation printer(channel, stop, history);
        auto result = attempt(printer);
        if (printer.firstError() != DeviceError::kBusy ||
            std::chrono::steady_clock::now() >= deadline || stop.stop_requested()) {
            return {std::move(result), printer.firstError(), printer.stopped()};
        }
        if (!std::exchange(told, true) && waiting) waiting();
        if (!sleepUnlessStopped(stop, std::chrono::milliseconds(retry.pauseMs))) {
            return {std::move(result), printer.firstError(), true};
        }
    }
}

// A printer node of a known model.
struct PrinterNode {
    const ModelProfile* profile = nullptr;
    std::string path;
    // The name people are shown for it (Discovery::displayName()).
    std::string displayName;
    // The attachment of its device (UsbDevice::attachment).
    std::string attachment;

    // Whether the device at this node came onto the bus anew since `before`
    // was seen there; never where the platform marks no attachments.
    bool attachedAnewSince(const PrinterNode& before) const {
        return !attachment.empty() && !before.attachment.empty() && attachment != before.attachment;
    }
};

struct FoundPrinters {
    // False when the USB devices could not be listed at all.
    bool listed = true;
    // Every printer node of the models, model by model in discovery order;
    // no limit on how many.
    std::vector<PrinterNode> nodes;
    // The model of each device of the models that has no printer node.
    std::vector<const ModelProfile*> withoutNode;
    // The display names of the printers that the limits left out, in their
    // order.
    std::vector<std::string> leftOut;
};

// The attached printers of `models`, within `limits` for each model. A node
// that two models' IDs both match is listed once, under the first.
FoundPrinters findPrinters(DevicePlatform& platform, const std::vector<const ModelProfile*>& models,
                           const DiscoveryLimits& limits = kNoDiscoveryLimits);

// One attached printer as a survey found it.
struct SurveyedPrinter {
    const ModelProfile* profile = nullptr;
    // Empty for a device without a printer node.
    std::string node;
    // The name people are shown for the node: on Windows the device's short
    // name, elsewhere the node itself. Empty with the node.
    std::string displayName;
    // What it answered to the questions a new row of the window asks; unset
    // when it did not answer them or was not asked.
    std::optional<PrinterRow> row;
    // Why it did not answer; unset when it did or was not asked.
    std::optional<DeviceError> error;
    // Its status said it is updating its firmware; nothing more was asked.
    bool updatingFirmware = false;
    // A stop kept it from being asked (all that a row needs); `row` and
    // `error` are then unset.
    bool stopped = false;

    // A device of `profile` that has no printer node: it cannot be asked.
    static SurveyedPrinter withoutNode(const ModelProfile* profile);
    // The printer at `node`, before it is asked anything; shown as
    // `displayName`, or as the node itself when that is empty.
    static SurveyedPrinter at(const ModelProfile* profile, std::string node,
                              std::string displayName = {});

    bool hasNode() const { return !node.empty(); }
    // The setting it reported: a printer whose firmware is too old is never
    // asked for it.
    std::optional<bool> setting() const;
};

// Asks the printer what the window's scan pass asks a printer it makes a new
// row for, in the same order: its status, then (unless it is updating its
// firmware) the row's questions. A node that stays busy beyond `retry`
// counts as busy even when some answers came through: an answer missing
// because of it could pass for a refusal. After a stop nothing new is asked.
// With a `history`, the conversation starts where the latest one on the
// node ended, and is kept there.
SurveyedPrinter surveyPrinter(DeviceChannel& channel, const ModelProfile& profile,
                              const BusyRetry& retry, const std::stop_token& stop = {},
                              NodeHistory* history = nullptr);

// Surveys every node at once, one thread per node; the answers come in the
// order of `nodes`, each with its node's display name.
std::vector<SurveyedPrinter> surveyPrinters(DevicePlatform& platform,
                                            const std::vector<PrinterNode>& nodes,
                                            const BusyRetry& retry,
                                            const std::stop_token& stop = {},
                                            NodeHistory* history = nullptr);

// Why the window's rules forbid switching a printer that answered.
enum class Refusal {
    kUpdatingFirmware,
    // Below the model's minimum firmware.
    kFirmware,
    // A model-code printer whose code is not one that may be switched.
    kModelCode,
    // Its status is not Ready: the window offers no Switch then.
    kNotReady,
};

// Unset when the printer answered and may be switched, or did not answer.
// Decided from what the printer said: its firmware, its model code, and
// whether its status is Ready.
std::optional<Refusal> refusalOf(const SurveyedPrinter& printer);

// A few words for people on why the printer may not be switched, or why it
// could not be asked; empty when neither.
std::string problemText(const SurveyedPrinter& printer);

// "enabled", "disabled" or "unknown".
std::string settingName(std::optional<bool> setting);

// "QM-VT840 or VT-KB7": the models of a run, for messages.
std::string modelList(const std::vector<const ModelProfile*>& models);

}  // namespace iserial
