#pragma once

#include <memory>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "simulated_printer.h"

// The printers every benchmark of one model runs against: six Ready printers
// of this build's model on a MemoryPlatform, at /dev/usb/lp0 to lp5.
namespace bench {

inline constexpr int kPrinterCount = 6;

struct PrinterPreset {
    std::string serialNumber;
    std::string firmwareVersion;
    bool usbISerial = true;
    // Model-code printers (QM-VT840 only) answer one query more when their
    // row is made.
    bool modelCodePrinter = false;
};

const std::vector<PrinterPreset>& ReadyPrinters();
std::string PrinterPath(int index);

// Adds ReadyPrinters() to `platform`, in order, and answers them.
std::vector<std::shared_ptr<SimulatedPrinter>> AddReadyPrinters(MemoryPlatform& platform);

// Query exchanges (frame write, header read, body read: one open each) that a
// scan pass owes the printers of ReadyPrinters(), worked out from the rules
// of the pass rather than from a run of it:
// - a printer without a row: its status (the known-check), then the queries
//   that make its row;
// - a printer with a Ready row: its status when the rows are matched, and
//   again in the known-check.
int ExpectedExchangesNewPrinters();
int ExpectedExchangesKnownRows();

inline constexpr int kTransfersPerQueryExchange = 3;

}  // namespace bench
