// The built usbiserial-setting as a user starts it: under umockdev's preload,
// against simulated printers of both models on the faked usblp nodes' ptys.
// Each case checks the output, the exit status and exactly what each printer
// received.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "process.h"
#include "pty_printer_server.h"
#include "simulated_printer.h"
#include "test_printers.h"
#include "umockdev_testbed.h"

namespace iserial {
namespace {

using cli_run::after;
using cli_run::kFailed;
using cli_run::kKb;
using cli_run::kNoPrinter;
using cli_run::kQm;
using cli_run::kSuccess;
using cli_run::Lines;
using cli_run::Model;
using cli_run::outcomes;
using cli_run::ProgramRun;
using cli_run::readFile;
using nlohmann::json;
using test_printers::Blocks;
using test_printers::commands;
using test_printers::operator+;

// A printer added on port n gets node number n - 1, so the world's ports 1, 2 and 3 become lp0,
// lp1 and lp2.
constexpr char kLp0[] = "/dev/usb/lp0";
constexpr char kLp1[] = "/dev/usb/lp1";
constexpr char kLp2[] = "/dev/usb/lp2";
// Where a printer comes back after its power cycle.
constexpr char kLp8[] = "/dev/usb/lp8";

// The command sequences that the expected logs are put together from. A printer that is switched
// shows the survey followed by the switch; one that is only looked at shows the survey alone.
const Lines kSurveyQm = cli_run::surveyCommands(kQm);
const Lines kSurveyKb = cli_run::surveyCommands(kKb);
const Lines kSwitch = cli_run::switchCommands();

// Makes an open node hang up, as an unplug does: the pty's printer end goes.
void hangUp(int masterFd) {
    // dup2 closes the printer end and puts /dev/null under the same number in one step. The number
    // therefore stays valid for whoever still keeps it, and cannot be reused for an unrelated
    // file.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, masterFd);
    close(null);
}

// A simulated printer on a faked usblp node, answered from a thread.
struct ServedPrinter {
    // The members are initialised in the order they are declared: the node must exist before its
    // master descriptor can be looked up. Only the address of `m` is kept, so the model has to
    // outlive this object.
    ServedPrinter(Testbed& testbed, const Model& m, int port,
                  std::shared_ptr<SimulatedPrinter> simulated)
        : printer(std::move(simulated)),
          model(&m),
          node(testbed.addPrinter(port, m.vendorId, m.productId, port - 1)),
          masterFd(testbed.masterFd(node.node)) {
        // The program must not hold the printer's end too, or the node
        // could never hang up.
        fcntl(masterFd, F_SETFD, FD_CLOEXEC);
        // The thread that answers starts last, once the printer and its descriptor are ready.
        server = std::make_unique<PtyPrinterServer>(masterFd, printer);
        EXPECT_EQ(server->start(), 0);
    }
    // Shared, because the same simulated printer can be served again at another node after a power
    // cycle and keeps its command log across the move.
    std::shared_ptr<SimulatedPrinter> printer;
    const Model* model;
    Testbed::Printer node;
    int masterFd;
    // Declared last and so destroyed first, while the printer and descriptor it was given are
    // still there.
    std::unique_ptr<PtyPrinterServer> server;
};

// Three printers: QM-A (QM-VT840 at lp0, enabled), QM-B (QM-VT840 at lp1,
// disabled), KB-C (VT-KB7 at lp2, enabled), all Ready with firmware 2.10.
class World {
public:
    // The order matters: original() takes the first three entries to be these printers.
    World() {
        add(kQm, 1, "QM-A", true);
        add(kQm, 2, "QM-B", false);
        add(kKb, 3, "KB-C", true);
    }
    // Stops every server before any member is destroyed, so none is still answering while the
    // printers and then the testbed go away.
    ~World() {
        for (auto& p : printers_) p->server->stop();
    }

    // Adds a new printer that is ready, with `on` as its present setting. Use serve() for a
    // printer that already exists, or its log and state would start afresh.
    ServedPrinter& add(const Model& m, int port, const std::string& serial, bool on) {
        return serve(m, port, test_printers::readyPrinter(serial, on));
    }
    ServedPrinter& serve(const Model& m, int port, std::shared_ptr<SimulatedPrinter> printer) {
        // The vector holds pointers, so references handed out earlier stay valid when it grows.
        printers_.push_back(std::make_unique<ServedPrinter>(testbed, m, port, std::move(printer)));
        EXPECT_EQ(testbed.lastError(), "");
        return *printers_.back();
    }
    // Finds the first entry with this node name. An unplugged printer keeps its entry, so it can
    // still be found by its old node. For an unknown node the test is marked failed and the first
    // printer is returned, just so that the caller has a valid reference.
    ServedPrinter& at(const std::string& node) {
        for (auto& p : printers_) {
            if (p->node.node == node) return *p;
        }
        ADD_FAILURE() << "no printer at " << node;
        return *printers_.front();
    }
    SimulatedPrinter& printer(const std::string& node) { return *at(node).printer; }

    // Takes the printer at `node` away, as the kernel does on unplug.
    void unplug(const std::string& node) {
        // The server stops first because it works on the descriptor that hangUp replaces. The
        // device leaves the testbed before the hang-up, so a program woken by the hang-up finds
        // the printer already gone.
        ServedPrinter& served = at(node);
        served.server->stop();
        testbed.unplug(served.node);
        hangUp(served.masterFd);
    }

    // A write that the program made just before it ended may still be in
    // a pty.
    void settle() {
        // Covers every served entry, including printers added by the case itself. One that came
        // back at a second node is listed twice.
        std::vector<const SimulatedPrinter*> printers;
        for (auto& p : printers_) printers.push_back(p->printer.get());
        cli_run::settle(printers);
    }

    // What the printers first placed took, by node.
    std::map<std::string, SimulatedPrinter*> original() {
        std::map<std::string, SimulatedPrinter*> printers;
        // Limited to the three printers from the constructor. One that moves from lp0 to lp8 is
        // still reported under lp0, with everything it received at both nodes in one log.
        for (std::size_t i = 0; i < 3; ++i) {
            printers[printers_[i]->node.node] = printers_[i]->printer.get();
        }
        return printers;
    }

    // Declared before printers_, so it is destroyed after them; the served printers use its nodes
    // and descriptors.
    Testbed testbed;

private:
    std::vector<std::unique_ptr<ServedPrinter>> printers_;
};

// Where the unprivileged user can run the program from.
class ReachableCopy {
public:
    ReachableCopy() {
        // Other users need read and search permission on the directory to reach the copy inside
        // it.
        std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
        path_ = dir_.path() + "/usbiserial-setting";
        std::filesystem::copy_file(CLI_PROGRAM, path_);
    }
    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
};

// Runs the program against the world; `during` plays the user meanwhile.
// As root, `unprivileged` runs it as nobody, who may open only the nodes
// this test opens to everyone.
// `shell` runs it through a shell line instead, the program being its $0.
ProgramRun runProgram(World& world, const Lines& args, bool unprivileged,
                      const std::function<void(World&)>& during,
                      const std::string& stdoutPath = {}, const std::string& shell = {}) {
    // Holds the captured output, which has to be read before this function returns.
    TempDir output;
    auto preload = world.testbed.preloadEnvironment();
    std::map<std::string, std::string> environment(preload.begin(), preload.end());
    Lines argv{CLI_PROGRAM};
    // Declared outside the branch below so that the copied program still exists while the process
    // runs.
    std::unique_ptr<ReachableCopy> copy;
    // A test that is not run by root is unprivileged already and starts the program directly.
    if (unprivileged && geteuid() == 0) {
        // The preload reads the testbed and talks to it through sockets.
        std::filesystem::permissions(world.testbed.rootDir(), std::filesystem::perms(0755));
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(world.testbed.rootDir())) {
            // Connecting to a Unix socket needs write permission on it, so opening up the
            // directory alone would not be enough for nobody.
            if (entry.is_socket()) {
                std::filesystem::permissions(entry.path(), std::filesystem::perms(0777));
            }
        }
        copy = std::make_unique<ReachableCopy>();
        // setpriv changes the user and then executes the program in its own place, so the exit
        // status collected below is the program's.
        argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                copy->path()};
    }
    // After `sh -c line`, the next argument becomes $0 and the rest become $@. With args {"list"}
    // the line sees the program as $0 and "list" as $1.
    if (!shell.empty()) argv = Lines{"/bin/sh", "-c", shell} + argv;
    argv = argv + args;
    Process program(argv, environment, stdoutPath.empty() ? output.path() + "/out" : stdoutPath,
                    output.path() + "/err");
    // Runs on this thread while the program is already going, so whatever it does must first wait
    // for the moment it needs. An empty function is skipped.
    if (during) during(world);
    ProgramRun run;
    run.exit = program.waitExit(60000);
    // Must come after the program has ended and before a caller reads the printers' logs, or the
    // last bytes could be missing from them.
    world.settle();
    // With a path of the caller's own, `out` stays empty and only the exit status and standard
    // error can be checked.
    if (stdoutPath.empty()) run.out = readFile(output.path() + "/out");
    run.err = readFile(output.path() + "/err");
    return run;
}

// One run of the program and all that is expected of it. The cases fill the fields by position, so
// a new field belongs at the end with a default, or every case has to change.
struct Case {
    const char* name;
    Lines args;
    // Before the run.
    std::function<void(World&)> setup;
    // The exact exit status, checked besides the output because scripts depend on it.
    int exit;
    std::function<void(const ProgramRun&)> check;
    // Everything each printer of the world took; one not named took nothing.
    std::map<std::string, Lines> commands;
    // What each printer was written; nothing for those not named.
    std::map<std::string, std::string> writes;
    // A case that sets `during` has to spell this out as false first, since the fields go by
    // position.
    bool unprivileged = false;
    // While the program runs.
    std::function<void(World&)> during = {};
};

// googletest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// For cases without preparation: the test calls `setup` without checking it, and calling an empty
// std::function would throw.
void none(World&) {}

// Compares the outcomes as a list, so their order and number count too. The expected list is
// captured by value because the returned check outlives this call.
std::function<void(const ProgramRun&)> outcomesAre(Lines expected) {
    return [expected](const ProgramRun& run) {
        EXPECT_EQ(outcomes(run.parsed()), expected) << run.out;
    };
}

// Compares the whole of standard output, column spacing and final newline included.
std::function<void(const ProgramRun&)> outIs(std::string expected) {
    return [expected](const ProgramRun& run) { EXPECT_EQ(run.out, expected); };
}

// Returns once the printer has the whole data block. Pulling the printer earlier would test an
// interrupted write instead of the wait for a power cycle.
void awaitWrite(const SimulatedPrinter& printer) {
    cli_run::awaitWrite(printer, Blocks::kWhole, std::chrono::seconds(30));
}

const std::vector<Case>& cases() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<Case> kCases{
        {"ListText",
         {"list"},
         none,
         kSuccess,
         outIs("NODE          MODEL     SERIAL  FIRMWARE  STATUS                       SETTING   "
               "SWITCH\n"
               "/dev/usb/lp0  QM-VT840  QM-A    FW 02.10  USB iSerialNumber = Enable   enabled   "
               "yes\n"
               "/dev/usb/lp1  QM-VT840  QM-B    FW 02.10  USB iSerialNumber = Disable  disabled  "
               "yes\n"
               "/dev/usb/lp2  VT-KB7    KB-C    FW 02.10  USB iSerialNumber = Enable   enabled   "
               "yes\n"),
         {{kLp0, kSurveyQm}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {}},
        {"ListJson",
         {"list", "--json"},
         none,
         kSuccess,
         [](const ProgramRun& run) {
             const json printers = run.parsed()["printers"];
             ASSERT_EQ(printers.size(), 3u);
             // The whole object is compared, so a missing, renamed or additional field fails as
             // well. Fields without a value must be present as null.
             const json expected = {
                 {"node", kLp1},           {"name", kLp1},
                 {"model", "QM-VT840"},    {"serial", "QM-B"},
                 {"firmware", "FW 02.10"}, {"status", "USB iSerialNumber = Disable"},
                 {"setting", "disabled"},  {"switchable", true},
                 {"error", nullptr},       {"refusal", nullptr},
                 {"reason", nullptr}};
             EXPECT_EQ(printers[1], expected);
             EXPECT_EQ(printers[0]["serial"], "QM-A");
             EXPECT_EQ(printers[0]["setting"], "enabled");
             EXPECT_EQ(printers[2]["model"], "VT-KB7");
             EXPECT_EQ(printers[2]["node"], kLp2);
             EXPECT_EQ(printers[2]["setting"], "enabled");
         },
         {{kLp0, kSurveyQm}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {}},
        {"DisableBySerial",
         {"disable", "QM-A", "--json"},
         none,
         kSuccess,
         outcomesAre({"written"}),
         {{kLp0, kSurveyQm + kSwitch}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {{kLp0, "00"}}},
        {"EnableByNode",
         {"enable", "--node", kLp1},
         none,
         kSuccess,
         outIs("/dev/usb/lp1  QM-VT840  QM-B  written: iSerialNumber enabled; power-cycle the "
               "printer to apply it\n"),
         {{kLp1, kSurveyQm + kSwitch}},
         {{kLp1, "01"}}},
        {"DisableAll",
         {"disable", "--all", "--json"},
         none,
         kSuccess,
         outcomesAre({"written", "unchanged", "written"}),
         {{kLp0, kSurveyQm + kSwitch}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb + kSwitch}},
         {{kLp0, "00"}, {kLp2, "00"}}},
        {"EnableAllWritesOnlyWhatLacksIt",
         {"enable", "--all"},
         none,
         kSuccess,
         outIs("/dev/usb/lp0  QM-VT840  QM-A  unchanged: iSerialNumber already enabled\n"
               "/dev/usb/lp1  QM-VT840  QM-B  written: iSerialNumber enabled; power-cycle the "
               "printer to apply it\n"
               "/dev/usb/lp2  VT-KB7    KB-C  unchanged: iSerialNumber already enabled\n"),
         {{kLp0, kSurveyQm}, {kLp1, kSurveyQm + kSwitch}, {kLp2, kSurveyKb}},
         {{kLp1, "01"}}},
        {"AlreadyAtTheValue",
         {"enable", "QM-A", "KB-C", "--json"},
         none,
         kSuccess,
         outcomesAre({"unchanged", "unchanged"}),
         {{kLp0, kSurveyQm}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {}},
        {"SerialNotAttached",
         {"enable", "QM-X"},
         none,
         kNoPrinter,
         outIs("-  -  QM-X  not found: no attached QM-VT840 or VT-KB7 printer has this serial "
               "number\n"),
         {{kLp0, kSurveyQm}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {}},
        {"AnotherPrinterNowAtTheNode",
         {"disable", "QM-A", "--json"},
         [](World& w) {
             // The serial number changes at the second time it is asked for. The expected log ends
             // with one more serial query after the survey and has no switch command: the program
             // checks who answers right before it would write.
             after(w.printer(kLp0), "INFO SERIAL_NUMBER", 2,
                   [](SimulatedPrinter& p) { p.setSerialNumber("QM-Z"); });
         },
         kFailed,
         [](const ProgramRun& run) {
             const json result = run.parsed()["results"][0];
             EXPECT_EQ(result["outcome"], "failed");
             EXPECT_EQ(result["reason"],
                       "another printer answers at this node now; nothing written");
         },
         {{kLp0, kSurveyQm + Lines{"INFO SERIAL_NUMBER"}}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {}},
        {"ModelCodeRefusal",
         {"disable", "QM-A"},
         [](World& w) {
             // The reply 0000B is what the refusal reports as model code B. The expected log is
             // the survey for this setting, with nothing of the switch after it.
             w.printer(kLp0).setModeSetting("QVRMD1");
             w.printer(kLp0).setModelCodeReply("0000B");
         },
         kFailed,
         outIs("/dev/usb/lp0  QM-VT840  QM-A  refused: model code B; only 0 or A may be "
               "switched; nothing written\n"),
         {{kLp0, cli_run::surveyCommands(kQm, true)}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {}},
        {"FirmwareRefusal",
         {"disable", "KB-C"},
         [](World& w) { w.printer(kLp2).setFirmwareVersion("FW 01.50"); },
         kFailed,
         outIs("/dev/usb/lp2  VT-KB7  KB-C  refused: firmware older than 2.00; nothing written\n"),
         {{kLp0, kSurveyQm},
          {kLp1, kSurveyQm},
          {kLp2, {"STATUS", "INFO SERIAL_NUMBER", "INFO FVER", "INFO SERIAL_NUMBER"}}},
         {}},
        {"SilentPrinter",
         {"list", "--json"},
         [](World& w) {
             // STATUS is the first command of a survey, so the silent printer's log ends there,
             // while the other two are still surveyed in full.
             w.printer(kLp0).injectFault("STATUS", "", SimulatedPrinter::Fault::noAnswer());
         },
         kFailed,
         [](const ProgramRun& run) {
             const json printer = run.parsed()["printers"][0];
             EXPECT_EQ(printer["node"], kLp0);
             EXPECT_EQ(printer["error"], "timeout");
             EXPECT_EQ(printer["reason"], "no answer in time");
             EXPECT_EQ(printer["setting"], "unknown");
             // One printer that fails makes the exit status a failure but leaves the results of
             // the others intact.
             EXPECT_EQ(run.parsed()["printers"][1]["setting"], "disabled");
         },
         {{kLp0, {"STATUS"}}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {}},
        {"UnpluggedMidExchange",
         {"list", "--json"},
         [](World& w) {
             // Taken out beforehand so that the hook below captures plain copies and need not
             // search the world's printer list while a command is being handled.
             const int masterFd = w.at(kLp2).masterFd;
             Testbed* testbed = &w.testbed;
             const Testbed::Printer node = w.at(kLp2).node;
             after(w.printer(kLp2), "INFO FVER", 1, [=](SimulatedPrinter& p) {
                 // Before it answers: the program is waiting for the reply.
                 p.unplug();
                 // The same order as in World::unplug, device first and hang-up second, but
                 // without stopping the server, which is in the middle of this command.
                 testbed->unplug(node);
                 hangUp(masterFd);
             });
         },
         kFailed,
         [](const ProgramRun& run) {
             const json printers = run.parsed()["printers"];
             // The printer that vanished keeps its place in the list and carries an error instead
             // of being dropped.
             ASSERT_EQ(printers.size(), 3u);
             EXPECT_EQ(printers[2]["node"], kLp2);
             EXPECT_EQ(printers[2]["error"], "gone");
             EXPECT_EQ(printers[2]["reason"], "gone");
             EXPECT_EQ(printers[0]["error"], nullptr);
         },
         {{kLp0, kSurveyQm},
          {kLp1, kSurveyQm},
          {kLp2, {"STATUS", "INFO SERIAL_NUMBER", "INFO FVER"}}},
         {}},
        {"NodeTheUserMayNotOpen",
         {"list", "--json"},
         [](World& w) {
             // The faked node is a symbolic link, and the mode of its target decides who may open
             // it. 0666 lets nobody in at lp0 and lp2.
             for (const char* node : {kLp0, kLp2}) {
                 chmod(std::filesystem::read_symlink(w.testbed.rootDir() + node).c_str(), 0666);
             }
             // Mode 0 does not stop root, which is why this case sets `unprivileged`.
             chmod(std::filesystem::read_symlink(w.testbed.rootDir() + kLp1).c_str(), 0);
         },
         kFailed,
         [](const ProgramRun& run) {
             const json printers = run.parsed()["printers"];
             ASSERT_EQ(printers.size(), 3u);
             EXPECT_EQ(printers[1]["node"], kLp1);
             EXPECT_EQ(printers[1]["error"], "permission-denied");
             EXPECT_EQ(printers[1]["reason"], "permission denied");
             EXPECT_EQ(printers[0]["setting"], "enabled");
             EXPECT_EQ(run.err,
                       "/dev/usb/lp1: permission denied; the printer cannot be used. See "
                       "\"Access rights\" in docs/using.md: the package's udev rule gives the "
                       "desktop user access.\n");
         },
         {{kLp0, kSurveyQm}, {kLp2, kSurveyKb}},
         {},
         true},
        {"DryRun",
         {"disable", "--all", "--dry-run", "--json"},
         none,
         kSuccess,
         outcomesAre({"would-write", "unchanged", "would-write"}),
         {{kLp0, kSurveyQm}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {}},
        {"WaitConfirmsAfterThePowerCycle",
         {"disable", "QM-A", "--wait=30", "--json"},
         none,
         kSuccess,
         [](const ProgramRun& run) {
             const json result = run.parsed()["results"][0];
             EXPECT_EQ(result["outcome"], "written");
             EXPECT_EQ(result["wait"]["confirmed"], true);
             // The printer is recognised although it returns at lp8 and not at lp0, where it was
             // written.
             EXPECT_EQ(result["wait"]["printer"]["node"], kLp8);
             EXPECT_EQ(result["wait"]["printer"]["setting"], "disabled");
             EXPECT_EQ(run.err,
                       "Waiting up to 30 s for the printer to be switched off and on again...\n");
         },
         {{kLp0, kSurveyQm + kSwitch + kSurveyQm}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {{kLp0, "00"}},
         false,
         [](World& w) {
             // The write has to be complete before the printer goes. It then stays away for half a
             // second, is power-cycled and returns on port 9, which is node lp8. It is the same
             // simulated printer, so the second survey lands in the log expected for lp0.
             awaitWrite(w.printer(kLp0));
             w.unplug(kLp0);
             std::this_thread::sleep_for(std::chrono::milliseconds(500));
             w.printer(kLp0).powerCycle();
             w.serve(kQm, 9, w.at(kLp0).printer);
         }},
        {"WaitGivesUpWhenThePrinterDoesNotComeBack",
         {"disable", "QM-A", "--wait=2"},
         none,
         kFailed,
         outIs("/dev/usb/lp0  QM-VT840  QM-A  written: iSerialNumber disabled; power-cycle the "
               "printer to apply it\n"
               "/dev/usb/lp0  QM-VT840  QM-A  not confirmed: did not come back within 2 s\n"),
         {{kLp0, kSurveyQm + kSwitch}, {kLp1, kSurveyQm}, {kLp2, kSurveyKb}},
         {{kLp0, "00"}},
         false,
         [](World& w) {
             // The printer is never served again, so the 2 s limit runs out. The write itself
             // still stands, which is why the output has both a written and a not confirmed line.
             awaitWrite(w.printer(kLp0));
             w.unplug(kLp0);
         }},
    };
    return kCases;
}

class CliProgram : public ::testing::TestWithParam<Case> {};

TEST_P(CliProgram, OutputExitStatusAndWhatEachPrinterReceived) {
    const Case& c = GetParam();
    // A fresh world for each case, since the cases write settings, inject faults and unplug
    // printers.
    World world;
    // Has to happen before the program starts: a fault or hook set later could miss the command it
    // is meant for.
    c.setup(world);
    const ProgramRun run = runProgram(world, c.args, c.unprivileged, c.during);
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    c.check(run);
    for (const auto& [node, printer] : world.original()) {
        const auto expected = c.commands.find(node);
        // A node missing from the table stands for an empty log, not for an unchecked one.
        // Selecting by --node lp1, for example, must leave lp0 and lp2 without a single command.
        EXPECT_EQ(commands(*printer), expected == c.commands.end() ? Lines{} : expected->second)
            << node;
        const auto write = c.writes.find(node);
        // The expected list has at most one entry, so writing the same value twice fails too.
        EXPECT_EQ(test_printers::writtenSettings(*printer, Blocks::kWhole),
                  write == c.writes.end() ? Lines{} : Lines{write->second})
            << node;
        // Input that the printer threw away fails the case even when its commands and settings
        // match.
        EXPECT_EQ(printer->discardedInputBytes(), 0u) << node;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliProgram, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             // googletest needs names that are unique and made of letters, digits
                             // and underscores, so the case names have no spaces.
                             return std::string(param.param.name);
                         });

// A result that did not reach standard output is no success, even when
// the printers were written; a closed standard output stops the run before
// any printer is opened, since the first node opened would become it.
TEST(CliProgramOutput, OutputThatCannotBeDeliveredIsAFailure) {
    struct OutputCase {
        const char* name;
        // Either a device path or the marker that starts the program with standard output closed.
        std::string stdoutPath;
        Lines args;
        const char* says;
        std::map<std::string, std::string> writes;
        // Printers beside the three of the world: output larger than stdio's
        // buffer fails while the run still writes.
        int morePrinters = 0;
    };
    // /dev/full accepts being opened but fails each write with "No space left", so the error
    // appears only once buffered output is flushed. The written case still expects 00 at lp0 and
    // lp2: the exit status reports the lost output, not an undone write.
    const std::vector<OutputCase> cases{
        {"full device, list", "/dev/full", {"list"}, "cannot write the output: No space left", {}},
        {"full device, long list",
         "/dev/full",
         {"list", "--json"},
         "cannot write the output: No space left",
         {},
         17},
        {"full device, dry run",
         "/dev/full",
         {"disable", "--all", "--dry-run"},
         "cannot write the output: No space left",
         {}},
        {"full device, written",
         "/dev/full",
         {"disable", "--all", "--json"},
         "cannot write the output: No space left",
         {{kLp0, "00"}, {kLp2, "00"}}},
        {"closed", Process::kClosedOutput, {"disable", "--all"}, "standard output is closed", {}},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        for (int i = 0; i < c.morePrinters; ++i) {
            // Ports 1 to 3 are taken, so these begin at 4. With 17 more, the last is port 20 at
            // lp19 and the list covers 20 printers.
            world.add(kKb, 4 + i, "KB-" + std::to_string(i), true);
        }
        const ProgramRun run = runProgram(world, c.args, false, {}, c.stdoutPath);
        EXPECT_EQ(run.exit, kFailed);
        EXPECT_NE(run.err.find(std::string("usbiserial-setting: ") + c.says), std::string::npos)
            << run.err;
        // Covers the three original printers; the additional ones are there to lengthen the
        // output.
        for (const auto& [node, printer] : world.original()) {
            const auto write = c.writes.find(node);
            EXPECT_EQ(test_printers::writtenSettings(*printer, Blocks::kWhole),
                      write == c.writes.end() ? Lines{} : Lines{write->second})
                << node;
            // No writes would also be true of a run that merely surveyed the printers; an empty
            // log shows that none was asked anything.
            if (c.stdoutPath == Process::kClosedOutput) {
                EXPECT_EQ(commands(*printer), Lines{}) << node;
            }
        }
    }
}

// A fleet script's `--model "$MODEL"` with MODEL unset gives an empty
// model: a usage error before any printer is asked, never every model.
TEST(CliProgramModel, EmptyModelFromAnUnsetVariableTouchesNothing) {
    // Both a command that writes and one that only reads. args[0] is also the prefix expected in
    // the error message.
    for (const Lines& args : {Lines{"disable", "--all"}, Lines{"list"}}) {
        SCOPED_TRACE(args[0]);
        World world;
        // The quotes around $MODEL matter: unset, it still arrives as an empty argument, while
        // unquoted it would vanish and leave --model without a value. exec puts the program in the
        // shell's place, so the exit status is the program's own.
        const ProgramRun run =
            runProgram(world, args, false, none, {}, "unset MODEL; exec \"$0\" \"$@\" --model \"$MODEL\"");
        EXPECT_EQ(run.exit, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(args[0] + ": --model needs a model name"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
        for (const auto& [node, printer] : world.original()) {
            EXPECT_EQ(commands(*printer), Lines{}) << node;
        }
    }
}

}  // namespace
// A node named another way than discovery names it reaches the same printer,
// reported under the name given; a path that cannot be resolved says why.
TEST(CliProgramNode, OtherSpellingsOfANodeReachItsPrinter) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that go on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("iserial-node-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Creating a link does not require its target, so this works even where /dev/usb/lp1 exists
    // only in the program's faked view.
    fs::create_symlink(kLp1, dir / "printer");
    // Nothing creates "nowhere", so following this link fails with "No such file or directory".
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    struct Spelling {
        std::string node;
        const char* outcome;
        // Null marks a spelling that must succeed and selects the checks in the loop below.
        const char* reason;
    };
    const std::vector<Spelling> spellings{
        {(dir / "printer").string(), "written", nullptr},
        {"/dev/usb/../usb/lp1", "written", nullptr},
        {"/dev/usb/./lp1", "written", nullptr},
        {"/dev/usb/lp1/", "written", nullptr},
        {(dir / "dangling").string(), "not-found",
         "cannot resolve this path: No such file or directory"},
    };
    for (const Spelling& spelling : spellings) {
        SCOPED_TRACE(spelling.node);
        // A new world each time puts lp1 back to disabled. With a shared one, the second spelling
        // would report unchanged instead of written.
        World world;
        const ProgramRun run =
            runProgram(world, {"enable", "--node", spelling.node, "--json"}, false, none);
        const json result = run.parsed()["results"][0];
        EXPECT_EQ(result["outcome"], spelling.outcome) << run.out << run.err;
        // `target` repeats the spelling from the command line, while the printer's own entry below
        // names the node as discovery does.
        EXPECT_EQ(result["target"], spelling.node);
        if (spelling.reason == nullptr) {
            EXPECT_EQ(run.exit, kSuccess);
            // Indexing a null value by key would throw. With the substitute, a missing printer
            // shows up as an ordinary mismatch.
            EXPECT_EQ(result["printer"].is_object() ? result["printer"]["node"] : json(), kLp1);
            EXPECT_EQ(test_printers::writtenSettings(world.printer(kLp1), Blocks::kWhole),
                      Lines{"01"});
        } else {
            EXPECT_EQ(result["reason"], spelling.reason);
            // The unresolved path must not fall back to a printer: lp1 has received nothing at
            // all.
            EXPECT_TRUE(world.printer(kLp1).log().empty());
        }
    }
    fs::remove_all(dir);
}

}  // namespace iserial
