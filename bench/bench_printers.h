#pragma once

#include <memory>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "model_profile.h"
#include "printer_row.h"
#include "simulated_printer.h"

// The printers the benchmarks run against, on a MemoryPlatform at
// /dev/usb/lp0, lp1, ...
namespace iserial::bench {

inline constexpr int kPrinterCount = 6;
// Frame write, header read, body read, on one open of the node.
inline constexpr int kTransfersPerQueryExchange = 3;

struct PrinterPreset {
    std::string serialNumber;
    std::string firmwareVersion;
    bool usbSerialEnabled = true;
    // Under the model-code rule, a model-code printer is asked one query
    // more when its row is made.
    bool modelCodePrinter = false;
};

// kPrinterCount Ready printers of the model, both settings among them;
// under the model-code rule two of them are model-code printers whose code
// may be switched, so that the counts cover the query only they get.
std::vector<PrinterPreset> readyPrinters(const ModelProfile& profile);

// `count` printers like the first of readyPrinters(), each with its own
// serial number: every one is asked exactly what the first is.
std::vector<PrinterPreset> alikePrinters(const ModelProfile& profile, int count);

std::string printerPath(int index);

// Adds the presets to `platform`, in order, at printerPath(0), (1), ...
std::vector<std::shared_ptr<SimulatedPrinter>> addPrinters(
    MemoryPlatform& platform, const ModelProfile& profile,
    const std::vector<PrinterPreset>& presets);

// Whether `rows` are one Ready row for each of `count` printers.
bool allReady(const std::vector<PrinterRow>& rows, int count);

// The device opens and transfers a scan pass owes the printers of
// readyPrinters(), worked out from the rules of the pass rather than from a
// run of it. Every query exchange is one open and three transfers; a
// conversation adds its reads for a silent line:
// - a printer without a row: its status (the check for a firmware update),
//   then the questions that make its row, the serial number again last; a
//   read for a silent line before the first question (nothing is known of
//   the node yet) and one after the last;
// - a printer with a Ready row: its status for the row, and again in the
//   check for a firmware update, the last question; no read for a silent
//   line before the first, since the pass that made the row ended silent,
//   and one after the last.
struct PassCounts {
    int opens = 0;
    int transfers = 0;
};
PassCounts expectedCountsNewPrinters(const ModelProfile& profile);
PassCounts expectedCountsKnownRows();

// Whether a transfer of a pass went as a sound printer makes it go: done,
// or a read for a silent line that got nothing.
bool transferAsExpected(const MemoryPlatform::TransferRecord& transfer);

}  // namespace iserial::bench
