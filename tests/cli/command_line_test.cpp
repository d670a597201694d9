/*
 * Feeds argument lists to the command-line parser and checks the options, the exit status and the
 * text on both streams. No printer or platform takes part: parse() gives the parser two string
 * streams and returns all it produced. A run that ends in the parser leaves the options empty and
 * carries a status, while an accepted line fills the options. The tests take usage errors first,
 * then help and version, then the values read from valid lines.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli_fixture.h"
#include "command_line.h"

namespace iserial::testing {
namespace {

// Everything one call to the parser leaves behind, kept as plain strings so that a test can
// compare it after the streams are gone.
struct Parsed {
    ParsedCommandLine result;
    std::string out;
    std::string err;
};

Parsed parse(const Lines& args) {
    std::ostringstream out;
    std::ostringstream err;
    // The parser writes while it runs, so the texts may be taken from the streams only after this
    // call.
    ParsedCommandLine result = parseCommandLine(args, out, err);
    return {std::move(result), out.str(), err.str()};
}

TEST(CommandLine, UsageErrorsEndTheRunWithStatusTwoAndSayWhy) {
    // The text in says needs to occur somewhere in the error output and is not the whole of it. An
    // entry can therefore be a short fragment, or a full line where the program's name and the
    // line end matter.
    struct Case {
        Lines args;
        const char* says;
    };
    // The long numbers guard against wrapping: 4294967297 is 2^32 + 1, which cut to 32 bits would
    // be 1 and pass as a valid time. 3601 and 0 lie just outside the accepted range on either
    // side.
    const std::vector<Case> cases{
        {{}, "usbiserial-setting: name a command: list, enable, disable or watch\n"},
        {{"lsit"}, "lsit"},
        {{"list", "SN1"}, "SN1"},
        // In the form of the other usage errors: the program's name first.
        {{"list", "--model", "qm-vt999"},
         "usbiserial-setting: list: unknown model 'qm-vt999' (known: qm-vt840, vt-kb7)\n"
         "Run 'usbiserial-setting --help'"},
        {{"disable", "--all", "--model=x"}, "usbiserial-setting: disable: unknown model 'x'"},
        {{"list", "--model"}, "usbiserial-setting: list: --model needs a value\n"},
        // An empty model (an unset shell variable) is no model at all, not
        // every model.
        {{"disable", "--all", "--model", ""},
         "usbiserial-setting: disable: --model needs a model name (qm-vt840, vt-kb7)\n"},
        {{"list", "--model", ""}, "list: --model needs a model name"},
        {{"enable", "SN1", "--model="}, "enable: --model needs a value"},
        // The parser's findings in the program's own voice.
        {{"list", "-X"}, "usbiserial-setting: list: unexpected argument '-X'\n"
                         "Run 'usbiserial-setting --help' for more information.\n"},
        {{"enable", "--node="}, "usbiserial-setting: enable: --node needs a value\n"},
        // What the user typed comes back with its control bytes escaped.
        {{"list", "--model", "x\x1B[2J"}, "unknown model 'x\\x1B[2J'"},
        {{"lis\nt"}, "unknown command 'lis\\x0At'"},
        {{"list", "-\x1B"}, "unexpected argument '-\\x1B'"},
        {{"enable", "--all", "--wait=\r5"}, "not '\\x0D5'"},
        {{"enable"}, "enable: name the printers: SERIAL..., --node PATH... or --all"},
        {{"disable", "--dry-run"}, "disable: name the printers"},
        {{"enable", "SN1", "--all"}, "use only one of SERIAL..., --node PATH... and --all"},
        {{"enable", "--node", "/dev/usb/lp0", "--all"}, "use only one of"},
        {{"enable", "SN1", "--node", "/dev/usb/lp0"}, "use only one of"},
        // --wait takes its seconds only as --wait=SECONDS; a loose number
        // is one more serial number, here beside --all.
        {{"enable", "--all", "--wait", "30"}, "use only one of"},
        // Only plain whole seconds in range: a number conversion would have
        // read the first four as 1, 1, 5 and 1215752191 s.
        {{"enable", "--all", "--wait=1e3"}, "--wait takes a whole number of seconds from 1 to "
                                            "3600, not '1e3'"},
        {{"enable", "--all", "--wait=1.5"}, "not '1.5'"},
        {{"enable", "--all", "--wait=5s"}, "not '5s'"},
        {{"enable", "--all", "--wait=99999999999"}, "not '99999999999'"},
        {{"enable", "--all", "--wait=4294967297"}, "not '4294967297'"},
        {{"enable", "--all", "--wait=3601"}, "not '3601'"},
        {{"enable", "--all", "--wait=0"}, "not '0'"},
        {{"enable", "--all", "--wait=-5"}, "not '-5'"},
        {{"enable", "--all", "--wait=+5"}, "not '+5'"},
        {{"enable", "--all", "--wait= 5"}, "not ' 5'"},
        {{"enable", "--all", "--wait=soon"}, "not 'soon'"},
        // Most likely an empty shell variable, not the default time.
        {{"enable", "--all", "--wait="}, "enable: --wait= needs a whole number of seconds"},
        // An empty word (an unset shell variable) names no printer, not the
        // printers whose serial number is empty.
        {{"disable", ""}, "disable: an empty SERIAL or PATH names no printer"},
        {{"disable", "SN1", ""}, "an empty SERIAL or PATH names no printer"},
        {{"enable", "--node", ""}, "an empty SERIAL or PATH names no printer"},
        {{"disable", "--all", "--dry-run", "--wait"}, "--wait and --dry-run exclude each other"},
        {{"enable", "--all", "--node"}, "--node"},
        {{"enable", "--all", "--colour"}, "--colour"},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.args);
        // The cases share one loop, so the arguments are attached to each failure to show which
        // case it belongs to.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_FALSE(parsed.result.options);
        EXPECT_EQ(parsed.result.status, ExitStatus::kUsage);
        EXPECT_NE(parsed.err.find(c.says), std::string::npos) << parsed.err;
        // Standard output has to stay empty on an error, so that a reader of the program's results
        // does not receive a message in their place.
        EXPECT_EQ(parsed.out, "");
        // Never the parser's own words.
        for (const char* foreign : {"The following", "required", "Run with --help"}) {
            // These phrases belong to the parsing library. Finding one means that a message was
            // passed on without being put into the program's own wording.
            EXPECT_EQ(parsed.err.find(foreign), std::string::npos) << parsed.err;
        }
    }
}

// Help asked for is a success and goes to standard output, unlike the hint to use --help that
// follows a usage error. The options are still empty, so the caller must look at the status to
// tell the two apart.
TEST(CommandLine, HelpAndVersionGoToStandardOutputAndSucceed) {
    for (const Lines& args :
         {Lines{"--help"}, Lines{"-h"}, Lines{"enable", "--help"}, Lines{"list", "--help"}}) {
        const Parsed parsed = parse(args);
        EXPECT_FALSE(parsed.result.options);
        EXPECT_EQ(parsed.result.status, ExitStatus::kSuccess);
        EXPECT_NE(parsed.out.find("Usage: usbiserial-setting"), std::string::npos) << parsed.out;
        // The exit statuses are part of each of these help texts, whether for the program or for a
        // single command.
        EXPECT_NE(parsed.out.find("3  no printer matched"), std::string::npos) << parsed.out;
        EXPECT_EQ(parsed.err, "");
    }
    EXPECT_NE(parse({"disable", "--help"}).out.find("--wait[=SECONDS]"), std::string::npos);
    const Parsed version = parse({"--version"});
    EXPECT_EQ(version.result.status, ExitStatus::kSuccess);
    // Compared as a whole, so a change of version number has to be made here too.
    EXPECT_EQ(version.out, "usbiserial-setting 1.0.0\n");
}

TEST(CommandLine, ReadsTargetsModelAndWait) {
    using Command = CliOptions::Command;
    // Options may follow the serial numbers, and the model is matched without regard to case:
    // "VT-kb7" selects the profile vt-kb7.
    Parsed parsed = parse({"disable", "SN1", "SN2", "--json", "--model", "VT-kb7"});
    ASSERT_TRUE(parsed.result.options);
    CliOptions options = *parsed.result.options;
    EXPECT_EQ(options.command, Command::kDisable);
    EXPECT_FALSE(options.wantedSetting());
    EXPECT_EQ(options.serials, (Lines{"SN1", "SN2"}));
    EXPECT_TRUE(options.json);
    // Models are compared by address, so the options have to point at the shared profile objects
    // and not at copies.
    EXPECT_EQ(options.models, std::vector{&kb()});
    EXPECT_FALSE(options.waitSeconds);

    // Paths collect across repeated --node options in the order typed: two from the first and one
    // from the second make three.
    parsed = parse(
        {"enable", "--node", "/dev/usb/lp0", "/dev/usb/lp1", "--node", "/dev/usb/lp2", "--wait"});
    ASSERT_TRUE(parsed.result.options);
    options = *parsed.result.options;
    EXPECT_TRUE(options.wantedSetting());
    EXPECT_EQ(options.nodes, (Lines{"/dev/usb/lp0", "/dev/usb/lp1", "/dev/usb/lp2"}));
    // No --model was given, which selects both models, in this order.
    EXPECT_EQ(options.models, (std::vector{&qm(), &kb()}));
    // A bare --wait stands for the default time; in the parse before, where --wait was absent, the
    // value stays empty.
    EXPECT_EQ(options.waitSeconds, kDefaultWaitSeconds);

    // Both ends of the range, 1 and 3600, are accepted. Leading zeros do not change the base:
    // "0060" is 60 and not an octal number.
    for (const auto& [text, seconds] : {std::pair{"15", 15}, {"1", 1}, {"0060", 60}, {"3600", 3600}}) {
        parsed = parse({"enable", "--all", std::string("--wait=") + text});
        ASSERT_TRUE(parsed.result.options) << text << ": " << parsed.err;
        EXPECT_TRUE(parsed.result.options->all);
        EXPECT_EQ(parsed.result.options->waitSeconds, seconds);
    }

    // After "--", a serial number may start with a dash.
    parsed = parse({"enable", "--", "-SN1"});
    // Before "--" the same word would be taken for an unknown option and end the run.
    ASSERT_TRUE(parsed.result.options);
    EXPECT_EQ(parsed.result.options->serials, Lines{"-SN1"});
}

}  // namespace
}  // namespace iserial::testing
