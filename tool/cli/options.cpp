/*
 * Turns a command's table of option specs into CLI11 options, value checks, error messages and
 * help text. Registration fills rows_, and each row's option carries a transform that either
 * throws a worded ToolError or rewrites the value in canonical form before CLI11 converts it into
 * the command's variable. Rows must be added before modes() ties them together, since it looks
 * them up by name. After the parse, checkRequirements(), given() and values() read the counts and
 * results that CLI11 keeps in those same options. The help is built from the rows too, so a
 * changed limit or default shows up there without further edits.
 */
#include "cli/options.h"

#include "base/errors.h"
#include "base/text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace morvex {
namespace {

// Help's left column never grows past this; longer names push their text onto the same line.
constexpr std::size_t kHelpNameColumn = 22;
// Help text is wrapped to fit a common terminal.
constexpr std::size_t kHelpWidth = 100;

// The fewest decimals that read back as the same number: 30, 3.6 (not 3e+01, 3.6000000000000001).
std::string shortest(double value)
{
    // For 3.6 the first try gives "4", which reads back as another number, and the second gives
    // "3.6", which matches and is returned.
    for (int decimals = 0; decimals <= 17; ++decimals) {
        const std::string text = fixed(value, decimals);
        if (std::strtod(text.c_str(), nullptr) == value)
            return text;
    }
    // Reached by tiny values: 1e-20 still prints as zero with 17 decimals, so no fixed form reads
    // back as the same number.
    return general(value, 17);
}

// Limits are stored as double for every kind. The cast makes a whole limit print as "100", where
// std::to_string of the double would give "100.000000".
std::string limitText(const OptionSpec &definition, double value)
{
    return definition.kind == ValueKind::Decimal ? shortest(value) : std::to_string(static_cast<long long>(value));
}

// The upper limit arrives as text because it can be a rule such as "W - 1" as well as a number;
// the lower one is taken from the spec.
[[noreturn]] void outOfRange(const OptionSpec &definition, const std::string &text, const std::string &max)
{
    usageError(shownValue(definition, text) + ": out of range, expected " + definition.what + " from " +
               limitText(definition, definition.min) + " to " + max);
}

// The upper limit as the table states it: a number, or the rule when another option sets it.
std::string upperLimit(const OptionSpec &definition)
{
    return definition.maxText.empty() ? limitText(definition, definition.max) : definition.maxText;
}

void refuseEmpty(const OptionSpec &definition, const std::string &text)
{
    if (text.empty())
        usageError(definition.name + ": empty value, expected " + definition.what);
}

// Only the characters of a decimal number: strtod alone would also take hex floats, inf and nan.
bool looksDecimal(const std::string &text)
{
    // A filter on characters, not on form: "1-2" and "e5" pass here and are refused by the caller,
    // because strtod does not read them to the end. Spaces are not in the set, which matters since
    // strtod would skip leading ones.
    return text.find_first_not_of("0123456789+-.eE") == std::string::npos &&
           text.find_first_of("0123456789") != std::string::npos;
}

// The comparison is exact, so "JSON" does not match a choice "json", unlike the words of a flag,
// which may be in either case.
void choiceValue(const OptionSpec &definition, const std::string &text)
{
    refuseEmpty(definition, text);
    if (std::find(definition.choices.begin(), definition.choices.end(), text) == definition.choices.end())
        usageError(shownValue(definition, text) + ": not a choice, expected " + definition.what + ": " +
                   joinWords(definition.choices, ", ", " or "));
}

// The check CLI11 runs on each value, in the table's order. It leaves the canonical form for
// CLI11's conversion, which would otherwise read "010" as octal. A refusal is thrown as our
// ToolError, which CLI11 lets through, so that the message is ours word for word.
CLI::Validator valueCheck(const OptionSpec &definition)
{
    // The spec is captured by value because the validator is kept by CLI11 and runs during the
    // parse, long after this function has returned.
    return CLI::Validator(
        [definition](std::string &text) {
            switch (definition.kind) {
            case ValueKind::Whole:
            case ValueKind::Spacing:
                text = std::to_string(wholeValue(definition, text));
                break;
            case ValueKind::Decimal: // 17 digits read back as the same double
                text = general(decimalValue(definition, text), 17);
                break;
            case ValueKind::Path:
                refuseEmpty(definition, text);
                break;
            case ValueKind::Choice:
                choiceValue(definition, text);
                break;
            case ValueKind::Flag:
                text = flagValue(definition, text) ? "true" : "false";
                break;
            }
            // An empty string is how a CLI11 validator reports success. Failures never reach this
            // line, as they leave by exception.
            return std::string();
        },
        "", definition.name);
}

std::string placeholderOf(const OptionSpec &definition) { return definition.name + " <" + definition.placeholder + ">"; }

std::string namesOf(const Mode &mode) { return joinWords(mode.options, ", ", " and "); }

} // namespace

// The base of the other factories, which call it and then change the kind. Fields not set here
// keep their defaults, so a new spec has no default value, no note and no worded upper limit.
OptionSpec OptionSpec::whole(std::string name, std::string placeholder, std::string what, double min, double max)
{
    OptionSpec definition;
    definition.name = std::move(name);
    definition.placeholder = std::move(placeholder);
    definition.what = std::move(what);
    definition.kind = ValueKind::Whole;
    definition.min = min;
    definition.max = max;
    return definition;
}

OptionSpec OptionSpec::spacing(std::string name, std::string placeholder, std::string what, double min, double max)
{
    OptionSpec definition = whole(std::move(name), std::move(placeholder), std::move(what), min, max);
    definition.kind = ValueKind::Spacing;
    return definition;
}

OptionSpec OptionSpec::decimal(std::string name, std::string placeholder, std::string what, double min, double max)
{
    OptionSpec definition = whole(std::move(name), std::move(placeholder), std::move(what), min, max);
    definition.kind = ValueKind::Decimal;
    return definition;
}

// The limits are placeholders: neither the path check nor the help reads min and max for this
// kind.
OptionSpec OptionSpec::path(std::string name, std::string placeholder, std::string what)
{
    OptionSpec definition = whole(std::move(name), std::move(placeholder), std::move(what), 0, 0);
    definition.kind = ValueKind::Path;
    return definition;
}

OptionSpec OptionSpec::choice(std::string name, std::string placeholder, std::string what,
                              std::vector<std::string> choices)
{
    OptionSpec definition = whole(std::move(name), std::move(placeholder), std::move(what), 0, 0);
    definition.kind = ValueKind::Choice;
    definition.choices = std::move(choices);
    return definition;
}

// The empty placeholder is never printed, because the usage line and the help row show a flag by
// its name alone.
OptionSpec OptionSpec::flag(std::string name, std::string what)
{
    OptionSpec definition = whole(std::move(name), "", std::move(what), 0, 0);
    definition.kind = ValueKind::Flag;
    return definition;
}

// Like the other modifiers it returns a changed copy, so calls can be chained and a shared
// constant spec stays as it was. The text is not checked here but when add() hands it to CLI11.
OptionSpec OptionSpec::byDefault(const std::string &text) const
{
    OptionSpec copy = *this;
    copy.defaultText = text;
    return copy;
}

OptionSpec OptionSpec::withNote(const std::string &text) const
{
    OptionSpec copy = *this;
    copy.note = text;
    return copy;
}

OptionSpec OptionSpec::withMin(double value) const
{
    OptionSpec copy = *this;
    copy.min = value;
    return copy;
}

// Both fields are replaced together. Leaving out the text clears an earlier rule, so the messages
// and the help go back to showing the number.
OptionSpec OptionSpec::withMax(double value, const std::string &text) const
{
    OptionSpec copy = *this;
    copy.max = value;
    copy.maxText = text;
    return copy;
}

void usageError(const std::string &message) { throw ToolError(ExitCode::Usage, message); }

// Lower-cases the text and looks it up in two word lists. An empty text is in neither and ends in
// the usage error, which never returns, so no return statement is needed after it.
bool flagValue(const OptionSpec &definition, const std::string &text)
{
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // a plain char can hold for bytes outside ASCII.
    std::string word;
    for (char c : text)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *yes : {"true", "yes", "on", "1"})
        if (word == yes)
            return true;
    for (const char *no : {"false", "no", "off", "0"})
        if (word == no)
            return false;
    usageError(shownValue(definition, text) + ": not a yes or no, expected " + definition.name + " alone, or " +
               definition.name + "=yes or =no (true, false, on, off, 1, 0)");
}

// The spelling is rebuilt from name and value, so "-w 640" typed with a space is also shown as
// "-w640".
std::string shownValue(const OptionSpec &definition, const std::string &text)
{
    // Both forms the parser takes: -w640 for a short option, --ncol=11 for a long one.
    return definition.name.size() == 2 ? definition.name + text : definition.name + "=" + text;
}

long long wholeValue(const OptionSpec &definition, const std::string &text)
{
    // Must come first: an empty text contains nothing but zeros as far as the next test can tell,
    // and a Spacing option would report it as zero spacing.
    refuseEmpty(definition, text);
    if (definition.kind == ValueKind::Spacing && text.find_first_not_of('0') == std::string::npos)
        usageError(shownValue(definition, text) + ": zero spacing, expected the " + definition.what + ", at least " +
                   limitText(definition, definition.min));
    long long value = 0;
    const char *begin = text.data(), *end = text.data() + text.size();
    // from_chars takes neither leading spaces nor a plus sign and always reads base ten, so "+5"
    // is refused and "010" is ten. For "12.5" it succeeds but stops at the point, which the
    // comparison of stop with end catches.
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Tested before the form check so that a number too long for long long is called out of range,
    // not "not a whole number".
    if (error == std::errc::result_out_of_range)
        outOfRange(definition, text, upperLimit(definition));
    if (error != std::errc() || stop != end)
        usageError(shownValue(definition, text) + ": not a whole number, expected " + definition.what);
    // Both limits are inclusive. The value is converted to double for the comparison, which is
    // exact up to 2 to the power 53.
    if (value < definition.min || value > definition.max)
        outOfRange(definition, text, upperLimit(definition));
    return value;
}

double decimalValue(const OptionSpec &definition, const std::string &text)
{
    refuseEmpty(definition, text);
    // strtod reads a point as the decimal separator in the "C" locale, which this program never leaves.
    char *stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    // All three tests are needed: the characters rule out hex and "nan", the end pointer rules out
    // a partly read text such as "1-2", and isfinite rules out a well-formed number that
    // overflows, such as "1e999".
    if (!looksDecimal(text) || stop != text.c_str() + text.size() || !std::isfinite(value))
        usageError(shownValue(definition, text) + ": not a number, expected " + definition.what);
    if (value < definition.min || value > definition.max)
        outOfRange(definition, text, upperLimit(definition));
    return value;
}

// Uses the spec for its name, wording and lower limit, but takes the upper one from the caller and
// ignores definition.max. With a max of 1919 the value 1920 is refused and the message ends in
// 1919, the number, not the rule in maxText.
void checkAtMost(const OptionSpec &definition, long long value, long long max)
{
    if (value < definition.min || value > max)
        outOfRange(definition, std::to_string(value), std::to_string(max));
}

// The typed text is no longer at hand, so value and limit are printed in their shortest form: 2.5,
// not 2.500000.
void checkAtMost(const OptionSpec &definition, double value, double max)
{
    if (value < definition.min || value > max)
        outOfRange(definition, shortest(value), shortest(max));
}

// Three items with ", " and " or " give "all, json or none"; two items are joined by the last
// separator alone, and an empty list gives an empty text. The test for the first item must precede
// the one for the last, since a single item is both.
std::string joinWords(const std::vector<std::string> &items, const std::string &separator, const std::string &last)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last : separator) + items[i];
    return text;
}

std::string wrapText(const std::string &text, std::size_t width, const std::string &indent)
{
    std::string wrapped, rest = text;
    // Never break inside the leading spaces, of the first line or of the continuation lines.
    const std::size_t floor = std::max(indent.size(), text.find_first_not_of(' '));
    while (rest.size() > width) {
        // A space at index width is allowed as the cut, because the line before it then has
        // exactly width characters: "aaa bbb ccc" at width 7 is cut at index 7 into "aaa bbb" and
        // "ccc".
        std::size_t cut = rest.rfind(' ', width);
        if (cut == std::string::npos || cut <= floor)
            cut = rest.find(' ', width); // a word longer than the line stays whole
        // No space is left to break at, so the remainder goes out as one long line. Text made only
        // of spaces also ends the loop, at the next check.
        if (cut == std::string::npos)
            break;
        // Skips the whole run of spaces, so a continuation line starts with the indent and nothing
        // more. Each round consumes more than the indent adds, provided the indent is narrower
        // than width, which is what ends the loop.
        const std::size_t next = rest.find_first_not_of(' ', cut);
        if (next == std::string::npos)
            break;
        wrapped += rest.substr(0, cut) + "\n";
        rest = indent + rest.substr(next);
    }
    return wrapped + rest;
}

// The initialisers depend on app_ being declared before info_: the subcommand is created from
// info's name and summary before info is moved from. Swapping the two members in the class would
// pass empty strings to CLI11.
Command::Command(CLI::App &tool, CommandInfo info)
    : app_(tool.add_subcommand(info.name, info.summary)), info_(std::move(info))
{
}

bool Command::chosen() const { return app_->parsed(); }

// Counts what was typed. An option filled from its default still has a count of zero, which
// values() relies on to tell the two apart.
bool Command::given(const OptionSpec &definition) const { return row(definition.name).option->count() > 0; }

// The returned entries point at the specs inside rows_, so they are valid only while the command
// lives and no further row is added.
std::vector<OptionValue> Command::values() const
{
    std::vector<OptionValue> values;
    for (const Row &r : rows_) {
        // A flag gets an entry even when it was not typed, as "false". When it was repeated, the
        // last occurrence decides.
        if (r.definition.kind == ValueKind::Flag) // what the run does: --reverse=no is false
            values.push_back({&r.definition, r.option->count() > 0 && !r.option->results().empty() &&
                                                      flagValue(r.definition, r.option->results().back())
                                                  ? "true"
                                                  : "false"});
        else if (r.list && r.oneAsOne && r.option->results().size() == 1)
            values.push_back({&r.definition, r.option->results().front()});
        else if (r.list)
            for (const std::string &value : r.option->results())
                values.push_back({&r.definition, value, true});
        else if (r.option->count() > 0 && !r.option->results().empty())
            values.push_back({&r.definition, r.option->results().back()});
        else if (!r.definition.defaultText.empty())
            values.push_back({&r.definition, r.definition.defaultText});
    }
    return values;
}

std::vector<OptionSpec> Command::options() const
{
    std::vector<OptionSpec> specs;
    for (const Row &r : rows_)
        specs.push_back(r.definition);
    return specs;
}

// The single place where a valued option is registered. The new row goes to the end of rows_, and
// the list variants rely on that to adjust it through rows_.back() straight afterwards.
template <class T> void Command::add(const OptionSpec &definition, Need need, T &target)
{
    CLI::Option *option = app_->add_option(definition.name, target);
    option->type_name("<" + definition.placeholder + ">")->transform(valueCheck(definition));
    // Comes after the transform is attached, so the default passes the same check as typed text.
    // The callback stores it in target at once, before any parse.
    if (!definition.defaultText.empty()) // the table's default is the one the command gets
        option->run_callback_for_default()->default_val(definition.defaultText);
    if (need == Need::Required)
        option->required();
    rows_.push_back({definition, need, option});
}

// add() is a template defined in this source file, so these overloads are what instantiate it, and
// they fix the variable types a command can bind.
void Command::option(const OptionSpec &definition, Need need, int &target) { add(definition, need, target); }
void Command::option(const OptionSpec &definition, Need need, std::uint32_t &target) { add(definition, need, target); }
void Command::option(const OptionSpec &definition, Need need, double &target) { add(definition, need, target); }
void Command::option(const OptionSpec &definition, Need need, std::string &target) { add(definition, need, target); }
void Command::option(const OptionSpec &definition, Need need, std::vector<std::string> &target)
{
    add(definition, need, target);
    rows_.back().list = true;
}

void Command::repeatable(const OptionSpec &definition, Need need, std::vector<std::string> &target)
{
    add(definition, need, target);
    // One value per use, with extra arguments off, keeps the option from taking the word after its
    // value. TakeAll then collects the values of all uses, where another policy could refuse a
    // repeat or keep just one.
    rows_.back().option->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    rows_.back().list = true;
    rows_.back().oneAsOne = true;
}

// A name without dashes makes this a positional argument, and the empty group hides it from
// CLI11's own help. It gets no row, so values(), options() and the help text leave it out.
void Command::rest(std::vector<std::string> &target) { app_->add_option("arguments", target)->group(""); }

void Command::flag(const OptionSpec &definition, bool &target)
{
    CLI::Option *option = app_->add_flag(definition.name, target);
    option->transform(valueCheck(definition)); // the same words for a value everywhere
    rows_.push_back({definition, Need::Optional, option});
}

// Every option named here must already have a row, or row() throws. With modes {a, b} and {c}, a
// needs b and excludes c, b needs a and excludes c, and c excludes both. An option may belong to
// one mode only, as it would otherwise exclude itself.
void Command::modes(std::vector<Mode> modes)
{
    modes_ = std::move(modes);
    // CLI11 finds a mix of modes or half a mode; checkRequirements words it.
    for (const Mode &mode : modes_)
        for (const std::string &name : mode.options) {
            CLI::Option *option = row(name).option;
            for (const std::string &partner : mode.options)
                if (partner != name)
                    option->needs(row(partner).option);
            for (const Mode &other : modes_)
                if (&other != &mode)
                    for (const std::string &rival : other.options)
                        option->excludes(row(rival).option);
        }
}

// A miss is an Internal error, not a usage error, because the names come from the program's own
// tables and not from the user. The reference is good until the next row is added.
const Command::Row &Command::row(const std::string &name) const
{
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row &r) { return r.definition.name == name; });
    if (found == rows_.end())
        throw ToolError(ExitCode::Internal, info_.name + " has no option " + name);
    return *found;
}

// Null means the option belongs to no mode; the usage line and help sections use this to list such
// options separately.
const Mode *Command::modeOf(const std::string &name) const
{
    for (const Mode &mode : modes_)
        if (std::find(mode.options.begin(), mode.options.end(), name) != mode.options.end())
            return &mode;
    return nullptr;
}

// Works from the option counts alone, gathering everything that is missing before it throws, so
// the user can fix it all in one go.
void Command::checkRequirements() const
{
    std::vector<std::string> missing;
    for (const Row &r : rows_)
        if (r.need == Need::Required && r.option->count() == 0)
            missing.push_back(r.definition.name + " <" + r.definition.what + ">");

    // A mode counts as touched once any of its options was given. None touched means a mode has to
    // be chosen, one means it may be incomplete, and more than one is a mix.
    std::vector<const Mode *> touched;
    for (const Mode &mode : modes_)
        if (std::any_of(mode.options.begin(), mode.options.end(), [&](const std::string &n) { return row(n).option->count() > 0; }))
            touched.push_back(&mode);
    if (!modes_.empty() && touched.empty()) {
        std::vector<std::string> alternatives;
        for (const Mode &mode : modes_) {
            std::vector<std::string> options;
            for (const std::string &name : mode.options)
                options.push_back(placeholderOf(row(name).definition));
            alternatives.push_back(joinWords(options, " ", " ") + " (" + mode.name + " mode)");
        }
        // The whole choice is one missing item, with each mode's options written out as they would
        // be typed.
        missing.push_back(joinWords(alternatives, " or ", " or "));
    } else if (touched.size() == 1) {
        const Mode &mode = *touched.front();
        for (const std::string &name : mode.options)
            if (row(name).option->count() == 0)
                missing.push_back(name + " <" + row(name).definition.what + "> (" + mode.name + " mode needs " +
                                  (mode.options.size() == 2 ? "both " : "all of ") + namesOf(mode) + ")");
    }
    if (!missing.empty()) {
        // Semicolons keep the items apart when an item is itself a choice.
        const bool choice = std::any_of(missing.begin(), missing.end(),
                                        [](const std::string &item) { return item.find(" or ") != std::string::npos; });
        usageError("missing " + joinWords(missing, choice ? "; " : ", ", choice ? "; " : ", "));
    }
    // Reached only when nothing is missing, since the error above throws first. A mix in which one
    // mode is also incomplete is therefore reported just as a mix.
    if (touched.size() > 1) {
        std::vector<std::string> alternatives;
        for (const Mode *mode : touched)
            alternatives.push_back(namesOf(*mode) + " (" + mode->name + " mode)");
        usageError("give either " + joinWords(alternatives, " or ", " or ") + ", not both");
    }
}

// Builds the line from tokens in a fixed order: required options, then the modes in one pair of
// parentheses separated by bars, then the optional rest in brackets.
std::string Command::usageLine(const std::string &program) const
{
    std::vector<std::string> tokens{program, info_.name};
    for (const Row &r : rows_)
        if (r.need == Need::Required)
            tokens.push_back(placeholderOf(r.definition));
    if (!modes_.empty()) {
        std::vector<std::string> alternatives;
        for (const Mode &mode : modes_) {
            std::vector<std::string> options;
            for (const std::string &name : mode.options)
                options.push_back(placeholderOf(row(name).definition));
            alternatives.push_back(joinWords(options, " ", " "));
        }
        tokens.push_back("(" + joinWords(alternatives, " | ", " | ") + ")");
    }
    // Options of a mode are skipped here because the parentheses already hold them.
    for (const Row &r : rows_)
        if (r.need == Need::Optional && !modeOf(r.definition.name))
            tokens.push_back("[" + (r.definition.kind == ValueKind::Flag ? r.definition.name : placeholderOf(r.definition)) +
                             "]");

    // An option and its value stay on one line.
    const std::string usage = "Usage: ";
    std::string text, line = usage;
    for (const std::string &token : tokens) {
        // The first test keeps a token on the opening line when nothing follows "Usage: " yet. A
        // token longer than the width is never split; it just makes its line too long.
        if (line.size() > usage.size() && line.size() + 1 + token.size() > kHelpWidth) {
            text += line + "\n";
            line = std::string(usage.size() + 2, ' ');
        }
        // The opening text and the continuation indent both end in a space, so a separator is
        // added only between tokens.
        line += (line.back() == ' ' ? "" : " ") + token;
    }
    return text + line + "\n";
}

std::string Command::helpRow(const Row &r) const
{
    const OptionSpec &definition = r.definition;
    std::string text = definition.what;
    if (const Mode *mode = modeOf(definition.name))
        text = mode->name + " mode: " + text;
    // Only numeric kinds have meaningful limits; for the others min and max are both zero and
    // would print as a range.
    if (definition.kind == ValueKind::Whole || definition.kind == ValueKind::Spacing ||
        definition.kind == ValueKind::Decimal)
        text += ", " + limitText(definition, definition.min) + " to " + upperLimit(definition);
    if (definition.kind == ValueKind::Choice)
        text += ": " + joinWords(definition.choices, ", ", " or ");
    if (!definition.note.empty())
        text += "; " + definition.note;
    if (!definition.defaultText.empty())
        text += " (default " + definition.defaultText + ")";
    std::string name = "  " + (definition.kind == ValueKind::Flag ? definition.name : placeholderOf(definition));
    // "  -w <W>" has 8 characters and is padded to 22, where the text starts. A name of 21
    // characters leaves no room for a gap of two, so it gets two spaces and its text starts at 23.
    name += name.size() + 2 <= kHelpNameColumn ? std::string(kHelpNameColumn - name.size(), ' ') : "  ";
    return wrapText(name + text, kHelpWidth, std::string(kHelpNameColumn, ' ')) + "\n";
}

std::string Command::help(const std::string &program, const std::string &footer) const
{
    std::string text = usageLine(program) + "\n" + wrapText(info_.description, kHelpWidth, "") + "\n";
    // Prints a title only when some row belongs to it or there is extra text. belongs is auto
    // because each call passes a lambda of its own type.
    auto section = [&](const std::string &title, auto belongs, const std::string &extra) {
        std::string rows;
        for (const Row &r : rows_)
            if (belongs(r))
                rows += helpRow(r);
        if (!rows.empty() || !extra.empty())
            text += "\n" + title + "\n" + rows + extra;
    };
    section("Required options:", [](const Row &r) { return r.need == Need::Required; }, "");
    section(
        "Modes, give the options of exactly one:", [&](const Row &r) { return modeOf(r.definition.name) != nullptr; }, "");
    // This section appears for every command, since the --help line is always there. The 8 is the
    // length of "  --help", which puts its text in the same column as the rows.
    section("Other options:", [&](const Row &r) { return r.need == Need::Optional && !modeOf(r.definition.name); },
            "  --help" + std::string(kHelpNameColumn - 8, ' ') + "print this help and exit\n");
    text += "\nValues go attached or separated: -w1920 or -w 1920, --ncol=11 or --ncol 11.\n\n" + footer;
    // Not wrapped, so that it can be copied as one command.
    text += "\nExample:\n  " + program + " " + info_.name + " " + info_.example + "\n";
    return text;
}

} // namespace morvex
