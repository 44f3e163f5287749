/*
 * Turns a list of arguments into one run of one command and an exit code. A Tool registers the
 * commands on a CLI11 app, lets CLI11 fill their options, and then asks which command was chosen
 * to find what to run, explain or complete. Parse errors are reworded as usage errors, and
 * failures travel as exceptions to Tool::run(), the one place that turns them into an error line
 * and a code. Asking for a run's options takes the same path through parsing and checking but
 * stops before the command runs, and leaves its exceptions to the caller.
 */
#include "cli/program.h"

#include "base/errors.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/report_json.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <new>

namespace morvex {

// A const at namespace scope is local to its source file by default; the extern declaration in the
// header is what lets other files link to this one.
const char *const kProgramName = "MorvexCLi.exe";

namespace {

// Every failure ends in this one line on standard error, which the window shows as it is.
const char *const kErrorPrefix = "MorvexCLi: error: ";

// Shared by the general help and each command's help, so a change to the codes is made here once.
// It is a raw string: line breaks and indentation are printed as they stand.
const char *const kExitCodes = R"(Exit codes:
  0  success
  1  internal fault of the tool
  2  usage error: a missing or bad option
  3  an input image, mesh file or camera profile cannot be read or used
  4  the dot grid cannot be found or ordered in an image; camera: the photos do not
     determine the camera; batch: a unit failed
  5  the output file cannot be written
  6  diff: the meshes differ by more than --max_px; verify: a dot's residual
     distortion is more than --max_px
  7  generate: the mesh was written, but out of tolerance (--limit_*, --limits);
     batch: a unit is out of tolerance
  8  batch: stopped by Ctrl-C or SIGTERM; the units not run are in the summary
)";

// Serves a single command line. Parsing leaves its results in the members and in the commands, so
// a second parse would start from what the first one left.
class Tool {
public:
    Tool();
    int run(const std::vector<std::string> &arguments, Console &console);
    nlohmann::ordered_json optionsOf(const std::vector<std::string> &arguments);

private:
    void parse(const std::vector<std::string> &arguments);
    void execute(const std::vector<std::string> &arguments, Console &console);
    // The pointer is borrowed from commands_ and is null when no command was chosen, so callers
    // test it.
    Command *chosen() const;
    std::string toolHelp() const;
    std::string helpOf(const std::string &topic) const;
    std::string seeHelp() const;
    std::string completionWords(const std::string &topic) const;
    // Both refuse functions end in a throw on every path. The callers rely on that: code after
    // their catch blocks runs only when parsing succeeded.
    [[noreturn]] void refuse(const CLI::ParseError &error) const;
    [[noreturn]] void refuseLeftovers(const std::vector<std::string> &leftovers) const;

    // Declared before commands_ so that it is destroyed after them: the commands are built on a
    // reference to this app.
    CLI::App app_;
    std::vector<std::unique_ptr<Command>> commands_;
    // Borrowed, like complete_: app_ owns its subcommands.
    CLI::App *help_ = nullptr;
    // CLI11 keeps a reference to this string and writes the parsed word into it, so a Tool must
    // stay where it was built. It remains empty when no command is named.
    std::string helpTopic_;
    CLI::App *complete_ = nullptr;
    std::string completeTopic_;
};

Tool::Tool() : app_("Calibrates the geometric distortion of a display from a photo of a dot grid it shows.", kProgramName)
{
    // -h is the display height, so help is --help alone. Subcommands take the flag from here.
    app_.set_help_flag("--help", "print this help and exit");
    app_.set_version_flag("--version", std::string("MorvexCLi ") + MORVEX_VERSION, "print the version and exit");
    // Exactly one subcommand: CLI11 itself rejects a line with none, and refuse() then words the
    // message.
    app_.require_subcommand(1);
    // The order of these calls is the order in which the help, the completion words and the
    // missing-command message list the commands.
    commands_.push_back(addGenerateCommand(app_));
    commands_.push_back(addDetectCommand(app_));
    commands_.push_back(addPatternCommand(app_));
    commands_.push_back(addSimulateCommand(app_));
    commands_.push_back(addCameraCommand(app_));
    commands_.push_back(addInspectCommand(app_));
    commands_.push_back(addApplyCommand(app_));
    commands_.push_back(addDiffCommand(app_));
    commands_.push_back(addVerifyCommand(app_));
    commands_.push_back(addExportCommand(app_));
    commands_.push_back(addBatchCommand(app_));
    help_ = app_.add_subcommand("help", "print this help, or a command's help with its options");
    help_->add_option("command", helpTopic_, "the command to explain");
    // For shell completion, not listed: what can follow the program's name or a command.
    complete_ = app_.add_subcommand("__complete")->group("");
    complete_->add_option("command", completeTopic_);
}

// Asks each command in turn. help and __complete are plain subcommands outside commands_, so a
// line using either of them gives null here.
Command *Tool::chosen() const
{
    for (const auto &command : commands_)
        if (command->chosen())
            return command.get();
    return nullptr;
}

std::string Tool::toolHelp() const
{
    std::string text = std::string(kProgramName) + ": " + app_.get_description() + "\n\n";
    text += std::string("Usage: ") + kProgramName + " <command> <options>\n";
    text += std::string("  or:  ") + kProgramName + " help [<command>]\n";
    text += std::string("  or:  ") + kProgramName + " --version\n\nCommands:\n";
    // Starts from the length of "help", which is listed too but is not in commands_. The column is
    // therefore at least as wide as every name, and the unsigned subtraction in row() cannot wrap:
    // a 7-letter name in a column of 8 gets 8 + 2 - 7 = 3 spaces.
    std::size_t column = help_->get_name().size();
    for (const auto &command : commands_)
        column = std::max(column, command->info().name.size());
    auto row = [&](const std::string &name, const std::string &summary) {
        return "  " + name + std::string(column + 2 - name.size(), ' ') + summary + "\n";
    };
    for (const auto &command : commands_)
        text += row(command->info().name, command->info().summary);
    text += row(help_->get_name(), help_->get_description());
    text += "\nValues go attached or separated: -w1920 or -w 1920, --ncol=11 or --ncol 11.\n"
            "-h is the display height, so help is --help or the help command.\n\n";
    return text + kExitCodes;
}

// No topic and "help" both give the general text; a name that matches nothing is a usage error,
// not an empty answer.
std::string Tool::helpOf(const std::string &topic) const
{
    for (const auto &command : commands_)
        if (command->info().name == topic)
            return command->help(kProgramName, kExitCodes);
    if (topic.empty() || topic == "help")
        return toolHelp();
    usageError("unknown command " + topic + " (see " + kProgramName + " --help)");
}

// Points at the most specific help there is: " (see MorvexCLi.exe pattern --help)" once pattern is
// chosen, " (see MorvexCLi.exe --help)" before that. The leading space lets callers append it
// directly.
std::string Tool::seeHelp() const
{
    const Command *command = chosen();
    return std::string(" (see ") + kProgramName + (command ? " " + command->info().name : std::string()) + " --help)";
}

// One word a line with what it is: "generate command", "--dis_pic file", "-w number",
// "--reverse flag". The words after the program's name, or after a command's.
std::string Tool::completionWords(const std::string &topic) const
{
    std::string text;
    // After "help" only a command's name can follow, so that topic gets the names alone. The empty
    // topic stands for the start of the line, where help and the two global flags fit as well.
    if (topic.empty() || topic == help_->get_name()) {
        for (const auto &command : commands_)
            text += command->info().name + " command\n";
        if (topic.empty())
            text += help_->get_name() + " command\n--help flag\n--version flag\n";
        return text;
    }
    for (const auto &command : commands_)
        if (command->info().name == topic) {
            // Every kind other than a flag or a path is announced as a number, so a new kind of
            // option that takes something else needs its own branch here.
            for (const OptionSpec &definition : command->options())
                text += definition.name + (definition.kind == ValueKind::Flag   ? " flag\n"
                                     : definition.kind == ValueKind::Path ? " file\n"
                                                                    : " number\n");
            return text + "--help flag\n";
        }
    usageError("unknown command " + topic + " (see " + kProgramName + " --help)");
}

// What CLI11 found, in the tool's words.
void Tool::refuse(const CLI::ParseError &error) const
{
    const Command *command = chosen();
    // CLI11 checks what is required before what is left over; an unknown option may well be a
    // mistyped required one, so it comes first.
    if (!app_.remaining(true).empty())
        refuseLeftovers(app_.remaining(true));
    // These three are CLI11's complaints about missing or conflicting options. If
    // checkRequirements() finds nothing to object to and returns, control falls through to CLI11's
    // own text at the end.
    if (dynamic_cast<const CLI::RequiredError *>(&error) || dynamic_cast<const CLI::ExcludesError *>(&error) ||
        dynamic_cast<const CLI::RequiresError *>(&error)) {
        if (command)
            command->checkRequirements(); // names every missing option at once
        else
            refuseLeftovers(app_.remaining()); // no command: maybe a mistyped one
    }
    // CLI11 says "--ncol: At Most 1 required but received 2".
    const std::string text = error.what();
    // In the example above the match is at position 6, so the first 6 characters, "--ncol", are
    // kept. The test depends on CLI11's wording; with any other text the message is passed on as
    // CLI11 wrote it.
    const std::size_t repeated = text.find(": At Most 1 required");
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) && repeated != std::string::npos)
        usageError(text.substr(0, repeated) + " is given more than once: give it once" + seeHelp());
    usageError(text + seeHelp());
}

void Tool::refuseLeftovers(const std::vector<std::string> &leftovers) const
{
    // Nothing left over and no command chosen means the line named no command, so the message
    // lists the possible ones.
    if (leftovers.empty()) {
        std::vector<std::string> names;
        for (const auto &command : commands_)
            names.push_back(command->info().name);
        names.push_back(help_->get_name());
        usageError("missing the command: " + joinWords(names, ", ", " or ") + seeHelp());
    }
    // rfind with position 0 can match only at the start, so this tests for a leading dash. Without
    // a command, a first word that has none is taken for a mistyped command, and the rest is not
    // reported.
    if (!chosen() && leftovers.front().rfind("-", 0) != 0)
        usageError("unknown command " + leftovers.front() + seeHelp());
    std::vector<std::string> options, others;
    for (const std::string &leftover : leftovers)
        if (leftover.rfind("-", 0) == 0)
            options.push_back(leftover.substr(0, leftover.find('=')));
        else
            others.push_back(leftover);
    std::vector<std::string> parts;
    if (!options.empty())
        parts.push_back(std::string(options.size() > 1 ? "unknown options " : "unknown option ") +
                        joinWords(options, ", ", ", "));
    if (!others.empty())
        parts.push_back(std::string(others.size() > 1 ? "unexpected arguments " : "unexpected argument ") +
                        joinWords(others, ", ", ", "));
    // With a command chosen, the leftovers "--colour=3" and "extra" give "unknown option --colour;
    // unexpected argument extra", followed by the pointer to the help.
    usageError(joinWords(parts, "; ", "; ") + seeHelp());
}

void Tool::parse(const std::vector<std::string> &arguments)
{
    // CLI11 takes them last first. "--csv=" would take the next argument as its value: it is
    // passed as "--csv" "" instead, so that the empty value is refused as such.
    std::vector<std::string> reversed;
    for (auto a = arguments.rbegin(); a != arguments.rend(); ++a) {
        // True only when the first "=" is also the last character: "--csv=" has it at 5 in a
        // length of 6. "--a=b=" fails this and passes unchanged, as does the bare "--=", which is
        // too short to hold a name.
        const bool emptyValue = a->size() > 3 && a->rfind("--", 0) == 0 && a->find('=') == a->size() - 1;
        // The value is pushed before its option because the list is backwards: read from its end,
        // "--csv" comes first and "" follows.
        if (emptyValue)
            reversed.push_back("");
        reversed.push_back(emptyValue ? a->substr(0, a->size() - 1) : *a);
    }
    app_.parse(reversed);
}

// Goes through the same parsing, rewording and requirement check as execute(), so a bad line
// throws the same message here. Nothing is caught for good: the caller gets the exception.
nlohmann::ordered_json Tool::optionsOf(const std::vector<std::string> &arguments)
{
    // Help and version requests are subclasses of ParseError in CLI11, so their handlers must
    // stand before the general one or they would be refused as errors.
    try {
        parse(arguments);
    } catch (const CLI::CallForHelp &) {
        usageError("--help asks for help, not for a run");
    } catch (const CLI::CallForVersion &) {
        usageError("--version asks for the version, not for a run");
    } catch (const CLI::ParseError &error) {
        refuse(error);
    }
    Command *command = chosen();
    // "help" and "__complete" parse without error but choose no command, so they have no options
    // to record.
    if (!command)
        usageError("not a command's run");
    command->checkRequirements();
    return recordOptions(command->values());
}

void Tool::execute(const std::vector<std::string> &arguments, Console &console)
{
    // The narrow handlers come first here too, but they answer the request and return normally,
    // which makes it a success.
    try {
        parse(arguments);
    } catch (const CLI::CallForHelp &) {
        // "pattern --help" explains pattern; a plain "--help" has no chosen command, and the empty
        // topic gives the general help.
        const Command *command = chosen();
        console.out(helpOf(command ? command->info().name : std::string()));
        return;
    } catch (const CLI::CallForVersion &version) {
        // CLI11 carries the version text in the exception itself.
        console.out(std::string(version.what()) + "\n");
        return;
    } catch (const CLI::ParseError &error) {
        refuse(error);
    }
    // help and __complete are answered before chosen() is asked, since it returns null for both
    // and the check below would call that an internal fault.
    if (help_->parsed()) {
        console.out(helpOf(helpTopic_));
        return;
    }
    if (complete_->parsed()) {
        console.out(completionWords(completeTopic_));
        return;
    }
    Command *command = chosen();
    // CLI11 has already insisted on a subcommand and the two others have returned, so a null here
    // is the tool's own fault, not the user's.
    if (!command)
        throw ToolError(ExitCode::Internal, "no command was chosen");
    command->checkRequirements(); // the modes, which CLI11 cannot require
    command->run(console);
}

int Tool::run(const std::vector<std::string> &arguments, Console &console)
{
    // Writes the error line and hands back the number to return, so that each handler below is a
    // single statement.
    auto report = [&](ExitCode code, const std::string &message) {
        console.error(kErrorPrefix + oneLine(message)); // a name in it may hold a line break
        return static_cast<int>(code);
    };
    try {
        execute(arguments, console);
        // Inside the try, so that an exception from finishing the output is reported and sets the
        // exit code; success is returned only after it.
        console.finish();
        return static_cast<int>(ExitCode::Ok);
    } catch (const ToolError &error) {
        // The handlers run from specific to general. bad_alloc is itself a std::exception, so
        // behind the last handler it would never be reached.
        return report(error.code(), error.what());
    } catch (const std::bad_alloc &) {
        return report(ExitCode::Internal, "out of memory");
    } catch (const std::exception &error) {
        return report(ExitCode::Internal, std::string("internal fault: ") + error.what());
    }
}

} // namespace

int runTool(const std::vector<std::string> &arguments, Console &console)
{
    // A new Tool for each call, so no option value from an earlier command line carries over into
    // this one.
    Tool tool;
    return tool.run(arguments, console);
}

nlohmann::ordered_json runOptions(const std::vector<std::string> &arguments)
{
    // Unlike runTool(), nothing here turns an exception into a code.
    Tool tool;
    return tool.optionsOf(arguments);
}

} // namespace morvex
