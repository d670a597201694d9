#include "provisioning_station.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "parallel_jobs.h"

namespace iserial {

std::string_view stationResultText(StationResult result) {
    switch (result) {
        case StationResult::kWritten:
            return "written";
        case StationResult::kConfirmed:
            return "confirmed";
        case StationResult::kNotTaken:
            return "not taken";
        case StationResult::kAlreadySet:
            return "already set";
        case StationResult::kRefused:
            return "refused";
        case StationResult::kFailed:
            return "failed";
        case StationResult::kGoneBeforeConfirmation:
            return "gone before confirmation";
    }
    return "failed";
}

std::string_view stationResultCode(StationResult result) {
    switch (result) {
        case StationResult::kNotTaken:
            return "not-taken";
        case StationResult::kAlreadySet:
            return "already-set";
        case StationResult::kGoneBeforeConfirmation:
            return "gone-before-confirmation";
        default:
            return stationResultText(result);
    }
}

struct ProvisioningStation::Tracked {
    enum class State {
        // Not written yet: judged at its next arrival (a new printer, or one
        // whose write failed before any byte of it went out).
        kOpen,
        // Written, or perhaps written: its power cycle is awaited.
        kWaiting,
        // Its outcome is final for this run.
        kDone,
    };
    // As it answered last, at the node it answered at.
    SurveyedPrinter printer;
    State state = State::kOpen;
    // At its node as far as the station knows.
    bool present = true;
    // Seen leaving its node since it was written.
    bool left = false;
    // Written, or perhaps written: only a confirmation makes that good.
    bool written = false;
    std::optional<bool> settingBefore;
    std::optional<StationResult> lastResult;
    std::optional<bool> lastSettingAfter;
    std::string lastReason;
};

struct ProvisioningStation::NodeState {
    PrinterNode node;
    // The printer that answered here; unset while none did.
    std::optional<std::size_t> printer;
    // Why it did not answer last, once said.
    std::string problem;
    std::chrono::steady_clock::time_point lastAsked;
};

ProvisioningStation::ProvisioningStation(const PrinterService& service, DevicePlatform& platform,
                                         bool wanted,
                                         std::function<void(const StationEvent&)> report,
                                         StationTiming timing)
    : service_(service),
      platform_(platform),
      wanted_(wanted),
      report_(std::move(report)),
      timing_(timing) {}

ProvisioningStation::~ProvisioningStation() = default;

void ProvisioningStation::look(const std::vector<std::string>& departedNodes) {
    if (service_.stopRequested()) return;
    const FoundPrinters found = service_.find();
    if (!found.listed) return;
    // At its node still, and the same attachment of its device: a power
    // cycle that the platform did not report and that ended before this
    // look shows only as the device numbered anew.
    const auto present = [&](const PrinterNode& known) {
        return std::any_of(found.nodes.begin(), found.nodes.end(), [&](const PrinterNode& node) {
            return node.path == known.path && !node.attachedAnewSince(known);
        });
    };
    const auto departed = [&](const std::string& path) {
        return std::find(departedNodes.begin(), departedNodes.end(), path) != departedNodes.end();
    };
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (present(it->node) && !departed(it->node.path)) {
            ++it;
            continue;
        }
        const NodeState gone = std::move(*it);
        it = nodes_.erase(it);
        if (gone.printer) depart(*gone.printer, gone);
    }

    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> toAsk;
    for (const PrinterNode& node : found.nodes) {
        const auto known = std::find_if(nodes_.begin(), nodes_.end(), [&](const NodeState& n) {
            return n.node.path == node.path;
        });
        if (known == nodes_.end()) {
            nodes_.push_back({node, std::nullopt, {}, now});
            toAsk.push_back(node.path);
            continue;
        }
        // A node that did not answer, and a written printer still at its
        // node, are asked again now and then: the one may answer now, and
        // another printer may have taken the other's place unseen.
        const bool askAgain =
            !known->printer || (printers_[*known->printer].state == Tracked::State::kWaiting &&
                                !printers_[*known->printer].left);
        if (askAgain && now - known->lastAsked >= timing_.recheck) {
            known->lastAsked = now;
            toAsk.push_back(node.path);
        }
    }
    if (toAsk.empty()) return;

    std::vector<std::size_t> toWrite;
    for (const SurveyedPrinter& answer : service_.survey(found, toAsk)) {
        if (!answer.stopped) arrive(answer, toWrite);
    }
    if (toWrite.empty()) return;

    std::vector<std::unique_ptr<DeviceChannel>> channels;
    for (const std::size_t i : toWrite) {
        channels.push_back(platform_.makeChannel(printers_[i].printer.node));
    }
    std::vector<CheckedWrite> writes(toWrite.size());
    runInParallel(toWrite.size(), [&](std::size_t k) {
        writes[k] = service_.writeChecked(*channels[k], printers_[toWrite[k]].printer, wanted_);
    });
    for (std::size_t k = 0; k < toWrite.size(); ++k) {
        const std::size_t i = toWrite[k];
        Tracked& t = printers_[i];
        const CheckedWrite& write = writes[k];
        switch (write.outcome) {
            case SetResult::Outcome::kWritten:
                t.state = Tracked::State::kWaiting;
                t.written = true;
                t.left = false;
                settle(i, StationResult::kWritten, wanted_, "power-cycle it to apply the setting");
                break;
            case SetResult::Outcome::kUnchanged:
                t.state = Tracked::State::kDone;
                settle(i, StationResult::kAlreadySet, wanted_, write.reason);
                break;
            case SetResult::Outcome::kRefused:
                t.state = Tracked::State::kDone;
                settle(i, StationResult::kRefused, t.settingBefore, write.reason);
                break;
            default:
                if (write.mayBeWritten) {
                    // Never written twice: its power cycle tells what it took.
                    t.state = Tracked::State::kWaiting;
                    t.written = true;
                    t.left = false;
                    settle(i, StationResult::kFailed, std::nullopt, write.reason);
                } else {
                    t.state = Tracked::State::kOpen;
                    settle(i, StationResult::kFailed, t.settingBefore, write.reason);
                }
                break;
        }
    }
}

void ProvisioningStation::arrive(const SurveyedPrinter& answer, std::vector<std::size_t>& toWrite) {
    const auto at = std::find_if(nodes_.begin(), nodes_.end(),
                                 [&](const NodeState& n) { return n.node.path == answer.node; });
    if (at == nodes_.end()) return;
    NodeState& node = *at;
    if (!answer.row) {
        // Gone while it was asked: a power cycle may be over before the next
        // look, so the printer has left now, and whatever answers here next
        // has powered up again.
        if (node.printer && answer.error == DeviceError::kGone) {
            depart(*node.printer, node);
            node.printer.reset();
            return;
        }
        // A printer that answered here before and not now proves nothing:
        // it is asked again at a later look. A node that went while it was
        // asked is the next look's business.
        if (node.printer || answer.error == DeviceError::kGone) return;
        const std::string why = problemText(answer);
        if (why == node.problem) return;
        node.problem = why;
        StationEvent event;
        event.kind = StationEvent::Kind::kUnanswered;
        event.profile = answer.profile;
        event.node = answer.node;
        event.displayName = answer.displayName;
        event.reason = why;
        emit(std::move(event));
        return;
    }
    const auto known = std::find_if(printers_.begin(), printers_.end(), [&](const Tracked& t) {
        return t.printer.profile == answer.profile &&
               t.printer.row->serialNumber == answer.row->serialNumber;
    });
    std::size_t i = static_cast<std::size_t>(known - printers_.begin());
    if (node.printer) {
        if (*node.printer == i) return;  // still there, not power-cycled
        depart(*node.printer, node);     // another printer took its place
    }
    node.printer = i;
    node.problem.clear();
    if (known == printers_.end()) {
        Tracked added;
        added.printer = answer;
        printers_.push_back(std::move(added));
    }
    Tracked& t = printers_[i];
    const bool cameBack = t.left || t.printer.node != answer.node;
    t.printer = answer;
    t.present = true;
    const std::optional<bool> setting = answer.setting();
    if (t.state == Tracked::State::kOpen) t.settingBefore = setting;

    StationEvent plugged = eventFor(i, StationEvent::Kind::kPluggedIn);
    plugged.settingBefore = setting;
    emit(std::move(plugged));

    switch (t.state) {
        case Tracked::State::kOpen:
            if (setting == wanted_) {
                t.state = Tracked::State::kDone;
                settle(i, StationResult::kAlreadySet, setting, {});
            } else if (refusalOf(answer)) {
                t.state = Tracked::State::kDone;
                settle(i, StationResult::kRefused, setting, problemText(answer));
            } else {
                toWrite.push_back(i);
            }
            return;
        case Tracked::State::kWaiting:
            if (!cameBack) return;
            t.left = false;
            t.state = Tracked::State::kDone;
            if (setting == wanted_) {
                settle(i, StationResult::kConfirmed, setting, {});
            } else {
                settle(i, StationResult::kNotTaken, setting,
                       "came back with iSerialNumber still " + settingName(setting));
            }
            return;
        case Tracked::State::kDone: {
            StationEvent again = eventFor(i, StationEvent::Kind::kSeenAgain);
            again.settingAfter = setting;
            again.result = t.lastResult;
            again.reason = "its outcome is in already; not written again";
            emit(std::move(again));
            return;
        }
    }
}

void ProvisioningStation::depart(std::size_t printer, const NodeState& node) {
    Tracked& t = printers_[printer];
    if (!t.present || t.printer.node != node.node.path) return;
    t.present = false;
    StationEvent event = eventFor(printer, StationEvent::Kind::kUnplugged);
    if (t.state == Tracked::State::kWaiting) {
        t.left = true;
        event.reason = "waiting for it to come back";
    }
    emit(std::move(event));
}

void ProvisioningStation::settle(std::size_t printer, StationResult result,
                                 std::optional<bool> after, std::string reason) {
    Tracked& t = printers_[printer];
    ++counts_[static_cast<std::size_t>(result)];
    t.lastResult = result;
    t.lastSettingAfter = after;
    t.lastReason = std::move(reason);
    emit(eventFor(printer, StationEvent::Kind::kOutcome));
}

StationEvent ProvisioningStation::eventFor(std::size_t printer, StationEvent::Kind kind) const {
    const Tracked& t = printers_[printer];
    StationEvent event;
    event.kind = kind;
    event.profile = t.printer.profile;
    event.serialNumber = t.printer.row->serialNumber;
    event.node = t.printer.node;
    event.displayName = t.printer.displayName;
    event.settingBefore = t.settingBefore;
    if (kind == StationEvent::Kind::kOutcome) {
        event.result = t.lastResult;
        event.settingAfter = t.lastSettingAfter;
        event.reason = t.lastReason;
    }
    return event;
}

void ProvisioningStation::emit(StationEvent event) {
    event.time = std::chrono::system_clock::now();
    if (report_) report_(event);
}

std::optional<std::chrono::milliseconds> ProvisioningStation::nextLookIn() const {
    const bool pending = std::any_of(nodes_.begin(), nodes_.end(), [&](const NodeState& n) {
        return !n.printer || (printers_[*n.printer].state == Tracked::State::kWaiting &&
                              !printers_[*n.printer].left);
    });
    if (!pending) return std::nullopt;
    return timing_.recheck;
}

void ProvisioningStation::finish() {
    for (std::size_t i = 0; i < printers_.size(); ++i) {
        Tracked& t = printers_[i];
        if (t.state != Tracked::State::kWaiting || !t.left) continue;
        t.state = Tracked::State::kDone;
        settle(i, StationResult::kGoneBeforeConfirmation, std::nullopt,
               "left after the write and did not come back");
    }
}

StationSummary ProvisioningStation::summary() const {
    StationSummary summary;
    summary.counts = counts_;
    for (std::size_t i = 0; i < printers_.size(); ++i) {
        const Tracked& t = printers_[i];
        if (t.state == Tracked::State::kWaiting) {
            summary.waiting.push_back(eventFor(i, StationEvent::Kind::kOutcome));
        }
        if (t.written && t.lastResult != StationResult::kConfirmed) {
            summary.everyWrittenConfirmed = false;
        }
    }
    return summary;
}

}  // namespace iserial
