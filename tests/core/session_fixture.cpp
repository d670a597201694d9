/*
 * Supplies the setup and the checks shared by the session tests. Tests put simulated printers on a
 * MemoryPlatform, let a session talk to them, then read back what happened from two sides: the
 * platform's transfer records show what the host tried to send, and the printer's own log shows
 * what arrived. The two can differ when a fault cuts a transfer short, so a test may need both.
 */
#include "session_fixture.h"

#include <algorithm>

namespace iserial::testing {

const ExpectedModel& expectedFor(const ModelProfile& profile) {
    static const ExpectedModel kModels[] = {
        {&profiles::qmVt840(), "QM-VT840",
         "QM-VT840   USB iSerialNumber Enable/Disable setting tool   V.1.00",
         "Please update to firmware \nversion 1.21 or later."},
        {&profiles::vtKb7(), "VT-KB7",
         "VT-KB7   USB iSerialNumber Enable/Disable setting tool   V.1.00",
         "Please update to firmware \nversion 2.00 or later."},
    };
    for (const ExpectedModel& m : kModels) {
        // Matches by address, so a copy of a profile finds no entry even when its fields are
        // equal.
        if (m.profile == &profile) return m;
    }
    ADD_FAILURE() << "no expectations for " << profile.name;
    // ADD_FAILURE doesn't stop the test, so a valid reference must still be returned; the test is
    // already marked failed.
    return kModels[0];
}

int settingWritesTried(const MemoryPlatform& platform, const std::string& path) {
    static const std::string kWord = "MNT_WT";
    int count = 0;
    for (const MemoryPlatform::TransferRecord& t : platform.transfers()) {
        if (t.direction != MemoryPlatform::Direction::kWrite) continue;
        if (!path.empty() && t.path != path) continue;
        // The length check comes first because the tests after it index and compare up to 8 bytes:
        // ESC, 'P' and the six letters of the word. A data block sent as its own transfer lacks
        // this start and isn't counted.
        if (t.bytes.size() >= 2 + kWord.size() && t.bytes[0] == 0x1B && t.bytes[1] == 'P' &&
            std::equal(kWord.begin(), kWord.end(), t.bytes.begin() + 2)) {
            ++count;
        }
    }
    return count;
}

std::optional<std::string> writtenSetting(const SimulatedPrinter& printer) {
    const std::vector<CommandRecord> log = printer.log();
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->command != "MNT_WT") continue;
        // Only the newest MNT_WT decides: if its block is missing or not 32 bytes long, the result
        // is nullopt even when an earlier write was whole.
        if (it->dataMissing || it->data.size() != 32) return std::nullopt;
        EXPECT_EQ(it->argument, "USB_ISERI_SET");
        EXPECT_EQ(it->data[2], 0x0D);
        // A good block for "01" is those two digits, 0x0D, then 29 zero bytes.
        EXPECT_TRUE(std::all_of(it->data.begin() + 3, it->data.end(),
                                [](unsigned char c) { return c == 0; }));
        return std::string(it->data.begin(), it->data.begin() + 2);
    }
    return std::nullopt;
}

std::string profileName(const ::testing::TestParamInfo<const ModelProfile*>& info) {
    std::string name;
    for (const char c : info.param->name) {
        // GoogleTest allows no hyphen in a parameter name, so "QM-VT840" becomes "QMVT840".
        if (c != '-') name += c;
    }
    return name;
}

std::vector<std::string> SessionTest::newRowCommands(bool modelCodePrinter) const {
    std::vector<std::string> lines{"INFO SERIAL_NUMBER", "INFO FVER"};
    if (modelCodeRule()) {
        lines.push_back("MNT_RD QVR_MODE_SETTING");
        if (modelCodePrinter) lines.push_back("INFO QVR_PRINTER");
    }
    lines.push_back("STATUS");
    lines.push_back("MNT_RD USB_ISERI_SET");
    lines.push_back("INFO SERIAL_NUMBER");
    return lines;
}

std::shared_ptr<SimulatedPrinter> addReadyPrinter(MemoryPlatform& platform,
                                                  const ModelProfile& profile,
                                                  const std::string& path,
                                                  const std::string& serial, bool usbSerialOn) {
    auto printer = platform.addPrinter(profile.vendorId, profile.productId, path);
    test_printers::makeReady(*printer, serial, usbSerialOn);
    return printer;
}

void SessionTest::movePrinter(const std::shared_ptr<SimulatedPrinter>& printer,
                              const std::string& from, const std::string& to) {
    platform.unplug(from);
    // The node must exist again before attach puts the same printer object, not a new one, behind
    // it.
    platform.addDevice(profile().vendorId, profile().productId, {to});
    platform.attach(to, printer);
}

}  // namespace iserial::testing
