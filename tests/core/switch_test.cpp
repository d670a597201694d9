#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace iserial::testing {
namespace {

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
    const Lines kIdentity{"INFO SERIAL_NUMBER", "MNT_RD USB_ISERI_SET"};
    const Lines kChecked = kIdentity + Lines{"STATUS", "INFO SERIAL_NUMBER"};
    const Lines kWrite = kChecked + Lines{"MNT_WT USB_ISERI_SET"};
    // The serial number becomes SN-C once the printer has answered the
    // setting: another printer took A's place between two questions.
    const auto replacedAfterTheSetting = [](auto&, SimulatedPrinter& a) {
        a.setCommandObserver([&a](const CommandRecord& r) {
            if (r.command == "MNT_RD") a.setSerialNumber("SN-C");
        });
    };
    const std::vector<Case> cases{
        {"enable row writes off", true, [](auto&, auto&) {}, RowStatus::kPowerCycle, kWrite, "00"},
        {"disable row writes on", false, [](auto&, auto&) {}, RowStatus::kPowerCycle, kWrite, "01"},
        // Only a Ready printer is written; the row shows what it said, as a
        // pass would.
        {"busy printer is not written", true,
         [](auto&, SimulatedPrinter& a) { a.setStatus("00001"); }, RowStatus::kBusy, kChecked,
         std::nullopt},
        {"printer updating its firmware is not written", true,
         [](auto&, SimulatedPrinter& a) { a.setStatus("FU00001"); }, RowStatus::kNone, kChecked,
         std::nullopt},
        {"status not in the table is not written", true,
         [](auto&, SimulatedPrinter& a) { a.setStatus("00010"); }, RowStatus::kNone, kChecked,
         std::nullopt},
        {"printer not ready is not written", true,
         [](auto&, SimulatedPrinter& a) { a.setStatus("02000"); }, RowStatus::kNotReady, kChecked,
         std::nullopt},
        {"another Ready status is written", true,
         [](auto&, SimulatedPrinter& a) { a.setStatus("01000"); }, RowStatus::kPowerCycle, kWrite,
         "00"},
        // The serial number asked again right before the write is not the
        // row's: nothing is written.
        {"replaced between the setting and the write", true, replacedAfterTheSetting,
         RowStatus::kConnectionFailed, kChecked, std::nullopt},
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
        // A setting that cannot be read proves nothing: nothing is written.
        {"setting query fails", true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("MNT_RD", "USB_ISERI_SET", Fault::fail(Transfer::kBodyRead));
         },
         RowStatus::kConnectionFailed, kIdentity, std::nullopt},
        // A setting reply that is neither "00" nor "01" proves nothing either.
        {"setting reply not understood", true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("MNT_RD", "USB_ISERI_SET", Fault::raw(framedReply("01 ")));
         },
         RowStatus::kConnectionFailed, kIdentity, std::nullopt},
        // The row's promise no longer holds: nothing is written, and the row
        // shows what the printer has now.
        {"setting changed since the row was made", true,
         [](auto&, SimulatedPrinter& a) { a.setUsbSerialEnabled(false); }, RowStatus::kReady,
         kIdentity + Lines{"INFO SERIAL_NUMBER"}, std::nullopt},
        {"serial never answered",
         true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("INFO", "SERIAL_NUMBER", Fault::noAnswer());
         },
         RowStatus::kConnectionFailed,
         {"INFO SERIAL_NUMBER"},
         std::nullopt},
        {"status query fails", true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("STATUS", "", Fault::fail(Transfer::kHeaderRead));
         },
         RowStatus::kSettingFailed, kIdentity + Lines{"STATUS"}, std::nullopt},
        {"status never answered", true,
         [](auto&, SimulatedPrinter& a) { a.injectFault("STATUS", "", Fault::noAnswer()); },
         RowStatus::kSettingFailed, kIdentity + Lines{"STATUS"}, std::nullopt},
        {"write fails at the frame", true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("MNT_WT", "", Fault::fail(Transfer::kFrameWrite));
         },
         RowStatus::kSettingFailed, kChecked, std::nullopt},
        {"write fails at the block", true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("MNT_WT", "", Fault::fail(Transfer::kDataWrite));
         },
         RowStatus::kSettingFailed, kWrite, std::nullopt},
        {"printer unplugged during the write", true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("MNT_WT", "", Fault::unplug(Transfer::kDataWrite));
         },
         RowStatus::kDisconnected, kWrite, std::nullopt},
        {"printer unplugged during the identity check",
         true,
         [](auto&, SimulatedPrinter& a) {
             a.injectFault("INFO", "SERIAL_NUMBER", Fault::unplug(Transfer::kBodyRead));
         },
         RowStatus::kDisconnected,
         {"INFO SERIAL_NUMBER"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform world;
        PrinterSession s(profile(), world);
        std::shared_ptr<SimulatedPrinter> printers[2];
        const char* paths[2] = {kLp0, kLp1};
        for (int i = 0; i < 2; ++i) {
            printers[i] = addReadyPrinter(world, profile(), paths[i], i == 0 ? "SN-A" : "SN-B",
                                          i == 0 ? c.usbSerialOn : true);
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
        EXPECT_EQ(s.rows()[0].action(),
                  c.status == RowStatus::kReady ? RowAction::kSwitch : RowAction::kClose);
        EXPECT_EQ(commands(a), c.commands);
        EXPECT_EQ(writtenSetting(a), c.written);
        EXPECT_EQ(a.pendingUsbSerialEnabled(),
                  c.written ? std::optional<bool>(*c.written == "01") : std::nullopt);
        EXPECT_TRUE(b.log().empty()) << "the other printer is not spoken to";
        EXPECT_EQ(settingWritesTried(world, kLp1), 0);
        EXPECT_EQ(s.rows()[1].status, c.otherRow);
        EXPECT_TRUE(s.closeAllowed());
        // The row keeps the setting it read (the printer applies the new one
        // later), unless the printer has another one now.
        EXPECT_EQ(s.rows()[0].usbSerialEnabled, a.usbSerialEnabled());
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
    EXPECT_EQ(commandsWhenTold - before, 2u) << "after the identity check, before the write";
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
            {"QVRMD1", "0000B", false}, {"QVRMD1", "0000", false}, {"QVRMD1", "", false},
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

// Printers that carry the same serial number (an unprogrammed empty one is
// the common case) and trade nodes: the row's promise is checked against
// the printer now at its node, which is not written when it already has the
// value the row would write.
TEST_P(SwitchTest, PrinterWithTheSameSerialAtTheNodeIsWrittenOnlyWhatTheRowPromises) {
    auto a = addPrinter(kLp0, "", true);
    auto b = addPrinter(kLp1, "", false);
    session.scan();
    ASSERT_EQ(rowCount(), 2u);
    platform.attach(kLp0, b);
    platform.attach(kLp1, a);

    session.switchSetting(idAt(0));
    EXPECT_EQ(settingWritesTried(platform), 0);
    EXPECT_EQ(rowAt(0).status, RowStatus::kReady) << "no power-cycle prompt for a write not made";
    EXPECT_EQ(textAt(0), kDisable) << "the row shows what the printer at its node has";

    // Pressed again, the switch writes the opposite of what the row now shows.
    session.switchSetting(idAt(0));
    EXPECT_EQ(rowAt(0).status, RowStatus::kPowerCycle);
    EXPECT_EQ(writtenSetting(*b), "01");
    EXPECT_EQ(writtenSetting(*a), std::nullopt);
}

TEST_P(SwitchTest, NoticesSayWhatTheRowsCannot) {
    addPrinter(kLp0, "SN-A", true);
    addPrinter(kLp1, "SN-B", true);
    addPrinter("/dev/usb/lp2", "SN-C", true);
    platform.setPermissionDenied(kLp0, true);
    platform.setHeldElsewhere(kLp1, true);
    platform.addDevice(profile().vendorId, profile().productId, {});
    for (int i = 3; i < 10; ++i) addPrinter("/dev/usb/lp" + std::to_string(i), "SN", true);
    session.scan();

    const std::vector<Notice> expected{
        {Notice::Kind::kAccessDenied, kLp0},
        {Notice::Kind::kBusy, kLp1},
        {Notice::Kind::kNoPrinterNode, {}, 1},
        {Notice::Kind::kLeftOut,
         {},
         4,
         6,
         {"/dev/usb/lp6", "/dev/usb/lp7", "/dev/usb/lp8", "/dev/usb/lp9"}},
    };
    EXPECT_EQ(session.notices(), expected);
    const std::string name(profile().name);
    EXPECT_EQ(noticeText(expected[0], profile()),
              "/dev/usb/lp0: permission denied; the printer cannot be used. See "
              "\"Access rights\" in docs/using.md: the package's udev rule gives the desktop "
              "user access.");
    EXPECT_EQ(noticeText(expected[1], profile()),
              "/dev/usb/lp1: busy; another program (CUPS, for example) is using the printer. Try "
              "again once it is done.");
    EXPECT_EQ(noticeText(expected[2], profile()),
              "A " + name +
                  " is attached but has no printer node; see \"Troubleshooting\" in "
                  "docs/using.md.");
    EXPECT_EQ(noticeText(expected[3], profile()),
              "4 more " + name +
                  " printers are attached than one pass takes (6): unplug some and "
                  "press Refresh, or use the usbiserial-setting command.");
    EXPECT_EQ(noticeDetail(expected[3]),
              "Left out: /dev/usb/lp6, /dev/usb/lp7, /dev/usb/lp8, /dev/usb/lp9.");

    platform.setPermissionDenied(kLp0, false);
    platform.setHeldElsewhere(kLp1, false);
    for (int i = 3; i < 10; ++i) platform.unplug("/dev/usb/lp" + std::to_string(i));
    platform.unplug("/dev/usb/lp2");
    session.scan();
    EXPECT_EQ(session.notices(), (std::vector<Notice>{{Notice::Kind::kNoPrinterNode, {}, 1}}));
}

// A stop asked for in the middle of the setting exchange, between the frame
// and its data block, lets the block go out: no exchange is left
// half-written. Nothing after it is asked.
TEST_P(SwitchTest, StopDuringTheWriteLetsItsDataBlockGoOut) {
    auto a = addPrinter(kLp0, "SN-A", true);
    session.scan();
    a->setCommandObserver([&](const CommandRecord& r) {
        if (r.command == "STATUS") session.requestStop();
    });
    session.switchSetting(idAt(0));
    a->setCommandObserver(nullptr);
    EXPECT_EQ(writtenSetting(*a), std::nullopt) << "stopped before the write began";

    PrinterSession other(profile(), platform);
    other.scan();
    a->clearLog();
    bool stopped = false;
    a->setCommandObserver([&](const CommandRecord& r) {
        // The frame has been taken; its block is still to come.
        if (r.command == "MNT_WT" && !stopped) {
            stopped = true;
            other.requestStop();
        }
    });
    other.switchSetting(other.rows()[0].id);
    a->setCommandObserver(nullptr);
    EXPECT_EQ(writtenSetting(*a), "00") << "the block followed its frame";
    EXPECT_EQ(other.rows()[0].status, RowStatus::kPowerCycle);
    EXPECT_EQ(platform.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, SwitchTest, ::testing::ValuesIn(kBothProfiles), profileName);

}  // namespace
}  // namespace iserial::testing
