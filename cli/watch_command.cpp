/*
 * Runs a provisioning station in a loop that waits for device changes, lets the station look, and
 * reports what it finds. The station hands each event to a callback, which prints it as text or
 * JSON and appends outcomes to the record if one is kept. The user's stop and a failed record both
 * go through one stop source, whose token the service, the wait and the loop share. After the loop
 * the station is finished first, and only then is its summary read, printed and turned into the
 * exit status.
 */
#include "watch_command.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "printable_text.h"
#include "station_record.h"

namespace iserial {
namespace {

using Json = nlohmann::ordered_json;

std::string_view eventCode(StationEvent::Kind kind) {
    switch (kind) {
        case StationEvent::Kind::kPluggedIn:
            return "plugged-in";
        case StationEvent::Kind::kUnplugged:
            return "unplugged";
        case StationEvent::Kind::kUnanswered:
            return "unanswered";
        case StationEvent::Kind::kSeenAgain:
            return "seen-again";
        case StationEvent::Kind::kOutcome:
            return "outcome";
    }
    // Reached only by a value that is none of the enumerators.
    return "outcome";
}

Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Tests whether a setting is known, not whether it is on: a known false still gives its name, and
// only an empty optional gives null.
Json settingJson(std::optional<bool> setting) {
    return setting ? Json(settingName(setting)) : Json(nullptr);
}

// The display name is preferred for people, with the node itself as the fallback when there is
// none.
std::string nodeOf(const StationEvent& event) {
    return event.displayName.empty() ? event.node : event.displayName;
}

Json eventJson(const StationEvent& event) {
    // A printer that did not answer has no serial number to report, so null is given instead of an
    // empty text that could pass for a real reply.
    const bool known = event.kind != StationEvent::Kind::kUnanswered;
    return {{"time", isoUtcTime(event.time)},
            {"event", eventCode(event.kind)},
            {"node", nodeOf(event)},
            {"model", event.profile != nullptr ? Json(std::string(event.profile->name))
                                               : Json(nullptr)},
            {"serial", known ? Json(printableText(event.serialNumber)) : Json(nullptr)},
            {"setting_before", settingJson(event.settingBefore)},
            {"setting_after", settingJson(event.settingAfter)},
            {"result", event.result ? Json(std::string(stationResultCode(*event.result)))
                                    : Json(nullptr)},
            {"reason", textOrNull(oneLine(event.reason))}};
}

// One line for a person: time, node, model, serial number, what happened.
std::string eventLine(const StationEvent& event, bool wanted) {
    // `event.result` must hold a value for kSeenAgain and kOutcome, since both dereference it
    // below; the other kinds do not read it. The profile may be null, which just leaves the model
    // out.
    std::string line = isoUtcTime(event.time) + "  " + nodeOf(event);
    if (event.profile != nullptr) line += "  " + std::string(event.profile->name);
    if (event.kind != StationEvent::Kind::kUnanswered) {
        line += "  " + printableText(event.serialNumber);
    }
    line += ": ";
    const std::string reason = oneLine(event.reason);
    switch (event.kind) {
        case StationEvent::Kind::kPluggedIn:
            return line + "plugged in, iSerialNumber " + settingName(event.settingBefore);
        case StationEvent::Kind::kUnplugged:
            return line + "unplugged" + (reason.empty() ? "" : "; " + reason);
        case StationEvent::Kind::kUnanswered:
            return line + "did not answer (" + reason + "); it is asked again";
        case StationEvent::Kind::kSeenAgain:
            return line + "back again, iSerialNumber " + settingName(event.settingAfter) +
                   "; not written again (" + std::string(stationResultText(*event.result)) + ")";
        case StationEvent::Kind::kOutcome:
            // How an outcome is worded depends on its result, which the second switch takes up.
            break;
    }
    switch (*event.result) {
        case StationResult::kWritten:
            // Names the wanted setting, not `settingAfter`, because the new value only counts from
            // the next power-up.
            return line + "written: iSerialNumber " + settingName(wanted) +
                   " from its next power-up; switch it off and on again now";
        case StationResult::kConfirmed:
            return line + "confirmed: iSerialNumber " + settingName(event.settingAfter);
        case StationResult::kAlreadySet:
            return line + "already set: iSerialNumber " + settingName(event.settingAfter) +
                   (reason.empty() ? "" : " (" + reason + ")");
        default:
            return line + std::string(stationResultText(*event.result)) +
                   (reason.empty() ? "" : ": " + reason);
    }
}

void printSummary(const StationSummary& summary, bool json, std::ostream& out) {
    // Fixes the order of the counts in both output forms. Results that never occurred are listed
    // too, with 0, so a reader finds the same set in every summary.
    constexpr StationResult kResults[] = {
        StationResult::kWritten,  StationResult::kConfirmed, StationResult::kNotTaken,
        StationResult::kAlreadySet, StationResult::kRefused, StationResult::kFailed,
        StationResult::kGoneBeforeConfirmation};
    if (json) {
        Json counts = Json::object();
        for (const StationResult result : kResults) {
            counts[std::string(stationResultCode(result))] = summary.count(result);
        }
        // Made an array from the start, so that no waiting printer gives [] and not null.
        Json waiting = Json::array();
        for (const StationEvent& printer : summary.waiting) {
            waiting.push_back({{"node", nodeOf(printer)},
                               {"model", std::string(printer.profile->name)},
                               {"serial", printableText(printer.serialNumber)}});
        }
        // An indent of -1 keeps the object on one line, as for the events. The replace handler
        // substitutes bytes that are not valid UTF-8, where the default handler would throw.
        out << Json{{"event", "summary"},
                    {"counts", counts},
                    {"waiting_for_power_cycle", waiting},
                    {"every_written_confirmed", summary.everyWrittenConfirmed}}
                   .dump(-1, ' ', false, Json::error_handler_t::replace)
            << '\n';
        return;
    }
    out << "Summary:";
    const char* separator = " ";
    for (const StationResult result : kResults) {
        out << separator << summary.count(result) << ' ' << stationResultText(result);
        separator = ", ";
    }
    out << "\nStill waiting for their power cycle:";
    if (summary.waiting.empty()) out << " none";
    separator = " ";
    for (const StationEvent& printer : summary.waiting) {
        out << separator << nodeOf(printer) << ' ' << printer.profile->name << ' '
            << printableText(printer.serialNumber);
        separator = ", ";
    }
    out << '\n';
}

// Picks the paths of removed printers for the station's look. A removal without a path adds
// nothing here, but it still makes the list of changes non-empty, so the look itself takes place.
std::vector<std::string> departedNodes(const std::vector<DeviceChange>& changes) {
    std::vector<std::string> nodes;
    for (const DeviceChange& change : changes) {
        if (change.kind == DeviceChange::Kind::kRemoved && !change.printerPath.empty()) {
            nodes.push_back(change.printerPath);
        }
    }
    return nodes;
}

}  // namespace

ExitStatus runWatchCommand(const CliOptions& options, DevicePlatform& platform,
                           DeviceMonitor& monitor, const Console& console,
                           const CliTiming& timing, std::stop_token stop,
                           const StationTiming& stationTiming) {
    StationRecord record;
    std::string error;
    // The record is opened before the service and the station exist, so a path that cannot be
    // opened ends the run before any printer is touched. An empty path means that no record is
    // kept.
    if (!options.recordPath.empty() && !record.open(options.recordPath, error)) {
        console.err << "usbiserial-setting: watch: cannot keep the record: " << error
                    << "; nothing was done\n";
        return ExitStatus::kFailed;
    }
    // A record that cannot be written ends the run as a stop does: a
    // station must not go on setting printers it cannot account for.
    std::stop_source ending;
    // If `stop` was already requested, this runs at once in the constructor, and the loop below is
    // never entered. `ending` is declared first so that it outlives the callback that refers to
    // it.
    std::stop_callback forward(stop, [&ending] { ending.request_stop(); });
    bool recordFailed = false;

    const bool wanted = options.wantedSetting();
    const PrinterService service(platform, options.models, timing, ending.get_token());
    ProvisioningStation station(
        service, platform, wanted,
        [&](const StationEvent& event) {
            if (options.json) {
                console.out << eventJson(event).dump(-1, ' ', false,
                                                     Json::error_handler_t::replace)
                            << '\n';
            } else {
                console.out << eventLine(event, wanted) << '\n';
            }
            // Flushed per event, so that a program reading through a pipe gets each line as it
            // happens.
            console.out.flush();
            // Only outcomes become rows. After the first failed append no other is tried, even if
            // more events arrive before the loop ends, so the error is reported once.
            if (event.kind == StationEvent::Kind::kOutcome && !options.recordPath.empty() &&
                !recordFailed && !record.append(event, error)) {
                recordFailed = true;
                console.err << "usbiserial-setting: watch: cannot write the record: " << error
                            << "; stopping\n";
                ending.request_stop();
            }
        },
        stationTiming);

    console.err << "Watching for " << modelList(options.models) << " printers (through "
                << monitor.source() << "): each is set to iSerialNumber " << settingName(wanted)
                << " as it is plugged in. Stop with Ctrl-C.\n";
    console.err.flush();
    // Counts confirmed printers, not written ones: with a limit of 3, three written and two
    // confirmed keep the loop going until the third is confirmed. Without a limit this is false
    // throughout.
    const auto enough = [&] {
        return options.stopAfter &&
               station.summary().count(StationResult::kConfirmed) >=
                   static_cast<std::size_t>(*options.stopAfter);
    };
    const std::stop_token ended = ending.get_token();
    // One look comes before the first wait, so the station starts without needing a change to be
    // reported.
    station.look();
    while (!ended.stop_requested() && !enough()) {
        // Empty when the station has no look of its own planned; otherwise it bounds the wait, so
        // that a look takes place even if no device changes.
        const auto due = station.nextLookIn();
        // Idle, a long wait: a change or the stop ends it at once.
        const std::vector<DeviceChange> changes =
            monitor.wait(due.value_or(std::chrono::minutes(10)), ended);
        // A stop also ends the wait, so it is checked again here to keep a new look from starting
        // after it.
        if (ended.stop_requested()) break;
        // The ten minutes ran out with nothing due: wait again without a look. Had a look been
        // due, the same empty list would lead on to it.
        if (changes.empty() && !due) continue;
        station.look(departedNodes(changes));
    }
    station.finish();
    const StationSummary summary = station.summary();
    printSummary(summary, options.json, console.out);
    console.out.flush();
    // A stop by the user is no failure in itself; a written printer left unconfirmed or a lost
    // record row is.
    return summary.everyWrittenConfirmed && !recordFailed ? ExitStatus::kSuccess
                                                          : ExitStatus::kFailed;
}

}  // namespace iserial
