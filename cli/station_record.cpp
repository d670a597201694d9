/*
 * Keeps a CSV file of station events, one row per event. open() comes first: it opens the file for
 * appending and writes the header if the file is empty. append() then turns an event into cells
 * and the cells into a quoted line, which write() flushes and syncs before it reports success.
 * Failures come back as false with the reason in `error`.
 */
#include "station_record.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "printable_text.h"
#include "printer_survey.h"

namespace iserial {
namespace {

// An unset setting gives an empty cell and does not reach settingName().
std::string settingCell(std::optional<bool> setting) {
    return setting ? settingName(setting) : std::string();
}

}  // namespace

std::string isoUtcTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
#ifdef _WIN32
    // The arguments are in the opposite order to those of gmtime_r() below.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

const std::vector<std::string>& StationRecord::header() {
    // The order must match cells(). A file that already has content keeps its old header, so
    // changed columns would not fit it.
    static const std::vector<std::string> kHeader{
        "time", "model", "serial_number", "node", "setting_before", "setting_after", "result"};
    return kHeader;
}

std::vector<std::string> StationRecord::cells(const StationEvent& outcome) {
    std::string result(outcome.result ? stationResultText(*outcome.result) : "");
    const bool why = outcome.result == StationResult::kRefused ||
                     outcome.result == StationResult::kFailed;
    if (why && !outcome.reason.empty()) result += ": " + oneLine(outcome.reason);
    return {isoUtcTime(outcome.time),
            outcome.profile != nullptr ? std::string(outcome.profile->name) : std::string(),
            printableText(outcome.serialNumber),
            outcome.displayName.empty() ? outcome.node : outcome.displayName,
            settingCell(outcome.settingBefore),
            settingCell(outcome.settingAfter),
            result};
}

// Quotes a cell only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// say "hi" becomes "say ""hi""".
std::string StationRecord::line(const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) text += ',';
        const std::string& cell = cells[i];
        if (cell.find_first_of(",\"\r\n") == std::string::npos) {
            text += cell;
            continue;
        }
        text += '"';
        for (const char c : cell) {
            if (c == '"') text += '"';
            text += c;
        }
        text += '"';
    }
    return text + "\r\n";
}

StationRecord::~StationRecord() {
    if (file_ != nullptr) std::fclose(file_);
}

bool StationRecord::open(const std::string& path, std::string& error) {
    path_ = path;
    // Binary: the rows end in CR LF as RFC 4180 has them, on every system.
    file_ = std::fopen(path.c_str(), "ab");
    if (file_ == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Where an append stream starts out is up to the C library, so the position is moved to the
    // end before ftell() can tell the size.
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (std::ftell(file_) > 0) return true;
    return write(line(header()), error);
}

bool StationRecord::append(const StationEvent& outcome, std::string& error) {
    return write(line(cells(outcome)), error);
}

bool StationRecord::write(const std::string& text, std::string& error) {
    if (file_ == nullptr) {
        error = "no record file is open";
        return false;
    }
    // The order matters: fflush() hands the row to the system, and the sync covers just what the
    // system holds. A short write skips both.
    const bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size() &&
                         std::fflush(file_) == 0;
#ifdef _WIN32
    const bool synced = written && _commit(_fileno(file_)) == 0;
#else
    // A pipe or a terminal cannot be synced, and needs no syncing.
    const bool synced = written && (fsync(fileno(file_)) == 0 || errno == EINVAL);
#endif
    if (!synced) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace iserial
