#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace iserial::testing {
namespace {

using Transfer = SimulatedPrinter::Transfer;
using Fault = SimulatedPrinter::Fault;
using Lines = std::vector<std::string>;

constexpr char kLp0[] = "/dev/usb/lp0";
constexpr char kLp1[] = "/dev/usb/lp1";

using SwitchTest = SessionTest;

// Row 0 is printer A at lp0 and row 1 printer B at lp1, both Ready; the case
// changes the world, then Switch is pressed in row 0.
TEST_P(SwitchTest, RowShowsTheOutcomeAndOnlyARightWriteHappens) {
    struct Case {
        const char* name;
        bool usbSerialOn;
        std::function<void(MemoryPlatform&, SimulatedPrinter& a)> before;
        RowStatus status;
        // What printer A took during the switch.
        Lines commands;
        std::optional<std::string> written;
        RowStatus otherRow = RowStatus::kReady;
    };
    const Lines kWrite{"INFO SERIAL_NUMBER", "STATUS", "MNT_WT USB_ISERI_SET"};
    const std::vector<Case> cases{
        {"enable row writes off", true, [](auto&, auto&) {}, RowStatus::kPowerCycle, kWrite, "00"},
        {"disable row writes on", false, [](auto&, auto&) {}, RowStatus::kPowerCycle, kWrite, "01"},
        // The reachability check does not care what the printer says.
        {"busy printer is written all the same", true,
         [](auto&, SimulatedPrinter& a) { a.setStatus("00001"); }, RowStatus::kPowerCycle, kWrite,
         "00"},
        {"other serial at the node",
         true,
         [](auto&, SimulatedPrinter& a) { a.setSerialNumber("SN-C"); },
         RowStatus::kConnectionFailed,
         {"INFO SERIAL_NUMBER"},
         std::nullopt},
        {"serial is case-sensitive",
         true,
         [](auto&, SimulatedPrinter& a) { a.setSerialNumber("sn-a"); },
         RowStatus::kConnectionFailed,
         {"INFO SERIAL_NUMBER"},
         std::nullopt},
        // An unanswered identity is no identity: nothing is written.
        {"serial query fails",
         true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("INFO", "SERIAL_NUMBER", Fault::fail(Transfer::kBodyRead));
         },
         RowStatus::kConnectionFailed,
         {"INFO SERIAL_NUMBER"},
         std::nullopt},
        {"node gone with another printer attached",
         true,
         [](MemoryPlatform& w, auto&) { w.unplug(kLp0); },
         RowStatus::kDisconnected,
         {},
         std::nullopt},
        {"no printer of the model",
         true,
         [](MemoryPlatform& w, auto&) {
             w.unplug(kLp0);
             w.unplug(kLp1);
         },
         RowStatus::kDisconnected,
         {},
         std::nullopt,
         RowStatus::kDisconnected},
        {"status query fails",
         true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("STATUS", "", Fault::fail(Transfer::kHeaderRead));
         },
         RowStatus::kSettingFailed,
         {"INFO SERIAL_NUMBER", "STATUS"},
         std::nullopt},
        {"status never answered",
         true,
         [](auto&, SimulatedPrinter& a) { a.injectFault("STATUS", "", Fault::noAnswer()); },
         RowStatus::kSettingFailed,
         {"INFO SERIAL_NUMBER", "STATUS"},
         std::nullopt},
        {"write fails at the frame",
         true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("MNT_WT", "", Fault::fail(Transfer::kFrameWrite));
         },
         RowStatus::kSettingFailed,
         {"INFO SERIAL_NUMBER", "STATUS"},
         std::nullopt},
        {"write fails at the block", true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("MNT_WT", "", Fault::fail(Transfer::kDataWrite));
         },
         RowStatus::kSettingFailed, kWrite, std::nullopt},
        {"printer unplugged during the write", true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("MNT_WT", "", Fault::unplug(Transfer::kDataWrite));
         },
         RowStatus::kSettingFailed, kWrite, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform world;
        PrinterSession s(profile(), world);
        std::shared_ptr<SimulatedPrinter> printers[2];
        const char* paths[2] = {kLp0, kLp1};
        for (int i = 0; i < 2; ++i) {
            printers[i] = world.addPrinter(profile().vendorId, profile().productId, paths[i]);
            printers[i]->setSerialNumber(i == 0 ? "SN-A" : "SN-B");
            printers[i]->setFirmwareVersion(kGoodFirmware);
            printers[i]->setStatus("00000");
            printers[i]->setModeSetting("QVRMD0");
            printers[i]->setUsbSerialEnabled(i == 0 ? c.usbSerialOn : true);
        }
        SimulatedPrinter& a = *printers[0];
        SimulatedPrinter& b = *printers[1];
        s.scan();
        ASSERT_EQ(s.rows().size(), 2u);
        a.clearLog();
        b.clearLog();
        c.before(world, a);

        s.switchSetting(s.rows()[0].id);

        ASSERT_EQ(s.rows().size(), 2u);
        EXPECT_EQ(s.rows()[0].status, c.status);
        EXPECT_EQ(s.rows()[0].action(), RowAction::kClose);
        EXPECT_EQ(commands(a), c.commands);
        EXPECT_EQ(writtenSetting(a), c.written);
        EXPECT_EQ(a.pendingUsbSerialEnabled(),
                  c.written ? std::optional<bool>(*c.written == "01") : std::nullopt);
        EXPECT_TRUE(b.log().empty()) << "the other printer is not spoken to";
        EXPECT_EQ(settingWritesTried(world, kLp1), 0);
        EXPECT_EQ(s.rows()[1].status, c.otherRow);
        EXPECT_TRUE(s.closeAllowed());
        // The row keeps the setting it read; the printer applies the new one later.
        EXPECT_EQ(s.rows()[0].usbSerialEnabled, c.usbSerialOn);
    }
}

TEST_P(SwitchTest, RowSaysNowUpdatingBeforeThePrinterIsWritten) {
    auto a = addPrinter(kLp0, "SN-A", true);
    session.scan();
    std::optional<RowStatus> whenTold;
    std::optional<bool> closeWhenTold;
    std::size_t commandsWhenTold = 0;
    session.setProgressHandler([&] {
        whenTold = rowAt(0).status;
        closeWhenTold = session.closeAllowed();
        commandsWhenTold = a->log().size();
    });
    const std::size_t before = a->log().size();
    session.switchSetting(idAt(0));

    EXPECT_EQ(whenTold, RowStatus::kNowUpdating);
    EXPECT_EQ(closeWhenTold, false) << "no closing the window while a printer is written";
    EXPECT_EQ(commandsWhenTold - before, 1u) << "after the identity check, before the write";
    EXPECT_EQ(rowAt(0).status, RowStatus::kPowerCycle);
    EXPECT_TRUE(session.closeAllowed());
}

TEST_P(SwitchTest, AnotherPrinterAtTheNodeIsNeverWritten) {
    addPrinter(kLp0, "SN-A", true);
    session.scan();
    auto stranger = std::make_shared<SimulatedPrinter>();
    stranger->setSerialNumber("SN-X");
    platform.attach(kLp0, stranger);

    session.switchSetting(idAt(0));
    EXPECT_EQ(rowAt(0).status, RowStatus::kConnectionFailed);
    EXPECT_EQ(commands(*stranger), Lines{"INFO SERIAL_NUMBER"});
    EXPECT_EQ(settingWritesTried(platform), 0);
}

// A printer that answers an empty serial number matches a row made from an
// empty answer; one whose answer is lost matches nothing, not even that row.
TEST_P(SwitchTest, EmptySerialMatchesOnlyWhenItWasReallyAnswered) {
    auto answers = addPrinter(kLp0, "", true);
    auto silent = addPrinter(kLp1, "", true);
    session.scan();
    ASSERT_EQ(rowCount(), 2u);
    silent->injectFault("INFO", "SERIAL_NUMBER", Fault::fail(Transfer::kHeaderRead));

    session.switchSetting(idAt(0));
    session.switchSetting(idAt(1));
    EXPECT_EQ(rowAt(0).status, RowStatus::kPowerCycle);
    EXPECT_EQ(writtenSetting(*answers), "00");
    EXPECT_EQ(rowAt(1).status, RowStatus::kConnectionFailed);
    EXPECT_EQ(settingWritesTried(platform, kLp1), 0);
}

TEST_P(SwitchTest, SwitchedPrinterShowsItsNewSettingOnlyInAFreshRow) {
    auto a = addPrinter(kLp0, "SN-A", true);
    session.scan();
    session.switchSetting(idAt(0));
    EXPECT_EQ(rowAt(0).status, RowStatus::kPowerCycle);

    // The printer takes the setting at power-up; the row stays as it was.
    a->powerCycle();
    session.scan();
    ASSERT_EQ(rowCount(), 1u);
    EXPECT_EQ(rowAt(0).status, RowStatus::kPowerCycle);

    // A second switch from the same row is not possible: it only closes.
    session.switchSetting(idAt(0));
    EXPECT_EQ(settingWritesTried(platform), 1);
    EXPECT_TRUE(session.closeRow(idAt(0)));
    EXPECT_EQ(rowCount(), 0u);

    session.scan();
    ASSERT_EQ(rowCount(), 1u);
    EXPECT_EQ(textAt(0), kDisable);
    session.switchSetting(idAt(0));
    EXPECT_EQ(writtenSetting(*a), "01");
}

TEST_P(SwitchTest, CloseRemovesOnlyItsRowAndSpeaksToNoPrinter) {
    auto a = addPrinter(kLp0, "SN-A", true);
    auto b = addPrinter(kLp1, "SN-B", true);
    auto c = addPrinter("/dev/usb/lp2", "SN-C", false);
    session.scan();
    b->injectFault("MNT_WT", "", Fault::fail(Transfer::kDataWrite));
    session.switchSetting(idAt(1));
    ASSERT_EQ(rowAt(1).status, RowStatus::kSettingFailed);
    const std::size_t transfers = platform.transfers().size();

    const RowId closed = idAt(1);
    EXPECT_TRUE(session.closeRow(closed));
    EXPECT_FALSE(session.closeRow(closed)) << "gone already";
    ASSERT_EQ(rowCount(), 2u);
    EXPECT_EQ(rowAt(0).serialNumber, "SN-A");
    EXPECT_EQ(rowAt(1).serialNumber, "SN-C");
    EXPECT_EQ(session.row(closed), nullptr);
    EXPECT_EQ(platform.transfers().size(), transfers);
    // The former third row works from its new place.
    session.switchSetting(idAt(1));
    EXPECT_EQ(writtenSetting(*c), "01");
    EXPECT_EQ(writtenSetting(*a), std::nullopt);
}

TEST_P(SwitchTest, EachRowOffersOnlyItsOwnAction) {
    auto a = addPrinter(kLp0, "SN-A", true);
    session.scan();
    a->clearLog();
    // A Ready row cannot be closed; an unknown id does nothing.
    EXPECT_FALSE(session.closeRow(idAt(0)));
    EXPECT_FALSE(session.closeRow(idAt(0) + 100));
    session.switchSetting(idAt(0) + 100);
    EXPECT_EQ(rowCount(), 1u);
    EXPECT_TRUE(a->log().empty());
}

TEST_P(SwitchTest, ModelRuleBeforeASwitch) {
    if (modelCodeRule()) {
        // Only model codes 0 and A (either case) may be switched on a
        // model-code printer; a refused one is not even looked for.
        struct Case {
            const char* modeReply;
            std::optional<std::string> codeReply;
            bool allowed;
        };
        const std::vector<Case> cases{
            {"QVRMD1", "0000a", true},  {"QVRMD1", "0000A", true}, {"QVRMD1", "00000", true},
            {"QVRMD1", "0000B", false}, {"QVRMD1", "0000", false}, {"QVRMD1", std::nullopt, false},
        };
        std::vector<std::shared_ptr<SimulatedPrinter>> printers;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto printer = addPrinter("/dev/usb/lp" + std::to_string(i), "SN", true);
            printer->setModeSetting(cases[i].modeReply);
            printer->setModelCodeReply(cases[i].codeReply);
            printers.push_back(printer);
        }
        session.scan();
        ASSERT_EQ(rowCount(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].codeReply.value_or("(none)"));
            const std::size_t transfers = platform.transfers().size();
            session.switchSetting(idAt(i));
            if (cases[i].allowed) {
                EXPECT_EQ(rowAt(i).status, RowStatus::kPowerCycle);
                EXPECT_EQ(writtenSetting(*printers[i]), "00");
            } else {
                EXPECT_EQ(rowAt(i).status, RowStatus::kCannotUpdate);
                EXPECT_EQ(platform.transfers().size(), transfers) << "nothing sent to any printer";
            }
        }
    } else {
        auto old = addPrinter(kLp0, "SN-OLD", true);
        old->setFirmwareVersion("FW 01.99");
        session.scan();
        ASSERT_EQ(rowAt(0).status, RowStatus::kFirmwareTooOld);
        old->clearLog();
        session.switchSetting(idAt(0));
        EXPECT_TRUE(old->log().empty());
        EXPECT_TRUE(session.closeRow(idAt(0)));
    }
}

INSTANTIATE_TEST_SUITE_P(Models, SwitchTest, ::testing::ValuesIn(kBothProfiles), profileName);

}  // namespace
}  // namespace iserial::testing
