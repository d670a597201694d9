#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "device_platform.h"
#include "model_profile.h"
#include "printer_row.h"
#include "printer_service.h"
#include "result.h"
#include "session_notice.h"

namespace iserial {

// A printer that could not be asked, and why: what a row cannot say.
struct DeviceProblem {
    std::string path;
    DeviceError error;
    bool operator==(const DeviceProblem&) const = default;
};

// The rows of the printers of one model, as a window shows them: the scan
// pass that brings the rows into line with the attached printers, the switch
// that writes the opposite setting to one printer, and closing a row.
//
// It keeps the rows and nothing else: the printers are found, asked and
// written by the printer service, as for every front end, and the session
// maps what the service found onto the rows. The device platform must be
// safe to use from several threads: a pass asks its printers side by side.
// One operation at a time; only requestStop() may come from another thread.
// The accessors read the rows as they stand: call them while no operation
// runs, or from inside the progress handler.
class PrinterSession {
public:
    PrinterSession(const ModelProfile& profile, DevicePlatform& platform,
                   const ServiceTiming& timing = {});

    const ModelProfile& profile() const { return profile_; }
    // In the order they were made: discovery order within a pass.
    const std::vector<PrinterRow>& rows() const { return rows_; }
    // Null when no row has this id (any more).
    const PrinterRow* row(RowId id) const;

    // The scan pass. Rows whose printer is still at its node are marked
    // attached and, while Ready or without a status, take the printer's
    // current status; rows whose printer is gone turn Disconnected (unless a
    // switch got past its identity check); a printer at a node that no row
    // holds gets a new row once it has answered the questions a row needs.
    // A printer that runs out of time, or whose node another program holds
    // for longer than the service waits, is asked nothing more in the pass:
    // its row keeps its status, and it gets no new row until a later pass.
    // When the USB devices cannot be listed at all, every row keeps what it
    // shows and a notice says so.
    // Each printer's findings join the rows as soon as that printer is done
    // (a new row takes its place in discovery order, maybe above one shown
    // already); rows of printers that are gone are marked before any
    // printer is asked.
    void scan();

    // Writes the opposite of the row's setting to its printer through the
    // service, which makes sure right before the write that the printer at
    // the row's node still answers the row's serial number and setting. A
    // printer whose setting has changed is not written; its row shows the
    // setting it has now. While another program holds the node the row says
    // "Please wait..." and the service tries again for a while; a node held
    // throughout leaves the row as it was. A write that failed after its
    // command went out gets a notice: the printer may have the setting now.
    // Does nothing unless the row offers kSwitch.
    void switchSetting(RowId id);

    // Removes a row that offers kClose; false when nothing was removed.
    bool closeRow(RowId id);

    // Whether the window may be closed now: not while a row is being written.
    bool closeAllowed() const;

    // The printers the latest operation could not reach, in the order met.
    const std::vector<DeviceProblem>& problems() const { return problems_; }
    // What the latest operation found that the rows cannot show.
    std::vector<Notice> notices() const;

    // Called whenever the rows have changed during an operation, so that a
    // front end can show them at once: when a switch has marked its row "Now
    // updating", before the printer is written; when a pass has marked the
    // rows of printers that are gone, and each time one of its printers is
    // done. It runs on a thread of the operation (a pass calls it from
    // several), under the session's lock: it may read rows() and
    // closeAllowed(), and must change nothing.
    void setProgressHandler(std::function<void()> handler) { progress_ = std::move(handler); }

    // Whether a pass asks its printers side by side (the default) or one
    // after another. The rows come out the same either way.
    void setParallel(bool parallel) { parallel_ = parallel; }

    // From any thread: the running pass or switch asks no printer anything
    // more, once each exchange under way has ended (a setting write always
    // ends with its data block). The session is of no further use.
    void requestStop() { stop_.request_stop(); }

private:
    struct PrinterFindings;

    PrinterFindings scanPrinter(const std::string& path, const std::vector<RowId>& askedRows,
                                bool known) const;
    PrinterRow* find(RowId id);
    void note(const std::string& path, DeviceError error);
    // Starts an operation: forgets what the latest one found.
    void begin(bool pass);
    void noteFound(const FoundPrinters& found);
    // Maps a checked write onto the row; `before` is the row as the switch
    // found it.
    void takeWrite(PrinterRow& row, const PrinterRow& before, const SurveyedPrinter& printer,
                   const CheckedWrite& write);
    // The name the notices give the printer at `path`.
    std::string displayName(const std::string& path) const;
    // The row that holds the printer found at `path`, if any.
    const PrinterRow* rowAt(const std::string& path) const;
    void tellProgress();

    const ModelProfile& profile_;
    DevicePlatform& platform_;
    std::vector<PrinterRow> rows_;
    RowId nextId_ = 1;
    std::vector<DeviceProblem> problems_;
    std::size_t devicesWithoutNode_ = 0;
    // The display names of the printers the latest discovery left out, in
    // their order.
    std::vector<std::string> leftOut_;
    // Each printer path of the latest discovery, with its display name.
    std::map<std::string, std::string> displayNames_;
    // Whether the latest operation was a pass (and not a switch).
    bool lastWasPass_ = false;
    // The latest operation could not list the USB devices.
    bool devicesUnlisted_ = false;
    // The display names of the printers whose write failed after its
    // command went out.
    std::vector<std::string> mayBeWritten_;
    std::function<void()> progress_;
    // Held while a pass's printer joins its findings to the rows and while
    // the progress handler runs.
    std::mutex mutex_;
    bool parallel_ = true;
    std::stop_source stop_;
    // Carries the stop; keeps how the session's conversations left each
    // node, so that a pass or a switch after a pass starts where the last
    // one ended.
    PrinterService service_;
};

}  // namespace iserial
