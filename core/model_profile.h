#pragma once

#include <cstdint>
#include <string_view>

namespace iserial {

// What a model's printer must satisfy before its setting may be switched.
enum class SwitchRule {
    // A model-code printer (its mode reply begins "QVRMD1") may be switched
    // only when its model code is "0" or "A"; others always.
    kModelCode,
    // The firmware must be at least minimumFirmwareVersion; an older one
    // gets no Switch at all.
    kMinimumFirmware,
};

// Everything that differs between the printer models, as data. Each window
// program links the profile of its own model; the command line links all.
struct ModelProfile {
    std::string_view name;         // "QM-VT840": the Printer column, the caption
    std::string_view programName;  // the window program's file name
    std::string_view appId;        // desktop and AppStream ID
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string_view caption;  // the main window's title
    // What a printer whose firmware is too old shows.
    std::string_view firmwareUpdateText;
    SwitchRule switchRule = SwitchRule::kModelCode;
    // As firmwareVersionNumber() reads a version: 200 for 2.00.
    int minimumFirmwareVersion = 0;
};

// The number in a firmware version text: the six characters from its first
// blank, dots removed, read as a C library integer conversion reads them
// (white space, a sign, digits up to the first other character). A text
// without a blank, or without digits there, gives 0. "FW 02.00" gives 200.
int firmwareVersionNumber(std::string_view text);

// Whether a mode-setting reply names a model-code printer: its first six
// characters are "QVRMD1" in any letter case.
bool isModelCodeModeReply(std::string_view reply);

// The model code of a model-code reply: its fifth character, or empty.
std::string_view modelCodeOf(std::string_view reply);

// Whether a model-code printer with this code may be switched.
bool modelCodeAllowsSwitch(std::string_view code);

}  // namespace iserial
