// The command line's options as data: one OptionSpec per option names it, says what its
// value is and states its limits once. A command is a table of rows (OptionSpec, whether it
// is required, where the value goes); the parser's checks, the messages and --help all read it.
//
// Values are checked while CLI11 parses them, in the order the table lists them, and each
// refusal is a ToolError(Usage) whose message shows the value as typed (-w640, --ncol=11) and
// what the option expects. Limits that depend on another option (the first dot inside the
// display) are checked by the command after the parse, with the same words (checkAtMost).
#pragma once

#include "cli/console.h"

#include <cstdint>
#include <string>
#include <vector>

// CLI11 is one large header: only the files that call it include it (options.cpp, program.cpp);
// the commands name its classes alone.
namespace CLI {
class App;
class Option;
} // namespace CLI

namespace morvex {

enum class ValueKind {
    Whole,   // a decimal whole number in [min, max]
    Spacing, // a whole number whose 0 gets its own words ("zero spacing")
    Decimal, // a finite decimal number in [min, max]: 2.5, -0.25, 1e-05; no hex, inf or nan
    Path,    // a non-empty file name
    Choice,  // one of a few words: all, json, none
    Flag,    // no value, or yes/no, true/false, on/off, 1/0
};

struct OptionSpec {
    std::string name;        // as typed: "-w", "--ncol"
    std::string placeholder; // the value in the usage line and help: "W"
    std::string what;        // the value in help and messages: "display width in px"
    ValueKind kind = ValueKind::Whole;
    double min = 0.0;        // inclusive limits of a number
    double max = 0.0;
    std::string maxText;     // the upper limit as help states it when another option sets it: "W - 1"
    std::string defaultText; // the value an optional option has when not given, parsed as if typed
    std::string note;        // more words for help: a reason, a default's rule
    std::vector<std::string> choices; // the words a Choice takes

    static OptionSpec whole(std::string name, std::string placeholder, std::string what, double min, double max);
    static OptionSpec spacing(std::string name, std::string placeholder, std::string what, double min, double max);
    static OptionSpec decimal(std::string name, std::string placeholder, std::string what, double min, double max);
    static OptionSpec path(std::string name, std::string placeholder, std::string what);
    static OptionSpec choice(std::string name, std::string placeholder, std::string what, std::vector<std::string> choices);
    static OptionSpec flag(std::string name, std::string what);

    // The same option with other limits (for a command that needs them), a default, more help.
    OptionSpec withMin(double value) const;
    OptionSpec withMax(double value, const std::string &text = "") const;
    OptionSpec byDefault(const std::string &text) const;
    OptionSpec withNote(const std::string &text) const;
};

enum class Need { Required, Optional };

// A set of options given all together or not at all; a command that has modes needs exactly one.
struct Mode {
    std::string name; // "automatic": messages say "automatic mode"
    std::vector<std::string> options;
};

struct CommandInfo {
    std::string name;        // "generate"
    std::string summary;     // one line in the tool's help
    std::string description; // the command's help
    std::string example;     // arguments after the command's name, for the help's example
};

[[noreturn]] void usageError(const std::string &message);

// An option's value after its checks: "1024", "0.25", a path, "true" or "false" for a flag.
struct OptionValue {
    const OptionSpec *definition;
    std::string text;
    bool listed = false; // one value of an option that takes a list
};

// The value as the user typed it: "-w640", "--ncol=11".
std::string shownValue(const OptionSpec &definition, const std::string &text);

// The checks the parser runs; each throws ToolError(Usage) naming the option.
// A flag stands alone (true) or takes the words a user would type: yes/no, true/false, on/off, 1/0.
bool flagValue(const OptionSpec &definition, const std::string &text);
long long wholeValue(const OptionSpec &definition, const std::string &text);
double decimalValue(const OptionSpec &definition, const std::string &text);

// A limit set by another option: value must be at most max (and at least definition.min).
void checkAtMost(const OptionSpec &definition, long long value, long long max);
void checkAtMost(const OptionSpec &definition, double value, double max);

// One command of the tool: its CLI11 subcommand, the table of its options and their help.
class Command {
public:
    Command(CLI::App &tool, CommandInfo info);
    virtual ~Command() = default;
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    const CommandInfo &info() const { return info_; }
    bool chosen() const;                      // named on the command line
    bool given(const OptionSpec &definition) const; // given on the command line
    // Every option given and every flag, and each option left out that has a default, in the
    // table's order: what the command runs with, for its record. An option given more than once
    // (a list) comes once per value.
    std::vector<OptionValue> values() const;

    // Throws ToolError(Usage) naming every missing option in one message, then a mix of modes.
    void checkRequirements() const;

    // Usage, description, the options by need, `footer`, and last an example.
    std::string help(const std::string &program, const std::string &footer) const;

    // The table's options in its order, for what lists them elsewhere (shell completion).
    std::vector<OptionSpec> options() const;

    // After a parse that chose this command: the checks between options, then the work.
    virtual void run(Console &console) = 0;

    // The rows of the command's table, in the order that help lists and the parser checks them.
    void option(const OptionSpec &definition, Need need, int &target);
    void option(const OptionSpec &definition, Need need, std::uint32_t &target);
    void option(const OptionSpec &definition, Need need, double &target);
    void option(const OptionSpec &definition, Need need, std::string &target);
    // A path given once or more, each value checked: --pic a.png --pic b.png, or --pic a.png b.png.
    void option(const OptionSpec &definition, Need need, std::vector<std::string> &target);
    // A path given once, or repeated for more, one value each time: --dis_pic a.png --dis_pic b.png
    // (a word after the value is not another one). The record holds one value as one, more as a list.
    void repeatable(const OptionSpec &definition, Need need, std::vector<std::string> &target);
    void flag(const OptionSpec &definition, bool &target);
    void modes(std::vector<Mode> modes);
    // The arguments after "--", kept as they are for another command line (batch's generate
    // options); the command's description says what they are.
    void rest(std::vector<std::string> &target);

private:
    struct Row {
        OptionSpec definition;
        Need need;
        CLI::Option *option;
        bool list = false; // takes values from every time it is given
        bool oneAsOne = false; // a list given once is recorded as one value
    };

    template <class T> void add(const OptionSpec &definition, Need need, T &target);
    const Row &row(const std::string &name) const;
    const Mode *modeOf(const std::string &name) const;
    std::string usageLine(const std::string &program) const;
    std::string helpRow(const Row &row) const;

    CLI::App *app_;
    CommandInfo info_;
    std::vector<Row> rows_;
    std::vector<Mode> modes_;
};

// Words around lists and lines, shared by the help texts.
std::string joinWords(const std::vector<std::string> &items, const std::string &separator, const std::string &last);
std::string wrapText(const std::string &text, std::size_t width, const std::string &indent);

} // namespace morvex
