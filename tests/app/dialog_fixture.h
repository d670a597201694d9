#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "main_dialog.h"
#include "memory_platform.h"
#include "model_config.h"
#include "simulated_printer.h"

class QPushButton;

// What the tests expect of each program, written out here rather than taken
// from the program's own configuration, so that a wrong value there shows.
namespace expected {
#if ISERIAL_MODEL_QM_VT840
inline constexpr char kModelName[] = "QM-VT840";
inline constexpr char kCaption[] =
    "QM-VT840   USB iSerialNumber Enable/Disable setting tool   V.1.00";
inline constexpr char kText112[] = "Please update to firmware \nversion 1.21 or later.";
#else
inline constexpr char kModelName[] = "VT-KB7";
inline constexpr char kCaption[] =
    "VT-KB7   USB iSerialNumber Enable/Disable setting tool   V.1.00";
inline constexpr char kText112[] = "Please update to firmware \nversion 2.00 or later.";
#endif
inline constexpr char kEnable[] = "USB iSerialNumber = Enable";
inline constexpr char kDisable[] = "USB iSerialNumber = Disable";
inline constexpr char kPowerCycle[] =
    "Please power-cycle the printer\nnow to complete the process !";

// A firmware text both programs accept: 2.10 after the first blank.
inline constexpr char kGoodFirmware[] = "FW 02.10";

// The commands a pass sends to a printer it makes a new row for, after the
// status query every printer gets.
std::vector<std::string> NewRowCommands(bool modelCodePrinter = false);
}  // namespace expected

// What one row of the list shows.
struct RowLook {
    QString printer;
    QString status;
    // The hidden button-mode text of column 3.
    QString mode;
    int icon = -1;
    QString caption;
    bool buttonEnabled = false;

    bool operator==(const RowLook&) const = default;
};
void PrintTo(const RowLook& row, std::ostream* os);

// The looks of the button modes and the Ready texts, for building expected rows.
RowLook ReadyLook(const std::string& serial, bool iSerialOn);
// A row in close mode: "Close" enabled.
RowLook CloseLook(const std::string& serial, const QString& status, int icon);

// "INFO SERIAL_NUMBER", "STATUS", "MNT_WT USB_ISERI_SET": command and argument.
std::string CommandLine(const CommandRecord& record);
std::vector<std::string> Commands(const SimulatedPrinter& printer, std::size_t from = 0);
// The setting-write frames the host tried to send to `path` (or to any node
// when empty), whether or not the printer took them.
int SettingWritesTried(const MemoryPlatform& platform, const std::string& path = {});

// The model's hardware IDs as a device of that model reports them.
std::vector<std::string> ModelHardwareIds();

// Names the instances of a table of cases by the cases' `name`.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& i) {
    return i.param.name;
}

// A MemoryPlatform, printers of the build's model on it, and the real main
// dialog shown on the offscreen platform. Public, so that tables of cases
// can drive it through their own steps.
class DialogTest : public ::testing::Test {
public:
    void TearDown() override;

    // A Ready printer at `path`: status "00000", firmware kGoodFirmware, no
    // model code ("QVRMD0"), the given serial number and setting.
    std::shared_ptr<SimulatedPrinter> AddPrinter(const std::string& path, const std::string& serial,
                                                 bool iSerialOn = true);
    // Takes `printer` off its old node and serves it from `path`, which need
    // not have existed.
    void MovePrinter(const std::shared_ptr<SimulatedPrinter>& printer, const std::string& from,
                     const std::string& to);

    // Builds and shows the dialog: its first scan pass runs.
    void Open();
    void ClickRefresh();
    void ClickRowButton(int row);

    // Checks that rows and records agree in number, and answers it.
    int RowCount() const;
    RowLook Row(int row) const;
    CPrinterInfoItem& Record(int row) const;
    QPushButton* DialogButton(const char* objectName) const;
    bool CloseEnabled() const;

    MemoryPlatform platform;
    std::unique_ptr<CTavelinDlg> dialog;
};
