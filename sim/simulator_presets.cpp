/*
 * Finds a model's presets by key and builds a configured SimulatedPrinter from one of them. A
 * separate call attaches an observer that prints each command and power-cycles the printer once a
 * USB serial setting has been written. The observer belongs to one printer, so it is attached once
 * for each printer made.
 */
#include "simulator_presets.h"

#include <cstdio>
#include <optional>
#include <string>

namespace iserial::simulator_presets {
namespace {

// A preset's reply: nullptr is none at all, not the simulated printer's
// default.
std::optional<std::string> reply(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

const ModelPreset* presetOf(std::string_view key) {
    for (const ModelPreset& model : kModels) {
        if (key == model.key) return &model;
    }
    return nullptr;
}

void printCommandsAndApplyWrites(SimulatedPrinter& printer, const std::string& device) {
    SimulatedPrinter* raw = &printer;
    // The observer holds a raw pointer to the printer, so it must not run after that printer is
    // destroyed. The name is copied because the caller's string may be gone by then.
    printer.setCommandObserver([device, raw](const CommandRecord& record) {
        std::printf("%s\n", record.text(device).c_str());
        if (record.command == "MNT_WT" && record.argument == "USB_ISERI_SET" &&
            !record.dataMissing) {
            raw->powerCycle();
            std::printf("%s  power-cycled: iSerialNumber is now %s\n", device.c_str(),
                        raw->usbSerialEnabled() ? "enabled" : "disabled");
        }
        // Output to a pipe is block-buffered, so without the flush a reader would see commands
        // late.
        std::fflush(stdout);
    });
}

std::shared_ptr<SimulatedPrinter> makePrinter(const PrinterPreset& preset, int latencyMs) {
    auto printer = std::make_shared<SimulatedPrinter>();
    printer->setReplyLatencyMs(latencyMs);
    printer->setSerialNumber(preset.serialNumber);
    printer->setFirmwareVersion(preset.firmwareVersion);
    printer->setStatus("00000");
    printer->setUsbSerialEnabled(preset.usbISerial);
    printer->setModeSetting(reply(preset.modeSetting));
    printer->setModelCodeReply(reply(preset.modelCodeReply));
    return printer;
}

}  // namespace iserial::simulator_presets
