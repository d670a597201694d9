#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "model_profiles.h"
#include "printer_session.h"
#include "simulated_printer.h"
#include "test_printers.h"

namespace iserial::testing {

// What the tests expect of each model, written out here rather than taken
// from the profile, so that a wrong value there shows.
struct ExpectedModel {
    const ModelProfile* profile;
    const char* name;
    const char* caption;
    const char* firmwareText;
};
const ExpectedModel& expectedFor(const ModelProfile& profile);

using Transfer = SimulatedPrinter::Transfer;
using Fault = SimulatedPrinter::Fault;
using Lines = std::vector<std::string>;

inline constexpr char kLp0[] = "/dev/usb/lp0";
inline constexpr char kLp1[] = "/dev/usb/lp1";

using test_printers::kGoodFirmware;
using test_printers::kPowerCycle;
inline constexpr char kEnable[] = "USB iSerialNumber = Enable";
inline constexpr char kDisable[] = "USB iSerialNumber = Disable";

using test_printers::commandLine;
using test_printers::commands;
using test_printers::framedReply;
using test_printers::operator+;
// The setting-write frames the host tried to send to `path` (or to any
// node when empty), whether or not the printer took them.
int settingWritesTried(const MemoryPlatform& platform, const std::string& path = {});
// The digits of the last setting block `printer` took whole; nullopt when
// it took none.
std::optional<std::string> writtenSetting(const SimulatedPrinter& printer);

// A Ready printer of `profile` at `path` (test_printers::makeReady).
std::shared_ptr<SimulatedPrinter> addReadyPrinter(MemoryPlatform& platform,
                                                  const ModelProfile& profile,
                                                  const std::string& path,
                                                  const std::string& serial,
                                                  bool usbSerialOn = true);

// Names the instances of a suite run over both profiles.
std::string profileName(const ::testing::TestParamInfo<const ModelProfile*>& info);
inline const ModelProfile* const kBothProfiles[] = {&profiles::qmVt840(), &profiles::vtKb7()};

// A MemoryPlatform with printers of the model on it and a session over it.
class SessionTest : public ::testing::TestWithParam<const ModelProfile*> {
protected:
    const ModelProfile& profile() const { return *GetParam(); }
    bool modelCodeRule() const { return profile().switchRule == SwitchRule::kModelCode; }

    // The commands a pass sends to a printer it makes a new row for, after
    // the status query every printer gets.
    std::vector<std::string> newRowCommands(bool modelCodePrinter = false) const;

    // A Ready printer of the model at `path` (addReadyPrinter).
    std::shared_ptr<SimulatedPrinter> addPrinter(const std::string& path, const std::string& serial,
                                                 bool usbSerialOn = true) {
        return addReadyPrinter(platform, profile(), path, serial, usbSerialOn);
    }
    // Takes `printer` off its old node and serves it from `path`.
    void movePrinter(const std::shared_ptr<SimulatedPrinter>& printer, const std::string& from,
                     const std::string& to);

    std::size_t rowCount() const { return session.rows().size(); }
    const PrinterRow& rowAt(std::size_t i) const { return session.rows().at(i); }
    RowId idAt(std::size_t i) const { return rowAt(i).id; }
    std::string textAt(std::size_t i) const { return statusText(rowAt(i), profile()); }

    MemoryPlatform platform;
    PrinterSession session{profile(), platform};
};

}  // namespace iserial::testing
