#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "simulated_printer.h"

// The printers the simulators play, the same on Linux (usbiserial-simulator)
// and under Wine (wine-printer-simulator), so that what the README and the
// guides in docs/ show of one holds for the other.
namespace iserial::simulator_presets {

struct PrinterPreset {
    const char* serialNumber;
    const char* firmwareVersion;
    bool usbISerial;
    const char* modeSetting;     // nullptr: the printer knows no model codes
    const char* modelCodeReply;  // nullptr: no reply
    const char* about;
    // No usblp node: on Linux the program reaches it through libusb.
    bool withoutUsblpNode = false;
};

inline constexpr int kPresetCount = 4;

// The simulated printers of a model; the model itself comes from the
// models' list by its key.
struct ModelPreset {
    const char* key;
    PrinterPreset printers[kPresetCount];
};

inline constexpr ModelPreset kModels[] = {
    {"qm-vt840",
     {{"QM8400001", "QMVT840 01.21", true, "QVRMD0", nullptr, "iSerialNumber enabled"},
      {"QM8400002", "QMVT840 01.21", false, "QVRMD0", nullptr, "iSerialNumber disabled"},
      {"QM8400003", "QMVT840 01.21", true, "QVRMD1", "0000B",
       "model-code printer with code B, which may not be switched"},
      {"QM8400004", "QMVT840 01.21", true, "QVRMD0", nullptr,
       "iSerialNumber enabled, no usblp node (libusb)", true}}},
    {"vt-kb7",
     {{"KB7000001", "VTKB7 02.10", true, nullptr, nullptr, "iSerialNumber enabled"},
      {"KB7000002", "VTKB7 02.00", false, nullptr, nullptr, "iSerialNumber disabled"},
      {"KB7000003", "VTKB7 01.50", true, nullptr, nullptr,
       "firmware 01.50, below the 2.00 the program needs"},
      {"KB7000004", "VTKB7 02.10", false, nullptr, nullptr,
       "iSerialNumber disabled, no usblp node (libusb)", true}}},
};

// The presets of the model with this key; null when there are none.
const ModelPreset* presetOf(std::string_view key);

// Prints each command `printer` takes, under the name `device`, and applies
// a written setting at once, as if the printer had been power-cycled: what
// a simulator shows of its printers.
void printCommandsAndApplyWrites(SimulatedPrinter& printer, const std::string& device);

// A Ready printer as `preset` describes it, answering after `latencyMs`.
std::shared_ptr<SimulatedPrinter> makePrinter(const PrinterPreset& preset, int latencyMs);

}  // namespace iserial::simulator_presets
