#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "simulated_printer.h"

// What the tests of every layer need of a simulated printer: one set up as
// a Ready printer, and what it took.
namespace iserial::test_printers {

using Lines = std::vector<std::string>;

// A firmware text both models accept: 2.10 after the first blank.
inline constexpr char kGoodFirmware[] = "FW 02.10";
// What the session and the window tell the user once a setting is written.
inline constexpr char kPowerCycle[] =
    "Please power-cycle the printer\nnow to complete the process !";

// Ready: status "00000", kGoodFirmware, mode setting "QVRMD0" (which a
// printer of the model-code model answers and the other model is never
// asked), the given serial number and setting.
inline void makeReady(SimulatedPrinter& printer, const std::string& serial, bool usbSerialOn) {
    printer.setSerialNumber(serial);
    printer.setFirmwareVersion(kGoodFirmware);
    printer.setStatus("00000");
    printer.setUsbSerialEnabled(usbSerialOn);
    printer.setModeSetting("QVRMD0");
}

inline std::shared_ptr<SimulatedPrinter> readyPrinter(const std::string& serial,
                                                      bool usbSerialOn = true) {
    auto printer = std::make_shared<SimulatedPrinter>();
    makeReady(*printer, serial, usbSerialOn);
    return printer;
}

// "INFO SERIAL_NUMBER", "STATUS", "MNT_WT USB_ISERI_SET": command and argument.
inline std::string commandLine(const CommandRecord& record) {
    return record.argument.empty() ? record.command : record.command + " " + record.argument;
}

// What the printer took since its `from`th command.
inline Lines commands(const SimulatedPrinter& printer, std::size_t from = 0) {
    Lines lines;
    const std::vector<CommandRecord> log = printer.log();
    for (std::size_t i = from; i < log.size(); ++i) lines.push_back(commandLine(log[i]));
    return lines;
}

inline Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Which setting blocks count as written.
enum class Blocks {
    // The 32 bytes of a whole block.
    kWhole,
    // Any block that got as far as its two digits.
    kWithDigits,
};

// The settings the printer was written ("00", "01"), in order.
inline Lines writtenSettings(const SimulatedPrinter& printer, Blocks blocks) {
    Lines settings;
    for (const CommandRecord& record : printer.log()) {
        if (record.command != "MNT_WT" || record.dataMissing) continue;
        const std::size_t size = record.data.size();
        if (blocks == Blocks::kWhole ? size != 32 : size < 2) continue;
        settings.emplace_back(record.data.begin(), record.data.begin() + 2);
    }
    return settings;
}

// A whole reply as a printer frames it: its header, then `text` and a
// carriage return.
inline std::vector<unsigned char> framedReply(const std::string& text) {
    char header[9];
    std::snprintf(header, sizeof header, "\x1BR%06zu", text.size() + 1);
    const std::string framed = std::string(header, 8) + text + '\r';
    return {framed.begin(), framed.end()};
}

}  // namespace iserial::test_printers
