/*
 * Runs the command line against three simulated printers whose interface paths have been given
 * short names, and checks which spelling comes out where. The fixture registers the printers and
 * then their names, so each test starts from the same three and changes only the state it needs.
 * One test reads the list as text and as JSON, one selects printers with --node and looks at what
 * reached each of them, and one provokes messages that must name a printer.
 */
#include <gtest/gtest.h>

#include "cli_fixture.h"

// Printers whose devices the device layer gives short names, as the Windows
// platform does: the text and the messages show the short name, the JSON
// gives it beside the node, and --node takes either.

namespace iserial::testing {
namespace {

using nlohmann::json;

// Interface paths as Windows gives them.
const std::string kPathA =
    "\\\\?\\usb#vid_1209&pid_0001#5&1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
// Same vendor and product as A; only the instance part, 5&2 against 5&1, tells the two paths
// apart.
const std::string kPathB =
    "\\\\?\\usb#vid_1209&pid_0001#5&2#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const std::string kPathC =
    "\\\\?\\usb#vid_1209&pid_0002#5&3#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const std::string kNameA = "Port_#0001.Hub_#0001";
const std::string kNameB = "Port_#0002.Hub_#0001";
// Unlike the other two names this one contains backslashes, which the expected text and messages
// must show single and unescaped.
const std::string kNameC = "USB\\VID_1209&PID_0002\\5&3";

// A (QM-VT840, enabled), B (QM-VT840, disabled), C (VT-KB7, enabled).
class DisplayNameTest : public CliTest {
protected:
    // Each name is attached by path, so the strings given to setDisplayName must be the very ones
    // the printers were added with.
    DisplayNameTest()
        : a(addPrinter(qm(), kPathA, "QM-A", true)),
          b(addPrinter(qm(), kPathB, "QM-B", false)),
          c(addPrinter(kb(), kPathC, "KB-C", true)) {
        platform.setDisplayName(kPathA, kNameA);
        platform.setDisplayName(kPathB, kNameB);
        platform.setDisplayName(kPathC, kNameC);
    }

    std::shared_ptr<SimulatedPrinter> a;
    std::shared_ptr<SimulatedPrinter> b;
    std::shared_ptr<SimulatedPrinter> c;
};

TEST_F(DisplayNameTest, ListShowsTheShortNameAndTheJsonGivesBoth) {
    // Holding B makes its row one without answers, which shows that the short name does not depend
    // on the printer being readable. It is also why the run ends in kFailed although A and C
    // answer.
    platform.setHeldElsewhere(kPathB, true);
    const CliRun text = run({"list"});
    EXPECT_EQ(text.status, ExitStatus::kFailed);
    EXPECT_EQ(text.out,
              "NODE                       MODEL     SERIAL  FIRMWARE  STATUS                      "
              "SETTING  SWITCH\n"
              "Port_#0001.Hub_#0001       QM-VT840  QM-A    FW 02.10  USB iSerialNumber = Enable  "
              "enabled  yes\n"
              "Port_#0002.Hub_#0001       QM-VT840  -       -         -                           "
              "unknown  no: busy (another program is using it)\n"
              "USB\\VID_1209&PID_0002\\5&3  VT-KB7    KB-C    FW 02.10  USB iSerialNumber = "
              "Enable  enabled  yes\n");
    EXPECT_EQ(text.err,
              "Port_#0002.Hub_#0001: busy; another program (CUPS, for example) is using the "
              "printer. Try again once it is done.\n");

    // B is still held in this second run, so its entry too must carry both the path and the name.
    const json printers = run({"list", "--json"}).json()["printers"];
    ASSERT_EQ(printers.size(), 3u);
    const Lines paths{kPathA, kPathB, kPathC};
    const Lines names{kNameA, kNameB, kNameC};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(printers[i]["node"], paths[i]);
        EXPECT_EQ(printers[i]["name"], names[i]);
    }
}

TEST_F(DisplayNameTest, NodeTakesTheShortNameOrThePath) {
    struct Case {
        const char* name;
        Lines nodes;
        // What A, B and C were written.
        std::vector<Lines> writes;
        // The targets the JSON reports, in order and spelled as the user typed them. Where two
        // spellings mean one printer the first one stands: path then name of A gives just the
        // path.
        Lines targets;
    };
    const std::vector<Case> cases{
        {"short names", {kNameA, kNameC}, {{"00"}, {}, {"00"}}, {kNameA, kNameC}},
        {"a path", {kPathC}, {{}, {}, {"00"}}, {kPathC}},
        {"one printer in both spellings is set once", {kPathA, kNameA}, {{"00"}, {}, {}}, {kPathA}},
#ifndef _WIN32
        // Windows compares device names without regard to case; Linux
        // compares paths exactly.
        {"another case", {"port_#0001.hub_#0001"}, {{}, {}, {}}, {"port_#0001.hub_#0001"}},
#endif
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every printer goes back to enabled with an empty log, B included, which the fixture
        // starts as disabled. Otherwise a write from the case before would be counted in this one.
        for (const auto& printer : {a, b, c}) {
            printer->clearLog();
            printer->setUsbSerialEnabled(true);
        }
        Lines args{"disable", "--json"};
        for (const std::string& node : k.nodes) args.insert(args.end(), {"--node", node});
        const json results = run(args).json()["results"];
        Lines targets;
        for (const json& result : results) targets.push_back(result["target"]);
        EXPECT_EQ(targets, k.targets);
        // Same order as the writes of a case, so index 1 is B, which no case may write to.
        const std::vector<std::shared_ptr<SimulatedPrinter>> printers{a, b, c};
        for (std::size_t i = 0; i < printers.size(); ++i) {
            EXPECT_EQ(writtenSettings(*printers[i], Blocks::kWithDigits), k.writes[i]) << i;
        }
    }

    // Named by its path, it is still shown by its short name.
    b->setUsbSerialEnabled(true);
    EXPECT_EQ(run({"disable", "--node", kPathB}).out,
              "Port_#0002.Hub_#0001  QM-VT840  QM-B  written: iSerialNumber disabled; "
              "power-cycle the printer to apply it\n");
}

TEST_F(DisplayNameTest, MessagesNameThePrinterByItsShortName) {
    // A is disabled so that enable would have something to change. B then takes the serial number
    // of A, making the argument ambiguous, and C stays silent, so it cannot be ruled out as a
    // further match.
    a->setUsbSerialEnabled(false);
    b->setSerialNumber("QM-A");
    c->injectFault("STATUS", "", SimulatedPrinter::Fault::noAnswer());
    // The local variable hides the fixture's method of the same name, hence the explicit this.
    const CliRun run = this->run({"enable", "QM-A", "--json"});
    const json results = run.json()["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["reason"],
              "the printer at Port_#0002.Hub_#0001 has the same serial number; name one with "
              "--node; nothing written");
    EXPECT_EQ(run.err,
              "USB\\VID_1209&PID_0002\\5&3: could not be asked (no answer in time); it may have "
              "one of the serial numbers\n");
}

}  // namespace
}  // namespace iserial::testing
