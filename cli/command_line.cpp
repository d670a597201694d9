#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string_view>

#include "ascii_text.h"
#include "model_list.h"
#include "printable_text.h"

namespace iserial {
namespace {

constexpr char kProgram[] = "usbiserial-setting";

constexpr char kFooter[] = R"(Exit status:
  0  success, also when there was nothing to change
  1  a printer could not be asked or set, or was refused
  2  usage error
  3  no printer matched
  130, 143, 129  stopped by SIGINT (Ctrl-C), SIGTERM or SIGHUP, after saying
                 what was done

The manual page usbiserial-setting(1) describes the JSON output.)";

constexpr char kSetFooter[] =
    R"(A printer is written only when, right before, the printer at its node
answers its serial number, its setting, a Ready status and its serial
number again, all from one printer and nothing after them; otherwise
nothing is written and the error says why (not-one-printer when the
answers do not belong together).

)";

constexpr char kWatchFooter[] =
    R"(Each printer is surveyed as it arrives (those attached at the start too)
and written only when its setting differs and the model's rules allow it,
with the same check right before the write as enable and disable. It is
then asked for its power cycle; when the same printer (the same serial
number) comes back after it left, the setting it reports is confirmed, or
reported as not taken. No printer is written twice in one run. A stop
(SIGINT, SIGTERM, SIGHUP) is how a run ends: a write under way ends with its
data block, and a summary follows.

Exit status:
  0  every printer written was confirmed (also when none was written)
  1  a printer written was not confirmed, or the record could not be kept
  2  usage error

The manual page usbiserial-setting(1) describes the JSON lines and the record.)";

const ModelProfile* modelNamed(std::string_view name) {
    for (const ModelProfile* model : knownModels()) {
        if (equalsIgnoringAsciiCase(model->name, name)) return model;
    }
    return nullptr;
}

std::string modelNames() {
    std::string names;
    for (const ModelProfile* model : knownModels()) {
        if (!names.empty()) names += ", ";
        std::string name(model->name);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        names += name;
    }
    return names;
}

// CLI11 names a flag with a default value "--wait{120}"; people read the
// usual "--wait[=SECONDS]".
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        const std::size_t brace = name.find('{');
        if (brace == std::string::npos) return name;
        return name.substr(0, brace) + "[=" + option->get_type_name() + "]";
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->get_name(false, true).find('{') != std::string::npos) return {};
        return CLI::Formatter::make_option_opts(option);
    }
};

// Plain decimal digits, 1 to `max`.
std::optional<int> wholeNumber(const std::string& text, int max) {
    // Nine digits always fit an int; more are out of range anyway.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int number = std::stoi(text);
    if (number < 1 || number > max) return std::nullopt;
    return number;
}

ExitStatus usageError(std::ostream& err, const std::string& message) {
    err << kProgram << ": " << message << "\nRun '" << kProgram
        << " --help' for more information.\n";
    return ExitStatus::kUsage;
}

// What CLI11 found wrong, said as this program says its other usage errors;
// CLI11's own words ("The following argument was not expected", "1 required
// NAME missing") read as another program's.
std::string parseErrorText(const CLI::ParseError& error, const CLI::App& command) {
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        std::string words;
        for (const std::string& word : command.remaining()) {
            words += (words.empty() ? "'" : ", '") + argumentText(word) + "'";
        }
        if (words.empty()) return "unexpected argument";
        return "unexpected argument " + words;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        // CLI11 starts the text with the option's name and a colon.
        const std::string option = what.substr(0, what.find(':'));
        return option + " needs a value";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
        what.find("subcommand") != std::string::npos) {
        return "name a command: list, enable, disable or watch";
    }
    std::string text = argumentText(what);
    // A sentence starts in lower case here, as the program's own do; a name
    // in capitals (SETTING) stays as it is.
    if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1])) != 0) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

}  // namespace

const std::vector<const ModelProfile*>& knownModels() { return allModels(); }

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err) {
    CLI::App app{
        "Lists the attached USB printers of the known models and turns their USB "
        "serial-number reporting (iSerialNumber) on or off. Known models: " +
            modelNames() + ".",
        kProgram};
    app.set_version_flag("--version", std::string(kProgram) + " " + ISERIAL_VERSION,
                         "Print the version and exit");
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.require_subcommand(1);
    // One syntax on every system: on Windows CLI11 would otherwise read a
    // word that starts with '/' (a path, even a serial number) as an option.
    app.allow_windows_style_options(false);
    app.footer(kFooter);
    app.formatter(std::make_shared<HelpFormatter>());

    CliOptions options;
    std::string model;
    // Read as text: a number conversion would take "1e3", "1.5" or "5s"
    // for a number and wrap one that does not fit.
    std::string waitText = std::to_string(kDefaultWaitSeconds);
    const auto addCommonOptions = [&](CLI::App* command) {
        command->set_help_flag("-h,--help", "Print this help and exit");
        command->add_option("--model", model, "Only printers of this model (" + modelNames() + ")")
            ->type_name("NAME");
        command->add_flag("--json", options.json,
                          "Print the result as one JSON document (see the manual page)");
        command->footer(kFooter);
    };

    CLI::App* list = app.add_subcommand(
        "list",
        "List every attached printer of the known models: node, model, serial number, firmware, "
        "status, setting, and whether it may be switched (or why not)");
    addCommonOptions(list);

    std::vector<CLI::App*> setCommands;
    for (const auto& [name, description] :
         {std::pair{"enable", "Make printers report their serial number over USB"},
          std::pair{"disable", "Make printers leave their serial number out over USB"}}) {
        CLI::App* command = app.add_subcommand(name, description);
        addCommonOptions(command);
        command->footer(std::string(kSetFooter) + kFooter);
        command->add_option("SERIAL", options.serials, "The printers with these serial numbers")
            ->type_name("");
        command
            ->add_option("--node", options.nodes,
#ifdef _WIN32
                         "The printers at these nodes: the name list shows "
                         "(Port_#0003.Hub_#0001), or the interface path")
#else
                         "The printers at these nodes (/dev/usb/lpN; a symlink or a path "
                         "with . or .. reaches the node it resolves to)")
#endif
            ->type_name("PATH");
        command->add_flag("--all", options.all, "Every attached printer of the known models");
        command->add_flag("--dry-run", options.dryRun,
                          "Ask and check the printers as for a real run, but write nothing");
        command
            ->add_flag("--wait{" + std::to_string(kDefaultWaitSeconds) + "}", waitText,
                       "After writing, wait for the printers to be power-cycled (seen leaving "
                       "and coming back) and check "
                       "the new setting; give up after SECONDS, a whole number from 1 to " +
                           std::to_string(kMaxWaitSeconds) + " (default " +
                           std::to_string(kDefaultWaitSeconds) + ")")
            ->type_name("SECONDS");
        setCommands.push_back(command);
    }

    std::string watchSetting;
    std::string stopAfterText;
    CLI::App* watch = app.add_subcommand(
        "watch",
        "Set every printer of the models as it is plugged in, ask for its power cycle, and "
        "confirm its setting when it comes back; runs until stopped");
    addCommonOptions(watch);
    watch->footer(kWatchFooter);
    watch->get_option("--json")->description(
        "Print one JSON object per line (JSON Lines) for each event and the summary");
    watch->add_option("SETTING", watchSetting, "enable or disable")
        ->required()
        ->type_name("enable|disable");
    watch
        ->add_option("--record", options.recordPath,
                     "Append one CSV row per printer outcome to FILE (a header when it is new)")
        ->type_name("FILE");
    watch
        ->add_option("--stop-after", stopAfterText,
                     "End once N printers are confirmed, a whole number from 1 to " +
                         std::to_string(kMaxStopAfter))
        ->type_name("N");

    // CLI11 takes an unknown first word for a stray argument.
    const auto isCommand = [&](const std::string& word) {
        return word == list->get_name() || word == watch->get_name() ||
               std::any_of(setCommands.begin(), setCommands.end(),
                           [&](const CLI::App* c) { return c->get_name() == word; });
    };
    if (!args.empty() && !args[0].starts_with('-') && !isCommand(args[0])) {
        return {std::nullopt, usageError(err, "unknown command '" + argumentText(args[0]) +
                                                  "' (list, enable, disable or watch)")};
    }
    const auto parsedCommand = [&]() -> const CLI::App* {
        if (list->parsed()) return list;
        if (watch->parsed()) return watch;
        for (const CLI::App* command : setCommands) {
            if (command->parsed()) return command;
        }
        return nullptr;
    };
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            // Help and the version.
            app.exit(error, out, err);
            return {std::nullopt, ExitStatus::kSuccess};
        }
        const CLI::App* command = parsedCommand();
        const std::string text = parseErrorText(error, command != nullptr ? *command : app);
        return {std::nullopt,
                usageError(err, command != nullptr ? command->get_name() + ": " + text : text)};
    }

    const CLI::App* command = parsedCommand();
    const std::string name = command->get_name();
    if (command->count("--model") > 0 && model.empty()) {
        // Most likely an unset shell variable: taken for "any model", it
        // would widen a write to the printers the script meant to leave alone.
        return {std::nullopt,
                usageError(err, name + ": --model needs a model name (" + modelNames() + ")")};
    }
    if (!model.empty() && modelNamed(model) == nullptr) {
        return {std::nullopt, usageError(err, name + ": unknown model '" + argumentText(model) +
                                                  "' (known: " + modelNames() + ")")};
    }
    options.models = model.empty() ? knownModels() : std::vector{modelNamed(model)};
    if (list->parsed()) {
        options.command = CliOptions::Command::kList;
        return {options, ExitStatus::kSuccess};
    }
    if (watch->parsed()) {
        options.command = CliOptions::Command::kWatch;
        if (watchSetting != "enable" && watchSetting != "disable") {
            return {std::nullopt, usageError(err, name + ": SETTING is enable or disable, not '" +
                                                      argumentText(watchSetting) + "'")};
        }
        options.watchEnable = watchSetting == "enable";
        // An empty FILE is most likely an unset shell variable: a station
        // that was meant to keep a record must not run without one.
        if (watch->count("--record") > 0 && options.recordPath.empty()) {
            return {std::nullopt, usageError(err, name + ": --record needs a FILE")};
        }
        if (watch->count("--stop-after") > 0) {
            options.stopAfter = wholeNumber(stopAfterText, kMaxStopAfter);
            if (!options.stopAfter) {
                return {std::nullopt,
                        usageError(err, name + ": --stop-after takes a whole number from 1 to " +
                                            std::to_string(kMaxStopAfter) + ", not '" +
                                            argumentText(stopAfterText) + "'")};
            }
        }
        return {options, ExitStatus::kSuccess};
    }
    options.command =
        command == setCommands[0] ? CliOptions::Command::kEnable : CliOptions::Command::kDisable;
    const int targetKinds =
        (options.serials.empty() ? 0 : 1) + (options.nodes.empty() ? 0 : 1) + (options.all ? 1 : 0);
    if (targetKinds == 0) {
        return {std::nullopt,
                usageError(err, name + ": name the printers: SERIAL..., --node PATH... or --all")};
    }
    const auto empty = [](const std::string& word) { return word.empty(); };
    if (std::any_of(options.serials.begin(), options.serials.end(), empty) ||
        std::any_of(options.nodes.begin(), options.nodes.end(), empty)) {
        // An empty word is most likely an unset shell variable; it must not
        // name a printer, least of all one whose serial number is empty.
        return {std::nullopt, usageError(err, name + ": an empty SERIAL or PATH names no printer")};
    }
    if (targetKinds > 1) {
        return {std::nullopt,
                usageError(err, name + ": use only one of SERIAL..., --node PATH... and --all")};
    }
    // CLI11 takes "--wait=" with nothing after it for a bare --wait, which
    // would wait the default time where the user most likely meant to give
    // a number that an empty shell variable left out.
    if (std::find(args.begin(), args.end(), "--wait=") != args.end()) {
        return {std::nullopt, usageError(err, name +
                                                  ": --wait= needs a whole number of seconds "
                                                  "from 1 to " +
                                                  std::to_string(kMaxWaitSeconds))};
    }
    if (command->count("--wait") > 0) {
        if (options.dryRun) {
            return {std::nullopt,
                    usageError(err, name + ": --wait and --dry-run exclude each other")};
        }
        const std::optional<int> waitSeconds = wholeNumber(waitText, kMaxWaitSeconds);
        if (!waitSeconds) {
            return {std::nullopt, usageError(err, name +
                                                      ": --wait takes a whole number of seconds "
                                                      "from 1 to " +
                                                      std::to_string(kMaxWaitSeconds) + ", not '" +
                                                      argumentText(waitText) + "'")};
        }
        options.waitSeconds = waitSeconds;
    }
    return {options, ExitStatus::kSuccess};
}

}  // namespace iserial
