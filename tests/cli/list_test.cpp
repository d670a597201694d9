/*
 * Checks what the list command reports, as JSON, as a table and on the error stream, for printers
 * that answer, refuse or fail in different ways. The larger fixture attaches a fixed mixture of
 * both models, and its tests compare the whole output and the commands each simulated printer
 * received, so a change to that mixture changes several expectations at once. The remaining tests
 * start from the plain fixture and attach just what they need, covering exit statuses, the
 * escaping of serial numbers and a large number of printers.
 */
#include <gtest/gtest.h>

#include <map>

#include "cli_fixture.h"

namespace iserial::testing {
namespace {

using Fault = SimulatedPrinter::Fault;
using Transfer = SimulatedPrinter::Transfer;
using nlohmann::json;

// Builds one expected entry of the printers array. A null node makes the name null as well; the
// json parameters take nullptr wherever the printer gave no answer or there is nothing to report.
json printer(const char* node, const char* model, json serial, json firmware, json status,
             const char* setting, bool switchable, json error, json refusal, json reason) {
    // On Linux a node is shown by its own path.
    return {{"node", node ? json(node) : json(nullptr)},
            {"name", node ? json(node) : json(nullptr)},
            {"model", model},
            {"serial", serial},
            {"firmware", firmware},
            {"status", status},
            {"setting", setting},
            {"switchable", switchable},
            {"error", error},
            {"refusal", refusal},
            {"reason", reason}};
}

// Every kind of printer the list meets, of both models. Each is asked what
// the window asks a new printer, in the window's order, and shows up with
// what it answered or why it did not.
class ListTest : public CliTest {
protected:
    // Within a model the order of these calls is the order of the list, whatever the node numbers:
    // lp9 is added before the first VT-KB7 and so is expected between lp3 and lp4.
    ListTest() {
        addPrinter(qm(), "/dev/usb/lp0", "QM-1");
        auto modelCode = addPrinter(qm(), "/dev/usb/lp1", "QM-2");
        modelCode->setModeSetting("QVRMD1");
        modelCode->setModelCodeReply("0000B");
        // STATUS is the first command of a survey, so the silence here ends it at once and leaves
        // serial number, firmware and setting unknown.
        addPrinter(qm(), "/dev/usb/lp2", "QM-3")->injectFault("STATUS", "", Fault::noAnswer());
        addPrinter(qm(), "/dev/usb/lp3", "QM-4");
        platform.setPermissionDenied("/dev/usb/lp3", true);
        addPrinter(qm(), "/dev/usb/lp9", "QM-5")->setStatus("02000");
        addPrinter(kb(), "/dev/usb/lp4", "KB-1", false);
        // Below the 2.00 the refusal names, so this printer is identified but its setting is never
        // asked.
        addPrinter(kb(), "/dev/usb/lp5", "KB-2")->setFirmwareVersion("FW 01.50");
        addPrinter(kb(), "/dev/usb/lp6", "KB-3");
        platform.setHeldElsewhere("/dev/usb/lp6", true);
        addPrinter(kb(), "/dev/usb/lp7", "KB-4")->setStatus("FU00001");
        // The connection breaks while the firmware reply is being read, after the serial number
        // has been answered. The expected entry still has a null serial: answers from a survey cut
        // off this way are not shown.
        addPrinter(kb(), "/dev/usb/lp8", "KB-5")
            ->injectFault("INFO", "FVER", Fault::unplug(Transfer::kBodyRead));
        // A device without a node has no path to be looked up by, so it is added directly to the
        // platform and not recorded in the map.
        platform.addDevice(kb().vendorId, kb().productId, {});
    }
    // Throws std::out_of_range for a path the fixture did not add, so a mistyped node fails the
    // test and does not create an empty entry.
    std::shared_ptr<SimulatedPrinter> at(const std::string& path) { return printers_.at(path); }
    // Hides the inherited helper to remember each printer by its path, and returns it so that a
    // call can go on to configure it.
    std::shared_ptr<SimulatedPrinter> addPrinter(const ModelProfile& profile,
                                                 const std::string& path, const std::string& serial,
                                                 bool on = true) {
        return printers_[path] = CliTest::addPrinter(profile, path, serial, on);
    }

private:
    std::map<std::string, std::shared_ptr<SimulatedPrinter>> printers_;
};

TEST_F(ListTest, JsonHasEveryPrinterWithItsAnswersOrItsReason) {
    const CliRun run = this->run({"list", "--json"});
    // One printer that could not be read is enough for kFailed, even though others in the same
    // list answered in full.
    EXPECT_EQ(run.status, ExitStatus::kFailed);
    // The outer braces become an object because they hold a pair starting with a string; the inner
    // ones stay an array because their elements are objects. The comparison therefore also fixes
    // the order of the printers.
    const json expected = {
        {"printers",
         {printer("/dev/usb/lp0", "QM-VT840", "QM-1", kGoodFirmware, "USB iSerialNumber = Enable",
                  "enabled", true, nullptr, nullptr, nullptr),
          printer("/dev/usb/lp1", "QM-VT840", "QM-2", kGoodFirmware, "USB iSerialNumber = Enable",
                  "enabled", false, nullptr, "model-code",
                  "model code B; only 0 or A may be switched"),
          printer("/dev/usb/lp2", "QM-VT840", nullptr, nullptr, nullptr, "unknown", false,
                  "timeout", nullptr, "no answer in time"),
          printer("/dev/usb/lp3", "QM-VT840", nullptr, nullptr, nullptr, "unknown", false,
                  "permission-denied", nullptr, "permission denied"),
          printer("/dev/usb/lp9", "QM-VT840", "QM-5", kGoodFirmware, "Printer is not ready...",
                  "enabled", false, nullptr, "not-ready", "not ready (Printer is not ready...)"),
          printer("/dev/usb/lp4", "VT-KB7", "KB-1", kGoodFirmware, "USB iSerialNumber = Disable",
                  "disabled", true, nullptr, nullptr, nullptr),
          printer("/dev/usb/lp5", "VT-KB7", "KB-2", "FW 01.50",
                  "Please update to firmware version 2.00 or later.", "unknown", false, nullptr,
                  "firmware", "firmware older than 2.00"),
          printer("/dev/usb/lp6", "VT-KB7", nullptr, nullptr, nullptr, "unknown", false, "busy",
                  nullptr, "busy (another program is using it)"),
          printer("/dev/usb/lp7", "VT-KB7", nullptr, nullptr, nullptr, "unknown", false, nullptr,
                  "updating-firmware", "updating its firmware"),
          printer("/dev/usb/lp8", "VT-KB7", nullptr, nullptr, nullptr, "unknown", false, "gone",
                  nullptr, "gone"),
          printer(nullptr, "VT-KB7", nullptr, nullptr, nullptr, "unknown", false, "no-printer-node",
                  nullptr, "no printer node")}}};
    EXPECT_EQ(run.json(), expected) << run.out;

    // What each printer received shows where its survey stopped, which the output alone cannot
    // tell. Refusals such as a status that is not ready still get the full survey, while lp3 and
    // lp6 could not be opened and must have received nothing.
    const Lines qmSurvey = surveyCommands(qm());
    const Lines kbSurvey = surveyCommands(kb());
    EXPECT_EQ(commands(*at("/dev/usb/lp0")), qmSurvey);
    // The reply set for this printer's mode leads to a different command sequence, selected by the
    // second argument.
    EXPECT_EQ(commands(*at("/dev/usb/lp1")), surveyCommands(qm(), true));
    EXPECT_EQ(commands(*at("/dev/usb/lp2")), Lines{"STATUS"});
    EXPECT_EQ(commands(*at("/dev/usb/lp3")), Lines{});
    EXPECT_EQ(commands(*at("/dev/usb/lp9")), qmSurvey);
    EXPECT_EQ(commands(*at("/dev/usb/lp4")), kbSurvey);
    // The survey is cut short after the firmware version, yet the serial number is asked again at
    // the end, as a check that all the answers came from one printer.
    EXPECT_EQ(commands(*at("/dev/usb/lp5")),
              (Lines{"STATUS", "INFO SERIAL_NUMBER", "INFO FVER", "INFO SERIAL_NUMBER"}));
    EXPECT_EQ(commands(*at("/dev/usb/lp6")), Lines{});
    EXPECT_EQ(commands(*at("/dev/usb/lp7")), Lines{"STATUS"});
    // The last command is in the log although its reply broke off; no closing question for the
    // serial number follows, as the printer is gone.
    EXPECT_EQ(commands(*at("/dev/usb/lp8")), (Lines{"STATUS", "INFO SERIAL_NUMBER", "INFO FVER"}));
    // Counted after the failures as well, so a path that gives up on a timeout or an unplugged
    // printer must close its handle too.
    EXPECT_EQ(platform.openHandles(), 0);

    // The window's words for what the user can do something about.
    EXPECT_EQ(run.err,
              "/dev/usb/lp3: permission denied; the printer cannot be used. See "
              "\"Access rights\" in docs/using.md: the package's udev rule gives the desktop "
              "user access.\n"
              "/dev/usb/lp6: busy; another program (CUPS, for example) is using the printer. Try "
              "again once it is done.\n"
              "A VT-KB7 is attached but has no printer node; see \"Troubleshooting\" in "
              "docs/using.md.\n");
}

TEST_F(ListTest, TextHasOneLinePerPrinter) {
    const CliRun run = this->run({"list"});
    EXPECT_EQ(run.status, ExitStatus::kFailed);
    // The widest cell sets the width of a column. Here the firmware advice of lp5, 48 characters,
    // pads every other status to 48 plus a gap of two. The last column is not padded, so lines end
    // with their text.
    EXPECT_EQ(run.out,
              "NODE          MODEL     SERIAL  FIRMWARE  STATUS                                    "
              "        SETTING   SWITCH\n"
              "/dev/usb/lp0  QM-VT840  QM-1    FW 02.10  USB iSerialNumber = Enable                "
              "        enabled   yes\n"
              "/dev/usb/lp1  QM-VT840  QM-2    FW 02.10  USB iSerialNumber = Enable                "
              "        enabled   no: model code B; only 0 or A may be switched\n"
              "/dev/usb/lp2  QM-VT840  -       -         -                                         "
              "        unknown   no: no answer in time\n"
              "/dev/usb/lp3  QM-VT840  -       -         -                                         "
              "        unknown   no: permission denied\n"
              "/dev/usb/lp9  QM-VT840  QM-5    FW 02.10  Printer is not ready...                   "
              "        enabled   no: not ready (Printer is not ready...)\n"
              "/dev/usb/lp4  VT-KB7    KB-1    FW 02.10  USB iSerialNumber = Disable               "
              "        disabled  yes\n"
              "/dev/usb/lp5  VT-KB7    KB-2    FW 01.50  Please update to firmware version 2.00 or "
              "later.  unknown   no: firmware older than 2.00\n"
              "/dev/usb/lp6  VT-KB7    -       -         -                                         "
              "        unknown   no: busy (another program is using it)\n"
              "/dev/usb/lp7  VT-KB7    -       -         -                                         "
              "        unknown   no: updating its firmware\n"
              "/dev/usb/lp8  VT-KB7    -       -         -                                         "
              "        unknown   no: gone\n"
              "-             VT-KB7    -       -         -                                         "
              "        unknown   no: no printer node\n");
}

TEST_F(ListTest, ModelOptionAsksOnlyThatModelsPrinters) {
    // The model is given in lower case while the output spells it QM-VT840, so the option must
    // match without regard to case.
    const CliRun run = this->run({"list", "--json", "--model", "qm-vt840"});
    EXPECT_EQ(run.status, ExitStatus::kFailed);  // lp2 and lp3 did not answer
    const json printers = run.json()["printers"];
    // Five are lp0 to lp3 and lp9.
    ASSERT_EQ(printers.size(), 5u);
    for (const json& p : printers) EXPECT_EQ(p["model"], "QM-VT840");
    // lp6 is left out because it is held elsewhere and would have an empty log in any case, which
    // would prove nothing.
    for (const char* node : {"/dev/usb/lp4", "/dev/usb/lp5", "/dev/usb/lp7", "/dev/usb/lp8"}) {
        EXPECT_EQ(commands(*at(node)), Lines{}) << node;
    }
}

TEST_F(CliTest, ListSucceedsWhenEveryPrinterAnswersAndSaysSoWhenThereIsNone) {
    // No printer is attached yet. The JSON must still be a complete document with an empty array,
    // whereas the text form prints nothing, not even the header.
    CliRun run = this->run({"list", "--json"});
    EXPECT_EQ(run.status, ExitStatus::kNoPrinter);
    EXPECT_EQ(run.json(), json({{"printers", json::array()}}));
    EXPECT_EQ(run.err, "No QM-VT840 or VT-KB7 printer is attached.\n");
    run = this->run({"list"});
    EXPECT_EQ(run.status, ExitStatus::kNoPrinter);
    EXPECT_EQ(run.out, "");

    // Of the other model only: that model is not asked for.
    addPrinter(kb(), "/dev/usb/lp0", "KB-1");
    run = this->run({"list", "--model", "qm-vt840"});
    EXPECT_EQ(run.status, ExitStatus::kNoPrinter);
    EXPECT_EQ(run.err, "No QM-VT840 printer is attached.\n");

    // A printer whose status is unknown answered all the same.
    addPrinter(qm(), "/dev/usb/lp1", "QM-1")->setStatus("99999");
    run = this->run({"list", "--json"});
    EXPECT_EQ(run.status, ExitStatus::kSuccess) << run.err;
    EXPECT_EQ(run.json()["printers"][0]["refusal"], "not-ready");
    EXPECT_EQ(run.json()["printers"][0]["status"], nullptr);
    EXPECT_EQ(run.err, "");

    // A list that cannot be read must end in kFailed and not in kNoPrinter, since nothing is known
    // about what is attached.
    platform.setListFails(true);
    run = this->run({"list"});
    EXPECT_EQ(run.status, ExitStatus::kFailed);
    EXPECT_EQ(run.err, "usbiserial-setting: cannot list the USB devices\n");
}

TEST_F(CliTest, PrinterRepliesOfAnyBytesShowAsPrintableText) {
    // The explicit length keeps the NUL in the string; built from the literal alone it would end
    // before it.
    const std::string serial{"A\x1B[2J\\\xFF\x00Z", 8};
    addPrinter(qm(), "/dev/usb/lp0", "x")->setSerialNumber(serial);
    const CliRun run = this->run({"list", "--json"});
    EXPECT_EQ(run.status, ExitStatus::kSuccess);
    // The reply ends at its NUL.
    EXPECT_EQ(run.json()["printers"][0]["serial"], "A\\x1B[2J\\\\\\xFF");
}

// Blanks at the end of a serial number show, in the table and the JSON,
// and the number is named as shown; without them it names another printer.
TEST_F(CliTest, SerialNumberEndingInBlanksShowsThemAndIsNamedAsShown) {
    // Only the blanks at the end are escaped, each as \x20; the one inside the number stays as it
    // is. The second printer has the same number without them, so trimming anywhere would make the
    // two collide.
    addPrinter(qm(), "/dev/usb/lp0", "QM 1  ");
    addPrinter(qm(), "/dev/usb/lp1", "QM 1");
    CliRun run = this->run({"list", "--json"});
    EXPECT_EQ(run.json()["printers"][0]["serial"], "QM 1\\x20\\x20");
    EXPECT_EQ(run.json()["printers"][1]["serial"], "QM 1");
    run = this->run({"list"});
    EXPECT_NE(run.out.find("QM 1\\x20\\x20"), std::string::npos) << run.out;

    run = this->run({"disable", "QM 1\\x20\\x20", "--json"});
    EXPECT_EQ(run.status, ExitStatus::kSuccess) << run.out << run.err;
    // A single result shows that the escaped argument matched lp0 alone and did not also pick up
    // lp1.
    ASSERT_EQ(run.json()["results"].size(), 1u);
    EXPECT_EQ(run.json()["results"][0]["printer"]["node"], "/dev/usb/lp0");
    EXPECT_EQ(run.json()["results"][0]["outcome"], "written");
}

// A serial number too long for a reply is named as such, not as answers of
// more than one printer; a disable writes nothing to it.
TEST_F(CliTest, SerialNumberTooLongForAReplySaysSo) {
    addPrinter(qm(), "/dev/usb/lp0", std::string(32, 'L'));
    CliRun run = this->run({"list", "--json"});
    EXPECT_EQ(run.json()["printers"][0]["error"], "reply-too-long") << run.out;
    // Even with --all the unreadable printer must make the run fail with its own reason.
    run = this->run({"disable", "--all", "--json"});
    EXPECT_EQ(run.status, ExitStatus::kFailed);
    EXPECT_NE(run.out.find("reply too long"), std::string::npos) << run.out;
    // A serial number that cannot be read must not be taken for one that differs between two
    // readings, which would give this other message.
    EXPECT_EQ(run.out.find("not all from one printer"), std::string::npos) << run.out;
}

TEST_F(CliTest, ManyPrintersAreAllAskedEachInTheWindowsOrder) {
    constexpr int kPrinters = 40;
    std::vector<std::shared_ptr<SimulatedPrinter>> printers;
    // The models alternate and every third printer is enabled, so neighbours differ in both. The
    // small delay in each reply keeps surveys from finishing instantly, giving them a chance to
    // overlap if they run side by side.
    for (int i = 0; i < kPrinters; ++i) {
        const ModelProfile& profile = i % 2 == 0 ? qm() : kb();
        printers.push_back(addPrinter(profile, "/dev/usb/lp" + std::to_string(i),
                                      "SN-" + std::to_string(i), i % 3 == 0));
        printers.back()->setReplyLatencyMs(2);
    }
    const CliRun run = this->run({"list", "--json"});
    EXPECT_EQ(run.status, ExitStatus::kSuccess) << run.err;
    ASSERT_EQ(run.json()["printers"].size(), static_cast<std::size_t>(kPrinters));
    for (int i = 0; i < kPrinters; ++i) {
        const ModelProfile& profile = i % 2 == 0 ? qm() : kb();
        // The log of each printer must be exactly one survey of its own model, so a command sent
        // to the wrong printer or sent twice shows up here.
        EXPECT_EQ(commands(*printers[i]), surveyCommands(profile)) << i;
        EXPECT_EQ(printers[i]->discardedInputBytes(), 0u);
    }
    // Discovery order: the first model's printers, then the second's.
    EXPECT_EQ(run.json()["printers"][0]["serial"], "SN-0");
    // Even numbers are the first model, so index 1 is SN-2, and after the twenty of them index 20
    // is SN-1, the first of the second model.
    EXPECT_EQ(run.json()["printers"][1]["serial"], "SN-2");
    EXPECT_EQ(run.json()["printers"][20]["serial"], "SN-1");
}

}  // namespace
}  // namespace iserial::testing
