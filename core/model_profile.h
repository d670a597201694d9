#pragma once

#include <cstdint>
#include <string_view>

namespace iserial {

// What a model's printer must satisfy before its setting may be switched.
enum class SwitchRule {
    // A model-code printer (its mode reply begins with the profile's
    // modelCodeModePrefix) may be switched only when its model code is one
    // of switchableModelCodes; others always.
    kModelCode,
    // The firmware must be at least minimumFirmwareVersion; an older one
    // gets no Switch at all.
    kMinimumFirmware,
};

// Everything that differs between the printer models, as data. Each window
// program links the profile of its own model; the command line links all.
struct ModelProfile {
    std::string_view key;          // "qm-vt840": as ISERIAL_MODELS and res/models/ name it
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
    // The status reply of a printer that is updating its firmware, exactly.
    std::string_view firmwareUpdatingReply;
    // Under kModelCode: how a model-code printer's mode reply begins (in any
    // letter case), and the codes that may be switched, one character each
    // (in any letter case). Unused under kMinimumFirmware.
    std::string_view modelCodeModePrefix;
    std::string_view switchableModelCodes;
};

// The number in a firmware version text: the six characters from its first
// blank, dots removed, read as a C library integer conversion reads them
// (white space, a sign, digits up to the first other character). A text
// without a blank, or without digits there, gives 0. "FW 02.00" gives 200.
int firmwareVersionNumber(std::string_view text);

// Whether a mode-setting reply names a model-code printer: it begins with
// the model's prefix in any letter case.
bool isModelCodeModeReply(std::string_view reply, const ModelProfile& profile);

// The model code of a model-code reply: its fifth character, or empty.
std::string_view modelCodeOf(std::string_view reply);

// Whether a model-code printer with this code may be switched: it is one
// character, one of the model's switchable codes in any letter case.
bool modelCodeAllowsSwitch(std::string_view code, const ModelProfile& profile);

}  // namespace iserial
