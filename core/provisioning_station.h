#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_platform.h"
#include "model_profile.h"
#include "printer_service.h"

namespace iserial {

// What became of a printer at the station, as its record keeps it.
enum class StationResult {
    // The setting went out; the printer takes it at its next power-up.
    kWritten,
    // After a power cycle it reports the setting written.
    kConfirmed,
    // After a power cycle it still reports the old setting.
    kNotTaken,
    // It had the wanted setting when it arrived; nothing was written.
    kAlreadySet,
    // The model's rules forbid switching it; nothing was written.
    kRefused,
    // It could not be checked or written (the reason says whether it may
    // have been written all the same).
    kFailed,
    // It was written, left, and had not come back when the station ended.
    kGoneBeforeConfirmation,
};
inline constexpr std::size_t kStationResultCount = 7;

// "written", "confirmed", "not taken", "already set", "refused", "failed",
// "gone before confirmation": for people and the record.
std::string_view stationResultText(StationResult result);
// The same as one word for programs, as the JSON output's other codes are
// spelt: "written", ..., "not-taken", "already-set", ...,
// "gone-before-confirmation".
std::string_view stationResultCode(StationResult result);

// One thing the station saw or did.
struct StationEvent {
    enum class Kind {
        // A printer answered at a node that was new to the station.
        kPluggedIn,
        // A printer the station knew left its node.
        kUnplugged,
        // A printer node did not answer; it is asked again at later looks.
        kUnanswered,
        // A printer that already has its outcome came back: it is not
        // written again.
        kSeenAgain,
        // A printer's outcome is known: `result` says which.
        kOutcome,
    };
    Kind kind = Kind::kOutcome;
    std::chrono::system_clock::time_point time;
    // Unset for kUnanswered when the node's model is not known either.
    const ModelProfile* profile = nullptr;
    // As the printer said it, unescaped; empty for kUnanswered.
    std::string serialNumber;
    std::string node;
    // The name people know the node by (the node itself on Linux).
    std::string displayName;
    // What it reported when it arrived, and what it has (or takes at its
    // next power-up) after the outcome; unset where not known.
    std::optional<bool> settingBefore;
    std::optional<bool> settingAfter;
    // Set for kOutcome.
    std::optional<StationResult> result;
    // Why, in a few words; empty when there is nothing to add.
    std::string reason;
};

struct StationSummary {
    // How many outcomes of each result were reported, by
    // static_cast<std::size_t>(StationResult).
    std::array<std::size_t, kStationResultCount> counts{};
    // The printers written (or perhaps written) whose power cycle has not
    // been seen, as their latest outcome reported them.
    std::vector<StationEvent> waiting;
    // Every printer that was written, or may have been, was confirmed.
    bool everyWrittenConfirmed = true;

    std::size_t count(StationResult result) const {
        return counts[static_cast<std::size_t>(result)];
    }
};

struct StationTiming {
    // How often a written printer that has not left its node, and a node
    // that did not answer, are asked again.
    std::chrono::milliseconds recheck{2000};
};

// A provisioning station: sets every printer of the service's models that
// arrives, asks for its power cycle, and confirms the setting it reports
// when it comes back after it left.
//
// Nothing here waits for devices: the host calls look() whenever the
// platform says a device came or went (and once at the start, so that the
// printers already attached are taken as arrivals), and reads what happened
// through `report`, on the thread that called look(). All discovery is the
// service's own; a change only says when to look.
//
// A printer is known by its model and the serial number it answers, never
// by its node: a node can hold another printer after a swap. It is written
// at most once per run; whatever it reports when it comes back is reported,
// never written again. Only a printer that was seen leaving (its node went,
// or another printer answers there) or that answers at another node has
// been power-cycled; one that never left is not confirmed, whatever it
// says, since a printer reports a written setting only after its power-up.
class ProvisioningStation {
public:
    ProvisioningStation(const PrinterService& service, DevicePlatform& platform, bool wanted,
                        std::function<void(const StationEvent&)> report, StationTiming timing = {});
    ~ProvisioningStation();
    ProvisioningStation(const ProvisioningStation&) = delete;
    ProvisioningStation& operator=(const ProvisioningStation&) = delete;

    // Looks at the attached printers once and acts on what changed since
    // the last look. `departedNodes` are the nodes the platform said went
    // away since then, also where a node of that name is present again (a
    // power cycle quicker than the looks). After the service's stop nothing
    // is asked or written.
    void look(const std::vector<std::string>& departedNodes = {});

    // When the next look is due even without a change; unset while nothing
    // needs asking again.
    std::optional<std::chrono::milliseconds> nextLookIn() const;

    // Ends the run: every written printer that left and has not come back
    // gets its outcome kGoneBeforeConfirmation.
    void finish();

    StationSummary summary() const;

private:
    struct Tracked;
    struct NodeState;

    const PrinterService& service_;
    DevicePlatform& platform_;
    bool wanted_;
    std::function<void(const StationEvent&)> report_;
    StationTiming timing_;
    std::vector<Tracked> printers_;
    std::vector<NodeState> nodes_;
    std::array<std::size_t, kStationResultCount> counts_{};

    void depart(std::size_t printer, const NodeState& node);
    void arrive(const SurveyedPrinter& answer, std::vector<std::size_t>& toWrite);
    void settle(std::size_t printer, StationResult result, std::optional<bool> after,
                std::string reason);
    void emit(StationEvent event);
    StationEvent eventFor(std::size_t printer, StationEvent::Kind kind) const;
};

}  // namespace iserial
