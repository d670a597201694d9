#include "cli_fixture.h"

#include <sstream>

#include "command_line.h"

namespace iserial::testing {

nlohmann::json CliRun::json() const {
    const nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON:\n" << out;
    return parsed;
}

Lines commands(const SimulatedPrinter& printer) {
    Lines lines;
    for (const CommandRecord& record : printer.log()) {
        lines.push_back(record.argument.empty() ? record.command
                                                : record.command + " " + record.argument);
    }
    return lines;
}

Lines writtenSettings(const SimulatedPrinter& printer) {
    Lines settings;
    for (const CommandRecord& record : printer.log()) {
        if (record.command != "MNT_WT" || record.dataMissing || record.data.size() < 2) continue;
        settings.emplace_back(record.data.begin(), record.data.begin() + 2);
    }
    return settings;
}

Lines surveyCommands(const ModelProfile& profile, bool modelCodePrinter) {
    Lines lines{"STATUS", "INFO SERIAL_NUMBER", "INFO FVER"};
    if (profile.switchRule == SwitchRule::kModelCode) {
        lines.push_back("MNT_RD QVR_MODE_SETTING");
        if (modelCodePrinter) lines.push_back("INFO QVR_PRINTER");
    }
    lines.push_back("STATUS");
    lines.push_back("MNT_RD USB_ISERI_SET");
    return lines;
}

Lines switchCommands() {
    return {"INFO SERIAL_NUMBER", "MNT_RD USB_ISERI_SET", "STATUS", "MNT_WT USB_ISERI_SET"};
}

std::shared_ptr<SimulatedPrinter> CliWorld::addPrinter(const ModelProfile& profile,
                                                       const std::string& path,
                                                       const std::string& serial,
                                                       bool usbSerialOn) {
    auto printer = platform.addPrinter(profile.vendorId, profile.productId, path);
    printer->setSerialNumber(serial);
    printer->setFirmwareVersion(kGoodFirmware);
    printer->setStatus("00000");
    printer->setUsbSerialEnabled(usbSerialOn);
    if (profile.switchRule == SwitchRule::kModelCode) printer->setModeSetting("QVRMD0");
    return printer;
}

CliRun CliWorld::run(const Lines& args) {
    std::ostringstream out;
    std::ostringstream err;
    CliRun result;
    const ParsedCommandLine parsed = parseCommandLine(args, out, err);
    result.status =
        parsed.options ? runCommand(*parsed.options, platform, {out, err}, timing) : parsed.status;
    result.out = out.str();
    result.err = err.str();
    return result;
}

}  // namespace iserial::testing
