#include "printer_rules.h"

namespace iserial {
namespace {

// Exactly "01" is on and exactly "00" off. Anything else (a trailing blank,
// one digit, a stray byte) says nothing for sure, and a guess could make a
// switch write what the printer already has or report it unchanged.
Result<bool> settingFromReply(const Result<std::string>& reply) {
    if (!reply) return reply.error();
    if (*reply == "01") return true;
    if (*reply == "00") return false;
    return DeviceError::kBadReply;
}

}  // namespace

bool isFirmwareUpdatingReply(std::string_view statusReply, const ModelProfile& profile) {
    return statusReply == profile.firmwareUpdatingReply;
}

Result<PrinterRow> askForRow(PrinterConversation& printer, const ModelProfile& profile) {
    const Result<std::string> serial = printer.ask(PrinterQuery::kSerialNumber);
    if (!serial) return serial.error();
    const Result<std::string> firmware = printer.ask(PrinterQuery::kFirmwareVersion);
    if (!firmware) return firmware.error();
    PrinterRow row;
    row.serialNumber = *serial;
    row.firmwareVersion = *firmware;
    row.devicePath = printer.path();
    row.attached = true;

    switch (profile.switchRule) {
        case SwitchRule::kModelCode: {
            const Result<std::string> mode = printer.ask(PrinterQuery::kModelCodeMode);
            if (!mode) return mode.error();
            row.modelCodePrinter = isModelCodeModeReply(*mode, profile);
            if (row.modelCodePrinter) {
                if (const Result<std::string> code = printer.ask(PrinterQuery::kModelCode)) {
                    row.modelCode = std::string(modelCodeOf(*code));
                }
            }
            break;
        }
        case SwitchRule::kMinimumFirmware:
            if (firmwareVersionNumber(row.firmwareVersion) < profile.minimumFirmwareVersion) {
                // Nothing reads the setting of a printer that may not be switched.
                row.status = RowStatus::kFirmwareTooOld;
                return row;
            }
            break;
    }

    const Result<std::string> status = printer.ask(PrinterQuery::kStatus);
    row.status = status ? statusFromReply(*status) : RowStatus::kNone;
    // A row shows a setting the printer said; a guessed one could make Switch
    // write what the printer already has.
    const Result<bool> setting = settingFromReply(printer.ask(PrinterQuery::kUsbSerialSetting));
    if (!setting) return setting.error();
    if (printer.timedOut()) return DeviceError::kTimeout;
    row.usbSerialEnabled = *setting;
    return row;
}

bool canSwitch(const PrinterRow& row, const ModelProfile& profile) {
    switch (profile.switchRule) {
        case SwitchRule::kModelCode:
            return !row.modelCodePrinter || modelCodeAllowsSwitch(row.modelCode, profile);
        case SwitchRule::kMinimumFirmware:
            return firmwareVersionNumber(row.firmwareVersion) >= profile.minimumFirmwareVersion;
    }
    return false;
}

SwitchAttempt switchIfStillTheSame(PrinterConversation& printer, const std::string& serialNumber,
                                   bool shownSetting, bool wanted,
                                   const std::function<void()>& beforeWrite) {
    using Outcome = SwitchAttempt::Outcome;
    const Result<std::string> serial = printer.ask(PrinterQuery::kSerialNumber);
    if (!serial || *serial != serialNumber) return {Outcome::kNotTheSamePrinter, std::nullopt};
    const Result<bool> setting = settingFromReply(printer.ask(PrinterQuery::kUsbSerialSetting));
    if (!setting) return {Outcome::kNotTheSamePrinter, std::nullopt};
    const bool actual = *setting;
    if (actual != shownSetting) return {Outcome::kSettingDiffers, actual};

    if (beforeWrite) beforeWrite();
    // A reachability check: a busy or not-ready printer is written all the same.
    if (!printer.ask(PrinterQuery::kStatus)) return {Outcome::kFailed, actual};
    if (!printer.writeUsbSerialSetting(wanted)) return {Outcome::kFailed, actual};
    return {Outcome::kWritten, actual};
}

}  // namespace iserial
