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
                // Nothing reads the setting of a printer that may not be
                // switched; its row still shows only what it said.
                const Result<std::string> serialAgain =
                    printer.askLast(PrinterQuery::kSerialNumber);
                if (!serialAgain) return serialAgain.error();
                if (*serialAgain != *serial) return DeviceError::kNotOnePrinter;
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
    // Every answer above belongs to the printer that said this serial
    // number only if it still says it, and says nothing after it: one put in
    // its place between two questions shows in the serial number, a late
    // copy of a reply taken for the next one in what comes after.
    const Result<std::string> serialAgain = printer.askLast(PrinterQuery::kSerialNumber);
    if (!serialAgain) return serialAgain.error();
    if (printer.timedOut()) return DeviceError::kTimeout;
    if (*serialAgain != *serial) return DeviceError::kNotOnePrinter;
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
    SwitchAttempt attempt;
    attempt.outcome = Outcome::kNotTheSamePrinter;
    const Result<std::string> serial = printer.ask(PrinterQuery::kSerialNumber);
    if (!serial || *serial != serialNumber) return attempt;
    const Result<bool> setting = settingFromReply(printer.ask(PrinterQuery::kUsbSerialSetting));
    if (!setting) return attempt;
    // The answers below count only when the serial number asked after them
    // is still the row's and nothing follows it: a printer put in its place
    // between two questions, or a late copy of an earlier reply taken for
    // the next one, shows there.
    const auto stillTheSame = [&] {
        const Result<std::string> again = printer.askLast(PrinterQuery::kSerialNumber);
        return again && *again == serialNumber;
    };
    if (*setting != shownSetting) {
        if (!stillTheSame()) return attempt;
        attempt.outcome = Outcome::kSettingDiffers;
        attempt.actualSetting = *setting;
        return attempt;
    }
    attempt.actualSetting = *setting;

    if (beforeWrite) beforeWrite();
    const Result<std::string> status = printer.ask(PrinterQuery::kStatus);
    if (!status) {
        attempt.outcome = Outcome::kFailed;
        return attempt;
    }
    if (!stillTheSame()) return attempt;
    // A printer that is busy, updating its firmware or not ready may drop or
    // misapply the block: only a Ready printer is written.
    if (statusFromReply(*status) != RowStatus::kReady) {
        attempt.outcome = Outcome::kNotReady;
        attempt.statusReply = *status;
        return attempt;
    }
    attempt.outcome = printer.writeUsbSerialSetting(wanted) ? Outcome::kWritten : Outcome::kFailed;
    return attempt;
}

}  // namespace iserial
