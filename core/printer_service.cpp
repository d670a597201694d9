#include "printer_service.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "ascii_text.h"
#include "parallel_jobs.h"
#include "printable_text.h"
#include "row_status.h"

namespace iserial {
namespace {

using Outcome = SetResult::Outcome;

std::vector<std::string> unique(const std::vector<std::string>& names) {
    std::vector<std::string> once;
    for (const std::string& name : names) {
        if (std::find(once.begin(), once.end(), name) == once.end()) once.push_back(name);
    }
    return once;
}

// A node as the user named it, and the attached node it reaches; when it
// reaches none, `reason` says why.
struct NamedNode {
    std::string named;
    std::optional<std::string> attached;
    std::string reason;
};

#ifndef _WIN32
// The path with every symlink in it followed and "." and ".." taken, a
// trailing "/" included; nullopt with `why` when a part of it is missing or
// cannot be read. Walked part by part with lstat() and readlink(), as
// umockdev's preload sees them in the tests, where glibc's realpath() does
// not.
std::optional<std::filesystem::path> resolvedPath(const std::string& path, std::string& why) {
    namespace fs = std::filesystem;
    constexpr int kMaxLinks = 40;  // as the kernel allows
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) {
        why = error.message();
        return std::nullopt;
    }
    std::vector<fs::path> left(absolute.begin(), absolute.end());
    std::reverse(left.begin(), left.end());
    fs::path done = "/";
    int links = 0;
    while (!left.empty()) {
        const fs::path part = left.back();
        left.pop_back();
        if (part.empty() || part == "/" || part == ".") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        const fs::path next = done / part;
        const fs::file_status status = fs::symlink_status(next, error);
        if (error || !fs::exists(status)) {
            why = error ? error.message()
                        : std::make_error_code(std::errc::no_such_file_or_directory).message();
            return std::nullopt;
        }
        if (!fs::is_symlink(status)) {
            done = next;
            continue;
        }
        const fs::path target = fs::read_symlink(next, error);
        if (error || ++links > kMaxLinks) {
            why = error ? error.message()
                        : std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
            return std::nullopt;
        }
        if (target.is_absolute()) done = "/";
        std::vector<fs::path> parts(target.begin(), target.end());
        left.insert(left.end(), parts.rbegin(), parts.rend());
    }
    return done;
}
#endif

// Whether `named` names the attached node: its path or its display name,
// on Windows without regard to case, as Windows compares device names.
bool nameMatches(const std::string& named, const PrinterNode& attached) {
#ifdef _WIN32
    return equalsIgnoringAsciiCase(named, attached.path) ||
           equalsIgnoringAsciiCase(named, attached.displayName);
#else
    return named == attached.path || named == attached.displayName;
#endif
}

// The attached node a path names: the node itself or its display name, or on
// a system whose nodes are files, a symlink to it or a path to it with "."
// or ".." or a trailing "/". The attached nodes are resolved the same way
// for the comparison.
NamedNode resolveNode(const std::string& path, const FoundPrinters& found,
                      const std::string& models) {
    NamedNode node{path, std::nullopt, "no " + models + " printer at this node"};
    for (const PrinterNode& attached : found.nodes) {
        if (attached.path == path) {
            node.attached = path;
            return node;
        }
    }
    for (const PrinterNode& attached : found.nodes) {
        if (!path.empty() && nameMatches(path, attached)) {
            node.attached = attached.path;
            return node;
        }
    }
#ifndef _WIN32
    // On Windows a node is an interface path, not a file.
    if (path.empty() || path.rfind("usb:", 0) == 0) return node;
    // A plain absolute path that is no symlink names no other node.
    const std::filesystem::path given(path);
    std::error_code error;
    if (given.is_absolute() && given.lexically_normal() == given && given.has_filename() &&
        !std::filesystem::is_symlink(std::filesystem::symlink_status(given, error))) {
        return node;
    }
    std::string why;
    const std::optional<std::filesystem::path> resolved = resolvedPath(path, why);
    if (!resolved) {
        node.reason = "cannot resolve this path: " + why;
        return node;
    }
    for (const PrinterNode& attached : found.nodes) {
        std::string ignored;
        if (*resolved == std::filesystem::path(attached.path) ||
            resolved == resolvedPath(attached.path, ignored)) {
            node.attached = attached.path;
            return node;
        }
    }
    if (*resolved != std::filesystem::path(path)) node.reason += " (" + resolved->string() + ")";
#endif
    return node;
}

// What becomes of a printer before anything is written to it; nullopt when
// it is to be written.
std::optional<std::pair<Outcome, std::string>> judge(const SurveyedPrinter& printer, bool wanted) {
    if (!printer.hasNode() || printer.error || printer.stopped) {
        return std::pair{Outcome::kFailed, problemText(printer) + "; nothing written"};
    }
    if (printer.setting() == wanted) return std::pair{Outcome::kUnchanged, std::string()};
    if (refusalOf(printer)) return std::pair{Outcome::kRefused, problemText(printer)};
    return std::nullopt;
}

CheckedWrite outcomeOf(const SwitchAttempt& attempt, std::optional<DeviceError> error, bool stopped,
                       bool frameSent) {
    CheckedWrite write;
    write.error = error;
    switch (attempt.outcome) {
        case SwitchAttempt::Outcome::kWritten:
            write.outcome = Outcome::kWritten;
            return write;
        case SwitchAttempt::Outcome::kSettingDiffers:
            // Only a printer without the wanted setting is written, so it
            // has the wanted one now.
            write.outcome = Outcome::kUnchanged;
            write.reason = "changed since it was read";
            return write;
        case SwitchAttempt::Outcome::kNotReady:
        case SwitchAttempt::Outcome::kNotTheSamePrinter:
        case SwitchAttempt::Outcome::kFailed:
            break;
    }
    write.outcome = Outcome::kFailed;
    // A stop refuses an exchange before its first byte, the write's too.
    if (stopped && !error) {
        write.stopped = true;
        write.reason = "stopped before it was written; nothing written";
        return write;
    }
    if (attempt.outcome == SwitchAttempt::Outcome::kNotTheSamePrinter) {
        write.notTheSamePrinter = true;
        write.reason = error ? "could not make sure it is the same printer (" +
                                   std::string(describe(*error)) + "); nothing written"
                             : "another printer answers at this node now; nothing written";
        return write;
    }
    const std::string why(describe(error.value_or(DeviceError::kIo)));
    // Only a frame that went out can have changed the printer.
    if (!frameSent) {
        write.reason = "setting failed (" + why + "); nothing written";
        return write;
    }
    write.mayBeWritten = true;
    write.reason = "setting failed (" + why +
                   ") after its command went out; it may have been written: list the printer "
                   "after a power cycle to see what it has";
    return write;
}

// The printers a set names, in the order they were named: each with its
// printer and, when it is settled before any write, its outcome.
struct Selection {
    SetReport report;
    std::vector<bool> settled;
};

void addSelected(Selection& selection, std::string target, const SurveyedPrinter& printer,
                 bool wanted) {
    SetResult result;
    result.target = std::move(target);
    result.printer = printer;
    const auto judged = judge(printer, wanted);
    if (judged) std::tie(result.outcome, result.reason) = *judged;
    selection.report.results.push_back(std::move(result));
    selection.settled.push_back(judged.has_value());
}

void addNotFound(Selection& selection, std::string target, std::string reason) {
    SetResult result;
    result.target = std::move(target);
    result.outcome = Outcome::kNotFound;
    result.reason = std::move(reason);
    selection.report.results.push_back(std::move(result));
    selection.settled.push_back(true);
}

Selection select(const SetRequest& request, const std::vector<NamedNode>& nodes,
                 const std::vector<SurveyedPrinter>& surveyed, const std::string& models) {
    const bool wanted = request.wanted;
    Selection selection;
    if (request.all) {
        for (const SurveyedPrinter& printer : surveyed) addSelected(selection, {}, printer, wanted);
        return selection;
    }
    if (!request.nodes.empty()) {
        std::vector<std::string> taken;
        for (const NamedNode& node : nodes) {
            const auto at =
                std::find_if(surveyed.begin(), surveyed.end(), [&](const SurveyedPrinter& p) {
                    return node.attached && p.node == *node.attached;
                });
            if (at == surveyed.end()) {
                addNotFound(selection, node.named, node.reason);
            } else if (std::find(taken.begin(), taken.end(), at->node) == taken.end()) {
                // A printer named twice, in two spellings, is set once.
                taken.push_back(at->node);
                addSelected(selection, node.named, *at, wanted);
            }
        }
        return selection;
    }
    std::vector<SurveyedPrinter>& unreachable = selection.report.unreachable;
    for (const SurveyedPrinter& printer : surveyed) {
        if (!printer.row) unreachable.push_back(printer);
    }
    for (const std::string& serial : unique(request.serials)) {
        std::vector<const SurveyedPrinter*> matches;
        for (const SurveyedPrinter& printer : surveyed) {
            if (printer.row && printableText(printer.row->serialNumber) == serial) {
                matches.push_back(&printer);
            }
        }
        if (matches.empty()) {
            addNotFound(selection, serial,
                        unreachable.empty()
                            ? "no attached " + models + " printer has this serial number"
                            : "no printer that answered has this serial number; " +
                                  std::to_string(unreachable.size()) + " could not be asked");
        } else if (matches.size() == 1) {
            addSelected(selection, serial, *matches[0], wanted);
        } else {
            // Which of them the user meant cannot be told: none is written.
            for (const SurveyedPrinter* match : matches) {
                std::string others;
                for (const SurveyedPrinter* other : matches) {
                    if (other == match) continue;
                    others += (others.empty() ? "" : ", ") + other->displayName;
                }
                addSelected(selection, serial, *match, wanted);
                if (!selection.settled.back()) {
                    SetResult& result = selection.report.results.back();
                    result.outcome = Outcome::kFailed;
                    result.reason = "the printer at " + others +
                                    " has the same serial number; name one with --node; "
                                    "nothing written";
                    selection.settled.back() = true;
                }
            }
        }
    }
    return selection;
}

}  // namespace

std::vector<SurveyedPrinter> SetReport::asked() const {
    std::vector<SurveyedPrinter> printers = unreachable;
    for (const SetResult& result : results) {
        if (result.printer) printers.push_back(*result.printer);
    }
    return printers;
}

PrinterService::PrinterService(DevicePlatform& platform, std::vector<const ModelProfile*> models,
                               const ServiceTiming& timing, std::stop_token stop)
    : platform_(platform), models_(std::move(models)), timing_(timing), stop_(std::move(stop)) {}

FoundPrinters PrinterService::find(const DiscoveryLimits& limits) const {
    return findPrinters(platform_, models_, limits);
}

std::vector<SurveyedPrinter> PrinterService::survey(
    const FoundPrinters& found, const std::vector<std::string>& onlyNodes) const {
    std::vector<PrinterNode> toAsk;
    for (const PrinterNode& node : found.nodes) {
        if (onlyNodes.empty() ||
            std::find(onlyNodes.begin(), onlyNodes.end(), node.path) != onlyNodes.end()) {
            toAsk.push_back(node);
        }
    }
    std::vector<SurveyedPrinter> surveyed =
        surveyPrinters(platform_, toAsk, timing_.busy, stop_, &history_);
    if (onlyNodes.empty()) {
        for (const ModelProfile* model : found.withoutNode) {
            surveyed.push_back(SurveyedPrinter::withoutNode(model));
        }
    }
    return surveyed;
}

SurveyedPrinter PrinterService::surveyPrinter(DeviceChannel& channel,
                                              const ModelProfile& profile) const {
    return iserial::surveyPrinter(channel, profile, timing_.busy, stop_, &history_);
}

StatusCheck PrinterService::checkStatus(DeviceChannel& channel, std::size_t rowsAsking) const {
    auto attempted =
        retryWhileBusy(channel, timing_.busy, stop_, &history_, [&](PrinterConversation& printer) {
            std::vector<std::optional<RowStatus>> statuses;
            for (std::size_t i = 0; i < rowsAsking; ++i) {
                const Result<std::string> reply = printer.ask(PrinterQuery::kStatus);
                // A failed query reads as an empty reply, which is no
                // status; one that ran out of time says nothing at all; a
                // printer that went away is not there to say anything.
                if (!reply && reply.error() == DeviceError::kGone) {
                    statuses.emplace_back(RowStatus::kDisconnected);
                } else if (reply || reply.error() != DeviceError::kTimeout) {
                    statuses.emplace_back(statusFromReply(reply ? *reply : std::string()));
                } else {
                    statuses.emplace_back();
                }
            }
            // What it says is the rows' business only; the question stays,
            // as every printer of a pass is asked it.
            static_cast<void>(printer.askLast(PrinterQuery::kStatus));
            return statuses;
        });
    return {std::move(attempted.result), attempted.firstError};
}

CheckedWrite PrinterService::writeChecked(DeviceChannel& channel, SurveyedPrinter& printer,
                                          bool wanted, const std::function<void()>& beforeWrite,
                                          const std::function<void()>& waiting) const {
    if (const auto judged = judge(printer, wanted)) {
        CheckedWrite write;
        std::tie(write.outcome, write.reason) = *judged;
        write.error = printer.error;
        return write;
    }
    PrinterRow& row = *printer.row;
    bool frameSent = false;
    const auto attempted = retryWhileBusy(
        channel, timing_.busy, stop_, &history_,
        [&](PrinterConversation& conversation) {
            SwitchAttempt attempt = switchIfStillTheSame(conversation, row.serialNumber,
                                                         row.usbSerialEnabled, wanted, beforeWrite);
            frameSent = frameSent || conversation.settingFrameSent();
            return attempt;
        },
        waiting);
    const SwitchAttempt& attempt = attempted.result;
    if (attempt.outcome == SwitchAttempt::Outcome::kNotReady) {
        // Refused as the survey would have refused it, had the printer said
        // this status then.
        row.status = statusFromReply(attempt.statusReply);
        return {Outcome::kRefused, problemText(printer), attempted.firstError};
    }
    if (attempt.outcome == SwitchAttempt::Outcome::kSettingDiffers) {
        row.usbSerialEnabled = *attempt.actualSetting;
    }
    return outcomeOf(attempt, attempted.firstError, attempted.stopped, frameSent);
}

SetReport PrinterService::set(const SetRequest& request, const FoundPrinters& found) const {
    // Named nodes are the only ones asked; otherwise every printer is.
    const std::string models = modelList(models_);
    std::vector<NamedNode> nodes;
    std::vector<std::string> toAsk;
    for (const std::string& path : unique(request.nodes)) {
        nodes.push_back(resolveNode(path, found, models));
        if (nodes.back().attached) toAsk.push_back(*nodes.back().attached);
    }
    // No node named is attached: there is nobody to ask (no list means all).
    const bool nobody = !request.nodes.empty() && toAsk.empty();
    Selection selection = select(
        request, nodes, nobody ? std::vector<SurveyedPrinter>{} : survey(found, toAsk), models);
    std::vector<SetResult>& results = selection.report.results;
    std::vector<std::size_t> toWrite;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (selection.settled[i]) continue;
        if (request.dryRun) {
            results[i].outcome = Outcome::kWouldWrite;
        } else {
            toWrite.push_back(i);
        }
    }
    std::vector<std::unique_ptr<DeviceChannel>> channels;
    for (const std::size_t i : toWrite) {
        channels.push_back(platform_.makeChannel(results[i].printer->node));
    }
    runInParallel(toWrite.size(), [&](std::size_t k) {
        SetResult& result = results[toWrite[k]];
        const CheckedWrite write = writeChecked(*channels[k], *result.printer, request.wanted);
        result.outcome = write.outcome;
        result.reason = write.reason;
    });
    return std::move(selection.report);
}

void PrinterService::awaitPowerCycle(SetReport& report, bool wanted, std::chrono::seconds timeout,
                                     const std::function<void(const SetResult&)>& settled) const {
    std::vector<PowerCycleWait::Written> written;
    std::vector<std::size_t> writtenAt;
    for (std::size_t i = 0; i < report.results.size(); ++i) {
        const SetResult& result = report.results[i];
        if (result.outcome != Outcome::kWritten) continue;
        const SurveyedPrinter& printer = *result.printer;
        written.push_back({printer.profile, printer.row->serialNumber, printer.node, wanted});
        writtenAt.push_back(i);
    }
    if (written.empty()) return;
    PowerCycleWait wait(platform_, written, timing_.powerCycle, stop_);
    wait.run(timeout, [&](std::size_t i, const PowerCycleWait::Outcome& outcome) {
        SetResult& result = report.results[writtenAt[i]];
        result.wait = outcome;
        if (settled) settled(result);
    });
}

}  // namespace iserial
