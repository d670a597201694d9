#include "power_cycle_wait.h"

#include <algorithm>
#include <map>

#include "stoppable_sleep.h"

namespace iserial {

struct PowerCycleWait::Tracked {
    // Its node went away, or another printer answers there.
    bool left = false;
    bool settled = false;
    std::chrono::steady_clock::time_point lastAsked;
};

PowerCycleWait::PowerCycleWait(DevicePlatform& platform, std::vector<Written> written,
                               const Timing& timing, std::stop_token stop)
    : platform_(platform), written_(std::move(written)), timing_(timing), stop_(std::move(stop)) {}

std::vector<PowerCycleWait::Outcome> PowerCycleWait::run(
    std::chrono::milliseconds timeout,
    const std::function<void(std::size_t, const Outcome&)>& settled) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::vector<Tracked> tracked(written_.size());
    std::vector<Outcome> outcomes(written_.size());
    for (Tracked& t : tracked) t.lastAsked = Clock::now();
    const auto settle = [&](std::size_t i, Outcome outcome) {
        tracked[i].settled = true;
        outcomes[i] = std::move(outcome);
        if (settled) settled(i, outcomes[i]);
    };
    const auto unsettled = [&] {
        return std::any_of(tracked.begin(), tracked.end(),
                           [](const Tracked& t) { return !t.settled; });
    };

    std::vector<const ModelProfile*> models;
    for (const Written& w : written_) {
        if (std::find(models.begin(), models.end(), w.profile) == models.end()) {
            models.push_back(w.profile);
        }
    }
    // The nodes present, and whether the printer there has said who it is.
    // The printers present now were all asked moments ago.
    std::map<std::string, bool> identified;
    // Each node as last seen. A power cycle shorter than the pause between
    // two looks leaves the node where it was, but the device is a new
    // attachment.
    std::map<std::string, PrinterNode> seen;
    const FoundPrinters initial = findPrinters(platform_, models);
    for (const PrinterNode& node : initial.nodes) {
        identified[node.path] = true;
        seen[node.path] = node;
    }
    // Whatever answers at a node that was left has powered up since.
    const auto leave = [&](const std::string& path) {
        identified[path] = false;
        for (std::size_t i = 0; i < written_.size(); ++i) {
            if (written_[i].node == path) tracked[i].left = true;
        }
    };
    // A printer whose power cycle began before this first look is already off.
    for (std::size_t i = 0; i < written_.size() && initial.listed; ++i) {
        tracked[i].left = !identified.contains(written_[i].node);
    }

    while (unsettled() && Clock::now() < deadline && !stop_.stop_requested()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!sleepUnlessStopped(stop_, std::min(left, std::chrono::milliseconds(timing_.pollMs)))) {
            break;
        }
        const FoundPrinters found = findPrinters(platform_, models);
        if (!found.listed) continue;

        std::map<std::string, PrinterNode> present;
        for (const PrinterNode& node : found.nodes) present[node.path] = node;
        std::erase_if(identified,
                      [&](const auto& entry) { return !present.contains(entry.first); });
        // A node whose device was attached anew was left and is taken again.
        for (const auto& [path, node] : present) {
            const auto before = seen.find(path);
            if (before != seen.end() && node.attachedAnewSince(before->second)) leave(path);
        }
        seen = present;
        std::vector<PrinterNode> toAsk;
        for (const auto& [path, node] : present) {
            if (!identified[path]) toAsk.push_back(node);
        }
        const auto now = Clock::now();
        for (std::size_t i = 0; i < written_.size(); ++i) {
            if (tracked[i].settled || tracked[i].left) continue;
            const auto here = present.find(written_[i].node);
            if (here == present.end()) {
                tracked[i].left = true;
                continue;
            }
            if (now - tracked[i].lastAsked < std::chrono::milliseconds(timing_.recheckMs)) continue;
            tracked[i].lastAsked = now;
            const bool queued = std::any_of(toAsk.begin(), toAsk.end(), [&](const PrinterNode& n) {
                return n.path == here->first;
            });
            if (!queued) toAsk.push_back(here->second);
        }

        // A node that is busy now is simply asked again at the next look.
        for (const SurveyedPrinter& answer :
             surveyPrinters(platform_, toAsk, BusyRetry{0, 0}, stop_)) {
            if (!answer.row) {
                // A power cycle that falls between two looks at the devices
                // shows only here: the printer went while it was asked.
                if (answer.error == DeviceError::kGone) leave(answer.node);
                continue;
            }
            identified[answer.node] = true;
            for (std::size_t i = 0; i < written_.size(); ++i) {
                const Written& w = written_[i];
                if (tracked[i].settled) continue;
                const bool same =
                    answer.profile == w.profile && answer.row->serialNumber == w.serialNumber;
                if (!same) {
                    if (answer.node == w.node) tracked[i].left = true;
                    continue;
                }
                // At its node, without having left it, it has not been
                // power-cycled, whatever it says.
                if (!tracked[i].left && answer.node == w.node) continue;
                const std::optional<bool> setting = answer.setting();
                if (setting == w.wanted) {
                    settle(i, {true, answer, {}});
                } else {
                    settle(i, {false, answer,
                               "came back with iSerialNumber still " + settingName(setting)});
                }
            }
        }
    }

    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    for (std::size_t i = 0; i < written_.size(); ++i) {
        if (tracked[i].settled) continue;
        std::string reason = tracked[i].left ? "did not come back within " + seconds + " s"
                                             : "no power cycle seen within " + seconds + " s";
        if (stop_.stop_requested()) reason = "stopped before a power cycle was seen";
        settle(i, {false, std::nullopt, std::move(reason)});
    }
    return outcomes;
}

}  // namespace iserial
