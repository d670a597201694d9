#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "provisioning_station.h"

namespace iserial {

// The station's record: one CSV row (RFC 4180) per printer outcome,
// appended to a file that may hold the rows of earlier runs.
class StationRecord {
public:
    // The columns, as the header names them.
    static const std::vector<std::string>& header();
    // The cells of an outcome: time (ISO 8601, UTC), model, serial number,
    // node, setting before and after ("enabled", "disabled", empty where
    // not known), result ("refused: <why>", "failed: <why>").
    static std::vector<std::string> cells(const StationEvent& outcome);
    // One line of CSV, CR LF at its end: a cell holding a comma, a quote or
    // a line break is quoted, its quotes doubled.
    static std::string line(const std::vector<std::string>& cells);

    StationRecord() = default;
    ~StationRecord();
    StationRecord(const StationRecord&) = delete;
    StationRecord& operator=(const StationRecord&) = delete;

    // Opens `path` for appending, creating it with the header when it is
    // new or empty; false, with `error`, when it cannot.
    bool open(const std::string& path, std::string& error);
    // Appends the outcome's row and hands it to the disk before it
    // returns, so that a crash or a power cut loses no row that was shown;
    // false, with `error`, when it could not.
    bool append(const StationEvent& outcome, std::string& error);

private:
    bool write(const std::string& text, std::string& error);

    std::FILE* file_ = nullptr;
    std::string path_;
};

// "2026-12-18T05:30:12Z".
std::string isoUtcTime(std::chrono::system_clock::time_point time);

}  // namespace iserial
