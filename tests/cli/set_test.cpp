/*
 * Runs the enable and disable commands against simulated printers and checks the exit status, the
 * reported results, the commands a printer received and the setting data it took. The table test
 * builds a new world for a case, applies the case's change, runs the program and compares the run
 * with the case's expectations. Tests that need a user at the printers start the program on a
 * second thread, act on the platform meanwhile and read the result after joining. Others call the
 * program directly, for instance to pin its JSON document or the escaping of echoed arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "cli_fixture.h"

namespace iserial::testing {
namespace {

using Fault = SimulatedPrinter::Fault;
using Transfer = SimulatedPrinter::Transfer;
using nlohmann::json;

constexpr char kLp0[] = "/dev/usb/lp0";
constexpr char kLp1[] = "/dev/usb/lp1";
constexpr char kLp2[] = "/dev/usb/lp2";
// No printer is attached here at the start, so this path serves both as a node without a printer
// and as the place where a printer comes back after its power cycle.
constexpr char kLp7[] = "/dev/usb/lp7";

// Three printers: A (QM-VT840 at lp0, enabled), B (QM-VT840 at lp1,
// disabled), C (VT-KB7 at lp2, enabled).
class SetWorld : public CliWorld {
public:
    // The base is built before the members, which is why the initializers can already call
    // addPrinter. The pointers are kept so that tests can change or move a printer once it is
    // attached.
    SetWorld()
        : a(addPrinter(qm(), kLp0, "QM-A", true)),
          b(addPrinter(qm(), kLp1, "QM-B", false)),
          c(addPrinter(kb(), kLp2, "KB-C", true)) {}

    // The keys are the nodes given at construction and do not follow a printer that a test moves
    // elsewhere. The raw pointers belong to a, b and c, so the map must not outlive this object.
    std::map<std::string, SimulatedPrinter*> printers() {
        return {{kLp0, a.get()}, {kLp1, b.get()}, {kLp2, c.get()}};
    }

    std::shared_ptr<SimulatedPrinter> a;
    std::shared_ptr<SimulatedPrinter> b;
    std::shared_ptr<SimulatedPrinter> c;
};

TEST(SetCommand, OutcomesExitStatusAndExactlyWhatEachPrinterReceived) {
    struct Case {
        const char* name;
        Lines args;
        // Called on the fresh world before the program starts. A change meant for the middle of a
        // run is armed here, with after() or a fault, and takes effect when the program gets that
        // far.
        std::function<void(SetWorld&)> change;
        ExitStatus status;
        // One entry per result, in the order of the document: --all gives lp0, lp1, lp2, while
        // named serial numbers keep the order of the arguments, so QM-B QM-X gives written,
        // not-found.
        Lines outcomes;
        // Everything each printer took; a printer not named took nothing.
        std::map<std::string, Lines> commands;
        // What each printer was written; nothing for those not named.
        std::map<std::string, std::string> written;
        // The first result's reason.
        const char* reason = nullptr;
    };
    // What a printer gets after the survey when its setting is written: the check that it is still
    // the same printer, then the setting command as the last entry. Cases in which that command
    // does not arrive cut it off with sw.end() - 1.
    const Lines sw = switchCommands();
    const Lines sq = surveyCommands(qm());
    const Lines sk = surveyCommands(kb());
    const Lines kSerial{"INFO SERIAL_NUMBER"};
    const Lines kToFirmware{"STATUS", "INFO SERIAL_NUMBER", "INFO FVER"};
    // Firmware that is too old ends the survey early, but the serial number is still asked a
    // second time, so the whole exchange is STATUS, serial number, firmware version, serial
    // number.
    const Lines kTooOld = kToFirmware + kSerial;
    const auto none = [](SetWorld&) {};
    // Naming a serial number has every attached printer surveyed, since any of them could have it,
    // while --node leaves the others unasked. The data written is "00" for disable and "01" for
    // enable. A run whose targets are all missing ends with kNoPrinter, but one found and one
    // missing ends with kFailed.
    const std::vector<Case> cases{
        {"disable by serial",
         {"disable", "QM-A"},
         none,
         ExitStatus::kSuccess,
         {"written"},
         {{kLp0, sq + sw}, {kLp1, sq}, {kLp2, sk}},
         {{kLp0, "00"}}},
        {"enable by node asks only that node",
         {"enable", "--node", kLp1},
         none,
         ExitStatus::kSuccess,
         {"written"},
         {{kLp1, sq + sw}},
         {{kLp1, "01"}}},
        {"disable all",
         {"disable", "--all"},
         none,
         ExitStatus::kSuccess,
         {"written", "unchanged", "written"},
         {{kLp0, sq + sw}, {kLp1, sq}, {kLp2, sk + sw}},
         {{kLp0, "00"}, {kLp2, "00"}}},
        {"already at the value: not written",
         {"enable", "QM-A", "KB-C"},
         none,
         ExitStatus::kSuccess,
         {"unchanged", "unchanged"},
         {{kLp0, sq}, {kLp1, sq}, {kLp2, sk}},
         {}},
        {"serial not attached",
         {"enable", "QM-X"},
         none,
         ExitStatus::kNoPrinter,
         {"not-found"},
         {{kLp0, sq}, {kLp1, sq}, {kLp2, sk}},
         {},
         "no attached QM-VT840 or VT-KB7 printer has this serial number"},
        {"node without a printer",
         {"enable", "--node", kLp7},
         none,
         ExitStatus::kNoPrinter,
         {"not-found"},
         {},
         {},
         "no QM-VT840 or VT-KB7 printer at this node"},
        {"one found, one not",
         {"enable", "QM-B", "QM-X"},
         none,
         ExitStatus::kFailed,
         {"written", "not-found"},
         {{kLp0, sq}, {kLp1, sq + sw}, {kLp2, sk}},
         {{kLp1, "01"}}},
        {"another printer now at the node",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // A printer that gets written is asked for its serial number four times: twice in the
             // survey and twice right before the write. The count picks the moment of the change.
             // After the second answer the survey is complete, so the third answer is the first to
             // say QM-Z, and the log ends with that one extra question.
             after(*t.a, "INFO SERIAL_NUMBER", 2,
                   [](SimulatedPrinter& p) { p.setSerialNumber("QM-Z"); });
         },
         ExitStatus::kFailed,
         {"failed"},
         {{kLp0, sq + kSerial}, {kLp1, sq}, {kLp2, sk}},
         {},
         "another printer answers at this node now; nothing written"},
        {"setting changed since it was read",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // The survey saw the setting enabled, so a write was due. The check before the write
             // reads the setting again, finds it disabled and sends no setting command; the result
             // is a success that still carries a reason.
             after(*t.a, "INFO SERIAL_NUMBER", 2,
                   [](SimulatedPrinter& p) { p.setUsbSerialEnabled(false); });
         },
         ExitStatus::kSuccess,
         {"unchanged"},
         {{kLp0, sq + cli_run::unchangedCommands()}, {kLp1, sq}, {kLp2, sk}},
         {},
         "changed since it was read"},
        // Another printer, already disabled, took A's place at its node
        // between the survey's serial and setting questions: the serial
        // number asked again says so, and nothing counts as unchanged.
        {"replaced at the node during the survey",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // The survey's first serial answer is QM-A and its second QM-Z. The status is kFailed
             // rather than kNoPrinter because one printer's answers could not be used, so the
             // absence of QM-A is not established.
             after(*t.a, "INFO SERIAL_NUMBER", 1, [](SimulatedPrinter& p) {
                 p.setSerialNumber("QM-Z");
                 p.setUsbSerialEnabled(false);
             });
         },
         ExitStatus::kFailed,
         {"not-found"},
         {{kLp0, sq}, {kLp1, sq}, {kLp2, sk}},
         {},
         "no printer that answered has this serial number; 1 could not be asked"},
        {"replaced at the node during the survey, named by node",
         {"disable", "--node", kLp0},
         [](SetWorld& t) {
             // The same swap, but with the node named: the result belongs to that node, so it
             // reads failed instead of not-found, and the other printers are not asked at all.
             after(*t.a, "INFO SERIAL_NUMBER", 1, [](SimulatedPrinter& p) {
                 p.setSerialNumber("QM-Z");
                 p.setUsbSerialEnabled(false);
             });
         },
         ExitStatus::kFailed,
         {"failed"},
         {{kLp0, sq}},
         {},
         "answers not all from one printer; nothing written"},
        {"replaced at the node during the identity check",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // The third answer has just confirmed QM-A. Only the fourth, asked after the setting
             // and the status, shows the swap; without that last question the write would go to
             // QM-Z.
             after(*t.a, "INFO SERIAL_NUMBER", 3,
                   [](SimulatedPrinter& p) { p.setSerialNumber("QM-Z"); });
         },
         ExitStatus::kFailed,
         {"failed"},
         {{kLp0, sq + Lines{"INFO SERIAL_NUMBER", "MNT_RD USB_ISERI_SET", "STATUS",
                            "INFO SERIAL_NUMBER"}},
          {kLp1, sq},
          {kLp2, sk}},
         {},
         "another printer answers at this node now; nothing written"},
        // Ready at the survey, not right before the write: refused in the
        // words a survey would have used, nothing written.
        {"not ready right before the write",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // STATUS is the survey's first question, so a change after the second serial answer
             // is seen only by the second STATUS. The serial number is asked once more after it,
             // so the refusal is known to concern the same printer.
             after(*t.a, "INFO SERIAL_NUMBER", 2,
                   [](SimulatedPrinter& p) { p.setStatus("02000"); });
         },
         ExitStatus::kFailed,
         {"refused"},
         {{kLp0, sq + Lines{"INFO SERIAL_NUMBER", "MNT_RD USB_ISERI_SET", "STATUS",
                            "INFO SERIAL_NUMBER"}},
          {kLp1, sq},
          {kLp2, sk}},
         {},
         "not ready (Printer is not ready...)"},
        {"updating its firmware right before the write",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // Same moment as in the case before, but with a reply that gives no printer message
             // to quote. It must still refuse the write, with "no status" in the reason.
             after(*t.a, "INFO SERIAL_NUMBER", 2,
                   [](SimulatedPrinter& p) { p.setStatus("FU00001"); });
         },
         ExitStatus::kFailed,
         {"refused"},
         {{kLp0, sq + Lines{"INFO SERIAL_NUMBER", "MNT_RD USB_ISERI_SET", "STATUS",
                            "INFO SERIAL_NUMBER"}},
          {kLp1, sq},
          {kLp2, sk}},
         {},
         "not ready (no status)"},
        {"model-code refusal",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // With this mode setting the survey is expected to include the model code question,
             // hence the true passed to surveyCommands. The code is the last character of the
             // reply: "0000B" gives B, which is refused.
             t.a->setModeSetting("QVRMD1");
             t.a->setModelCodeReply("0000B");
         },
         ExitStatus::kFailed,
         {"refused"},
         {{kLp0, surveyCommands(qm(), true)}, {kLp1, sq}, {kLp2, sk}},
         {},
         "model code B; only 0 or A may be switched"},
        {"model code a may be switched",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // Both replies are in lower case: the mode must still lead to the model code
             // question, and a must count as A.
             t.a->setModeSetting("qvrmd1");
             t.a->setModelCodeReply("0000a");
         },
         ExitStatus::kSuccess,
         {"written"},
         {{kLp0, surveyCommands(qm(), true) + sw}, {kLp1, sq}, {kLp2, sk}},
         {{kLp0, "00"}}},
        {"firmware refusal",
         {"disable", "KB-C"},
         [](SetWorld& t) { t.c->setFirmwareVersion("FW 01.99"); },
         ExitStatus::kFailed,
         {"refused"},
         {{kLp0, sq}, {kLp1, sq}, {kLp2, kTooOld}},
         {},
         "firmware older than 2.00"},
        {"not ready",
         {"disable", "KB-C"},
         [](SetWorld& t) { t.c->setStatus("00001"); },
         ExitStatus::kFailed,
         {"refused"},
         {{kLp0, sq}, {kLp1, sq}, {kLp2, sk}},
         {},
         "not ready (Printer is busy.)"},
        {"silent printer",
         {"disable", "--node", kLp0},
         [](SetWorld& t) { t.a->injectFault("STATUS", "", Fault::noAnswer()); },
         ExitStatus::kFailed,
         {"failed"},
         {{kLp0, {"STATUS"}}},
         {},
         "no answer in time; nothing written"},
        {"unplugged mid-exchange during the survey",
         {"disable", "--all"},
         [](SetWorld& t) { t.a->injectFault("INFO", "FVER", Fault::unplug(Transfer::kBodyRead)); },
         ExitStatus::kFailed,
         {"failed", "unchanged", "written"},
         {{kLp0, kToFirmware}, {kLp1, sq}, {kLp2, sk + sw}},
         {{kLp2, "00"}},
         "gone; nothing written"},
        {"unplugged during the identity check",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // The fault is armed only once the survey's second serial answer is out. Armed from
             // the start, it would hit the survey's own serial question and the case would end
             // there instead of in the identity check.
             after(*t.a, "INFO SERIAL_NUMBER", 2, [](SimulatedPrinter& p) {
                 p.injectFault("INFO", "SERIAL_NUMBER", Fault::unplug(Transfer::kBodyRead));
             });
         },
         ExitStatus::kFailed,
         {"failed"},
         {{kLp0, sq + kSerial}, {kLp1, sq}, {kLp2, sk}},
         {},
         "could not make sure it is the same printer (gone); nothing written"},
        {"permission denied",
         {"disable", "--node", kLp0},
         [](SetWorld& t) { t.platform.setPermissionDenied(kLp0, true); },
         ExitStatus::kFailed,
         {"failed"},
         {},
         {},
         "permission denied; nothing written"},
        {"busy for good",
         {"disable", "--node", kLp0},
         [](SetWorld& t) { t.platform.setHeldElsewhere(kLp0, true); },
         ExitStatus::kFailed,
         {"failed"},
         {},
         {},
         "busy (another program is using it); nothing written"},
        {"write fails",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // The command frame gets through and its data block fails, so the log holds all of sw
             // while no data counts as written. The program cannot know how much arrived, so its
             // reason has to leave the outcome open.
             t.a->injectFault("MNT_WT", "USB_ISERI_SET", Fault::fail(Transfer::kDataWrite));
         },
         ExitStatus::kFailed,
         {"failed"},
         {{kLp0, sq + sw}, {kLp1, sq}, {kLp2, sk}},
         {},
         "setting failed (input/output error) after its command went out; it may have been "
         "written: list the printer after a power cycle to see what it has"},
        {"unplugged as the setting command went out",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // Here the frame itself is lost. That is the last point at which a failure may still
             // be reported as "nothing written".
             t.a->injectFault("MNT_WT", "USB_ISERI_SET", Fault::unplug(Transfer::kFrameWrite));
         },
         ExitStatus::kFailed,
         {"failed"},
         // The printer was gone before the frame reached it.
         {{kLp0, sq + Lines(sw.begin(), sw.end() - 1)}, {kLp1, sq}, {kLp2, sk}},
         {},
         "setting failed (gone); nothing written"},
        {"unplugged after the setting command went out",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             // One transfer later than in the case before: the frame is out, so the same "gone"
             // must now come with the warning that the setting may have been written.
             t.a->injectFault("MNT_WT", "USB_ISERI_SET", Fault::unplug(Transfer::kDataWrite));
         },
         ExitStatus::kFailed,
         {"failed"},
         {{kLp0, sq + sw}, {kLp1, sq}, {kLp2, sk}},
         {},
         "setting failed (gone) after its command went out; it may have been written: list the "
         "printer after a power cycle to see what it has"},
        {"the printer does not take the data block within the limit",
         {"disable", "QM-A"},
         [](SetWorld& t) {
             t.platform.setTakeDelay(
                 [](const std::string& path, const unsigned char* bytes, std::size_t n) {
                     // Command frames start with ESC (0x1B), so a write to lp0 that starts with
                     // another byte is taken for the data block. The test of n comes first because
                     // bytes[0] must not be read from an empty write.
                     const bool block = path == kLp0 && n > 0 && bytes[0] != 0x1B;
                     // Ten seconds is beyond the program's limit, while zero leaves the other
                     // transfers undelayed, so the survey and the identity check still pass. The
                     // printer's log is expected to lack the setting command although its frame
                     // went out.
                     return block ? std::chrono::seconds(10) : std::chrono::seconds(0);
                 });
         },
         ExitStatus::kFailed,
         {"failed"},
         {{kLp0, sq + Lines(sw.begin(), sw.end() - 1)}, {kLp1, sq}, {kLp2, sk}},
         {},
         "setting failed (no answer in time) after its command went out; it may have been "
         "written: list the printer after a power cycle to see what it has"},
        {"dry run sends no setting command",
         {"disable", "--all", "--dry-run"},
         none,
         ExitStatus::kSuccess,
         {"would-write", "unchanged", "would-write"},
         {{kLp0, sq}, {kLp1, sq}, {kLp2, sk}},
         {}},
        {"two printers with one serial number: neither is written",
         {"enable", "QM-A"},
         [](SetWorld& t) {
             // With A still enabled, "unchanged" would be a plausible outcome; disabled, it would
             // need a write, which the duplicate must prevent.
             t.a->setUsbSerialEnabled(false);
             // One serial number now matches two printers, so a single argument yields two failed
             // results. The first is for lp0, and its reason names the other printer, at lp1.
             t.b->setSerialNumber("QM-A");
         },
         ExitStatus::kFailed,
         {"failed", "failed"},
         {{kLp0, sq}, {kLp1, sq}, {kLp2, sk}},
         {},
         "the printer at /dev/usb/lp1 has the same serial number; name one with --node; nothing "
         "written"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A world for each case keeps the faults, logs and settings of one case from reaching the
        // next.
        SetWorld world;
        k.change(world);
        Lines args = k.args;
        args.push_back("--json");
        const CliRun run = world.run(args);
        EXPECT_EQ(run.status, k.status) << run.out << run.err;
        const json document = run.json();
        EXPECT_EQ(outcomes(document), k.outcomes) << run.out;
        // A case that leaves the reason out does not check it, so a null here does not mean that
        // the program gave none.
        if (k.reason != nullptr) {
            EXPECT_EQ(document["results"][0]["reason"], k.reason);
        }
        for (const auto& [path, printer] : world.printers()) {
            const auto expected = k.commands.find(path);
            // A printer the case does not name must have an empty log, so a needless question to a
            // bystander fails the case too.
            EXPECT_EQ(commands(*printer), expected == k.commands.end() ? Lines{} : expected->second)
                << path;
            const auto written = k.written.find(path);
            // The expected list has at most one entry, so writing the right value twice is also a
            // failure.
            EXPECT_EQ(writtenSettings(*printer, Blocks::kWithDigits),
                      written == k.written.end() ? Lines{} : Lines{written->second})
                << path;
        }
        // Checked after the refused, timed-out and unplugged runs as well: a node opened on any of
        // these paths has to be closed again.
        EXPECT_EQ(world.platform.openHandles(), 0);
    }
}

// googletest creates a new fixture object for each test, so each one starts with its own three
// printers in their initial state.
class SetTest : public ::testing::Test, public SetWorld {
protected:
    // Runs the program on a thread of its own, so that the test can play
    // the user at the printers meanwhile.
    void start(const Lines& args) {
        // The arguments are copied into the thread because callers pass a temporary list that is
        // gone once start() returns. The thread writes result_, so the test must not touch it
        // before finish() has joined.
        runner_ = std::thread([this, args] { result_ = run(args); });
    }
    // Each start() needs a finish(): destroying a thread object that is still joinable terminates
    // the whole test program. The join also makes the thread's write to result_ visible here.
    CliRun finish() {
        runner_.join();
        return result_;
    }
    // Tests call this before they unplug anything. Otherwise the printer could vanish during the
    // survey or the identity check, and the run would fail before it had written.
    static void awaitWrite(const SimulatedPrinter& printer) {
        cli_run::awaitWrite(printer, Blocks::kWithDigits, std::chrono::seconds(10));
    }

private:
    std::thread runner_;
    CliRun result_;
};

TEST_F(SetTest, BusyNodeIsTriedAgainUntilTheOtherProgramLetsGo) {
    platform.setHeldElsewhere(kLp0, true);
    start({"disable", "--node", kLp0});
    // Gives the program time to meet the held node. The log expected below is that of an
    // undisturbed run, so no command may reach the printer while the node is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform.setHeldElsewhere(kLp0, false);
    const CliRun run = finish();
    EXPECT_EQ(run.status, ExitStatus::kSuccess) << run.err;
    EXPECT_EQ(commands(*a), surveyCommands(qm()) + switchCommands());
    EXPECT_EQ(writtenSettings(*a, Blocks::kWithDigits), Lines{"00"});
    EXPECT_EQ(run.out,
              "/dev/usb/lp0  QM-VT840  QM-A  written: iSerialNumber disabled; power-cycle the "
              "printer to apply it\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(SetTest, WaitConfirmsThePowerCycleWhereverThePrinterComesBack) {
    start({"disable", "QM-A", "--wait=20", "--json"});
    awaitWrite(*a);
    platform.unplug(kLp0);
    // The printer has to stay away long enough for the waiting program to notice that it left; a
    // return between two looks would resemble a printer that never went.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Written data takes effect only at a power cycle, so this must come before the printer is
    // attached again, or it would answer with the old setting.
    a->powerCycle();
    // The node has to exist as a device of this model before the printer can be attached to it.
    platform.addDevice(qm().vendorId, qm().productId, {kLp7});
    platform.attach(kLp7, a);
    const CliRun run = finish();

    EXPECT_EQ(run.status, ExitStatus::kSuccess) << run.out << run.err;
    const json result = run.json()["results"][0];
    EXPECT_EQ(result["outcome"], "written");
    // The result keeps the node where the write took place, while the wait part reports where the
    // printer was found again, recognized by its serial number.
    EXPECT_EQ(result["printer"]["node"], kLp0);
    EXPECT_EQ(result["wait"]["confirmed"], true);
    EXPECT_EQ(result["wait"]["reason"], nullptr);
    EXPECT_EQ(result["wait"]["printer"]["node"], kLp7);
    EXPECT_EQ(result["wait"]["printer"]["serial"], "QM-A");
    EXPECT_EQ(result["wait"]["printer"]["setting"], "disabled");
    EXPECT_EQ(writtenSettings(*a, Blocks::kWithDigits), Lines{"00"});
    EXPECT_EQ(run.err, "Waiting up to 20 s for the printer to be switched off and on again...\n");
}

TEST_F(SetTest, WaitConfirmsNothingForAPrinterThatNeverLeftItsNode) {
    // It answers the new setting at once, without ever going away.
    a->setCommandObserver([this](const CommandRecord& r) {
        // Puts the new setting into force at the moment of the write while the node stays
        // attached. Reading the wanted value alone must therefore not count as confirmation.
        if (r.command == "MNT_WT") a->powerCycle();
    });
    // this-> is needed because the variable being declared is also called run and hides the member
    // function in its own initializer.
    const CliRun run = this->run({"disable", "QM-A", "--wait=1"});
    EXPECT_EQ(run.status, ExitStatus::kFailed) << run.err;
    EXPECT_EQ(run.out,
              "/dev/usb/lp0  QM-VT840  QM-A  written: iSerialNumber disabled; power-cycle the "
              "printer to apply it\n"
              "/dev/usb/lp0  QM-VT840  QM-A  not confirmed: no power cycle seen within 1 s\n");
    EXPECT_EQ(writtenSettings(*a, Blocks::kWithDigits), Lines{"00"});
    const Lines taken = commands(*a);
    // The survey and the check before the write read the setting too; a count above five shows
    // that the wait kept asking.
    EXPECT_GT(std::count(taken.begin(), taken.end(), "MNT_RD USB_ISERI_SET"), 5)
        << "asked again and again while it stayed";
}

TEST_F(SetTest, WaitConfirmsAPrinterThatLeftAndCameBackAtItsNode) {
    start({"disable", "QM-A", "--wait=20"});
    awaitWrite(*a);
    platform.unplug(kLp0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a->powerCycle();
    platform.replug(kLp0);
    const CliRun run = finish();
    EXPECT_EQ(run.status, ExitStatus::kSuccess) << run.err;
    EXPECT_EQ(run.out,
              "/dev/usb/lp0  QM-VT840  QM-A  written: iSerialNumber disabled; power-cycle the "
              "printer to apply it\n"
              "/dev/usb/lp0  QM-VT840  QM-A  confirmed: iSerialNumber disabled after the power "
              "cycle\n");
}

TEST_F(SetTest, WaitReportsAPrinterThatCameBackWithTheOldSettingOrNotAtAll) {
    start({"disable", "QM-A", "KB-C", "--wait=1", "--json"});
    // Both writes must be seen before either printer is unplugged, or the later one could be lost
    // in the middle of its exchange.
    awaitWrite(*a);
    awaitWrite(*c);
    platform.unplug(kLp0);
    platform.unplug(kLp2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform.replug(kLp0);  // without taking the setting
    const CliRun run = finish();

    EXPECT_EQ(run.status, ExitStatus::kFailed);
    const json results = run.json()["results"];
    EXPECT_EQ(results[0]["outcome"], "written");
    EXPECT_EQ(results[0]["wait"]["confirmed"], false);
    // This printer's reason is about its setting and the other's about its absence, so the two
    // ways of failing a wait stay distinguishable.
    EXPECT_EQ(results[0]["wait"]["reason"], "came back with iSerialNumber still enabled");
    EXPECT_EQ(results[0]["wait"]["printer"]["setting"], "enabled");
    EXPECT_EQ(results[1]["outcome"], "written");
    EXPECT_EQ(results[1]["wait"]["confirmed"], false);
    EXPECT_EQ(results[1]["wait"]["reason"], "did not come back within 1 s");
    EXPECT_EQ(results[1]["wait"]["printer"], nullptr);
    EXPECT_EQ(run.err, "Waiting up to 1 s for 2 printers to be switched off and on again...\n");
}

TEST_F(SetTest, WaitHasNothingToWaitForWhenNothingWasWritten) {
    const CliRun run = this->run({"enable", "QM-A", "KB-C", "--wait"});
    EXPECT_EQ(run.status, ExitStatus::kSuccess);
    // Both printers are already enabled. The empty error output shows that the notice about
    // waiting was not printed either.
    EXPECT_EQ(run.err, "");
}

TEST_F(SetTest, JsonDocumentOfASetRun) {
    c->injectFault("STATUS", "", Fault::noAnswer());
    const CliRun run = this->run({"enable", "QM-B", "--json"});
    // Every serial number named was found: the silent printer does not
    // matter to this run, but it is reported.
    EXPECT_EQ(run.status, ExitStatus::kSuccess);
    // The printer object holds what the survey read, so its setting is still "disabled" although
    // the outcome is "written". The extra brace level around each printer entry makes "results"
    // and "unreachable" arrays of one object; dropping it would change the JSON type.
    const json expected = {{"command", "enable"},
                           {"dry_run", false},
                           {"results",
                            {{{"target", "QM-B"},
                              {"printer",
                               {{"node", kLp1},
                                {"name", kLp1},
                                {"model", "QM-VT840"},
                                {"serial", "QM-B"},
                                {"firmware", kGoodFirmware},
                                {"status", "USB iSerialNumber = Disable"},
                                {"setting", "disabled"},
                                {"switchable", true},
                                {"error", nullptr},
                                {"refusal", nullptr},
                                {"reason", nullptr}}},
                              {"outcome", "written"},
                              {"reason", nullptr},
                              {"wait", nullptr}}}},
                           {"unreachable",
                            {{{"node", kLp2},
                              {"name", kLp2},
                              {"model", "VT-KB7"},
                              {"serial", nullptr},
                              {"firmware", nullptr},
                              {"status", nullptr},
                              {"setting", "unknown"},
                              {"switchable", false},
                              {"error", "timeout"},
                              {"refusal", nullptr},
                              {"reason", "no answer in time"}}}}};
    // Compares the whole document, so a key added to the output fails here until it is added
    // above. The order of the keys does not matter.
    EXPECT_EQ(run.json(), expected);
    EXPECT_EQ(run.err,
              "/dev/usb/lp2: could not be asked (no answer in time); it may have one of the "
              "serial numbers\n");
}

TEST_F(SetTest, SerialNotFoundWhileAPrinterDidNotAnswerIsAFailureNotANoMatch) {
    c->injectFault("STATUS", "", Fault::noAnswer());
    const CliRun run = this->run({"enable", "QM-X"});
    // QM-X may be the serial number of the silent printer, so the run must not claim that there is
    // no such printer.
    EXPECT_EQ(run.status, ExitStatus::kFailed);
    EXPECT_EQ(run.out,
              "-  -  QM-X  not found: no printer that answered has this serial number; 1 could "
              "not be asked\n");
}

// A serial number or path the user gave is echoed with its control bytes
// escaped: a terminal escape in it takes no effect and a line break does
// not split the result line. Backslashes stay: a serial number is typed as
// the list shows it.
TEST_F(SetTest, ControlBytesOfATargetAreEscapedOnOutput) {
    // The bytes C2 9B encode a control character in UTF-8 and are both escaped, while C3 A9
    // encodes a printable letter and passes unchanged. The typed text \x41 also stays as it is and
    // is not turned into an A.
    const CliRun run = this->run({"enable", "QM\x1B[2J\nQM-A\x7F\xC2\x9B\\x41\xC3\xA9"});
    EXPECT_EQ(run.status, ExitStatus::kNoPrinter);
    EXPECT_EQ(run.out,
              "-  -  QM\\x1B[2J\\x0AQM-A\\x7F\\xC2\\x9B\\x41\xC3\xA9  not found: no attached "
              "QM-VT840 or VT-KB7 printer has this serial number\n");
}

TEST_F(SetTest, AllWithNoPrinterAttachedMatchesNothing) {
    for (const char* node : {kLp0, kLp1, kLp2}) platform.unplug(node);
    const CliRun run = this->run({"disable", "--all", "--json"});
    EXPECT_EQ(run.status, ExitStatus::kNoPrinter);
    // The list has to be present and empty, so a reader of the JSON can loop over it without a
    // special case.
    EXPECT_EQ(run.json()["results"], json::array());
    EXPECT_EQ(run.err, "No QM-VT840 or VT-KB7 printer is attached.\n");
}

// The third reply is a zero digit, a NUL byte and a one. Its literal is split because "\01" would
// be read as a single octal escape, and the length 3 is given because the string would otherwise
// end at the NUL.
TEST_F(SetTest, SettingReplyThatIsNeitherOffNorOnIsUnknownAndNothingIsWritten) {
    // "01 " is not "01": the printer may be enabled, so "unchanged" would
    // be a guess; a write would be one too.
    for (const std::string& reply : std::vector<std::string>{"01 ", "1",
                                                             std::string("0\0"
                                                                         "1",
                                                                         3)}) {
        SCOPED_TRACE("reply \"" + reply + "\"");
        // The reply is framed correctly, so only its content is at fault and the run gets as far
        // as judging the value.
        a->injectFault("MNT_RD", "USB_ISERI_SET", Fault::raw(framedReply(reply)));
        // All replies share one world, so the log has to be emptied before each run, just as the
        // fault is removed after it.
        a->clearLog();
        const CliRun run = this->run({"disable", "--node", kLp0, "--json"});
        EXPECT_EQ(run.status, ExitStatus::kFailed);
        const json result = run.json()["results"][0];
        EXPECT_EQ(result["outcome"], "failed");
        EXPECT_EQ(result["printer"]["setting"], "unknown");
        EXPECT_EQ(result["printer"]["error"], "bad-reply");
        EXPECT_EQ(writtenSettings(*a, Blocks::kWithDigits), Lines{});
        a->clearFaults();
    }
}

}  // namespace
}  // namespace iserial::testing
