/*
 * Turns a table of option descriptions into a command line: parsing, checking, error messages and
 * help all read the same OptionSpec rows. A Command registers each spec with CLI11 and keeps it in
 * rows_. During parsing, valueCheck passes the raw text to wholeValue, decimalValue or choiceValue
 * and puts back a canonical form before CLI11 fills the target. Options and flags must be
 * registered before modes() names them, since modes() looks them up in rows_. checkRequirements,
 * values and given then read the counts CLI11 left behind. Refused input leaves through usageError
 * as a thrown ToolError, so nothing after such a call runs.
 */
#include "options.h"

#include "errors.h"
#include "text.h"

#include <algorithm>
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
    // Each candidate is parsed back and compared exactly: 0.05 fails with zero decimals and with
    // one, then matches as "0.05" with two.
    for (int decimals = 0; decimals <= 17; ++decimals) {
        const std::string text = fixed(value, decimals);
        if (std::strtod(text.c_str(), nullptr) == value)
            return text;
    }
    // Reached by values too small for 17 decimals, such as 1e-20, whose fixed form reads back as
    // 0.
    return general(value, 17);
}

std::string limitText(const OptionSpec &spec, double value)
{
    // Limits are stored as double for every kind, so a whole one is cast first; std::to_string on
    // the double itself would print 640 as 640.000000.
    return spec.kind == ValueKind::Decimal ? shortest(value) : std::to_string(static_cast<long long>(value));
}

// The upper limit arrives as text because it may be a number, a rule in words from maxText, or a
// bound the caller of checkAtMost worked out.
[[noreturn]] void outOfRange(const OptionSpec &spec, const std::string &text, const std::string &max)
{
    usageError(shownValue(spec, text) + ": out of range, expected " + spec.what + " from " + limitText(spec, spec.min) +
               " to " + max);
}

// The upper limit as the table states it: a number, or the rule when another option sets it.
std::string upperLimit(const OptionSpec &spec)
{
    return spec.maxText.empty() ? limitText(spec, spec.max) : spec.maxText;
}

void refuseEmpty(const OptionSpec &spec, const std::string &text)
{
    if (text.empty())
        usageError(spec.name + ": empty value, expected " + spec.what);
}

// Only the characters of a decimal number: strtod alone would also take hex floats, inf and nan.
bool looksDecimal(const std::string &text)
{
    // This is a filter on characters, not on grammar: "1-2" and "1e" pass here and are refused in
    // decimalValue because strtod stops before their end. The second test refuses text without a
    // digit, such as "e" or "-".
    return text.find_first_not_of("0123456789+-.eE") == std::string::npos &&
           text.find_first_of("0123456789") != std::string::npos;
}

void choiceValue(const OptionSpec &spec, const std::string &text)
{
    refuseEmpty(spec, text);
    // The match is exact, including upper and lower case, and the refusal lists the accepted words
    // in table order.
    if (std::find(spec.choices.begin(), spec.choices.end(), text) == spec.choices.end())
        usageError(shownValue(spec, text) + ": not a choice, expected " + spec.what + ": " +
                   joinWords(spec.choices, ", ", " or "));
}

// The check CLI11 runs on each value, in the table's order. It leaves the canonical form for
// CLI11's conversion, which would otherwise read "010" as octal. A refusal is thrown as our
// ToolError, which CLI11 lets through, so that the message is ours word for word.
CLI::Validator valueCheck(const OptionSpec &spec)
{
    // The lambda holds its own copy of the spec, because CLI11 calls it during parsing, long after
    // the reference passed in here may have ended.
    return CLI::Validator(
        [spec](std::string &text) {
            switch (spec.kind) {
            case ValueKind::Whole:
            case ValueKind::Spacing:
                text = std::to_string(wholeValue(spec, text));
                break;
            case ValueKind::Decimal: // 17 digits read back as the same double
                text = general(decimalValue(spec, text), 17);
                break;
            case ValueKind::Path:
                refuseEmpty(spec, text);
                break;
            case ValueKind::Choice:
                choiceValue(spec, text);
                break;
            case ValueKind::Flag:
                break;
            }
            // An empty string is CLI11's sign for an accepted value; any other text would be taken
            // as an error message.
            return std::string();
        },
        "", spec.name);
}

std::string placeholderOf(const OptionSpec &spec) { return spec.name + " <" + spec.placeholder + ">"; }

std::string namesOf(const Mode &mode) { return joinWords(mode.options, ", ", " and "); }

} // namespace

// The other factories build on this one and then change the kind. Those without a numeric range
// pass 0 and 0, which do no harm because limits are read only for the Whole, Spacing and Decimal
// kinds.
OptionSpec OptionSpec::whole(std::string name, std::string placeholder, std::string what, double min, double max)
{
    OptionSpec spec;
    spec.name = std::move(name);
    spec.placeholder = std::move(placeholder);
    spec.what = std::move(what);
    spec.kind = ValueKind::Whole;
    spec.min = min;
    spec.max = max;
    return spec;
}

OptionSpec OptionSpec::spacing(std::string name, std::string placeholder, std::string what, double min, double max)
{
    OptionSpec spec = whole(std::move(name), std::move(placeholder), std::move(what), min, max);
    spec.kind = ValueKind::Spacing;
    return spec;
}

OptionSpec OptionSpec::decimal(std::string name, std::string placeholder, std::string what, double min, double max)
{
    OptionSpec spec = whole(std::move(name), std::move(placeholder), std::move(what), min, max);
    spec.kind = ValueKind::Decimal;
    return spec;
}

OptionSpec OptionSpec::path(std::string name, std::string placeholder, std::string what)
{
    OptionSpec spec = whole(std::move(name), std::move(placeholder), std::move(what), 0, 0);
    spec.kind = ValueKind::Path;
    return spec;
}

OptionSpec OptionSpec::choice(std::string name, std::string placeholder, std::string what,
                              std::vector<std::string> choices)
{
    OptionSpec spec = whole(std::move(name), std::move(placeholder), std::move(what), 0, 0);
    spec.kind = ValueKind::Choice;
    spec.choices = std::move(choices);
    return spec;
}

OptionSpec OptionSpec::flag(std::string name, std::string what)
{
    OptionSpec spec = whole(std::move(name), "", std::move(what), 0, 0);
    spec.kind = ValueKind::Flag;
    return spec;
}

// Like the other modifiers below, this changes a copy, so calls can be chained and one base spec
// can serve several commands with different defaults or limits.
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

// The number is what gets enforced, while the text is what help and error messages show in its
// place. With empty text, upperLimit falls back to printing the number.
OptionSpec OptionSpec::withMax(double value, const std::string &text) const
{
    OptionSpec copy = *this;
    copy.max = value;
    copy.maxText = text;
    return copy;
}

void usageError(const std::string &message) { throw ToolError(ExitCode::Usage, message); }

std::string shownValue(const OptionSpec &spec, const std::string &text)
{
    // Both forms the parser takes: -w640 for a short option, --ncol=11 for a long one.
    return spec.name.size() == 2 ? spec.name + text : spec.name + "=" + text;
}

// Accepts plain decimal digits with an optional minus sign. "12px" and "3.0" are refused because
// from_chars stops before the end, and "+5" because it takes no plus sign. "010" gives 10.
long long wholeValue(const OptionSpec &spec, const std::string &text)
{
    // Must come before the zero test below: an empty string also contains no character other than
    // '0' and would be reported as zero spacing.
    refuseEmpty(spec, text);
    if (spec.kind == ValueKind::Spacing && text.find_first_not_of('0') == std::string::npos)
        usageError(shownValue(spec, text) + ": zero spacing, expected the " + spec.what + ", at least " +
                   limitText(spec, spec.min));
    long long value = 0;
    const char *begin = text.data(), *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Digits that overflow long long are still a number, so they get the range message. This has
    // to precede the next test, which would otherwise call them not a whole number.
    if (error == std::errc::result_out_of_range)
        outOfRange(spec, text, upperLimit(spec));
    if (error != std::errc() || stop != end)
        usageError(shownValue(spec, text) + ": not a whole number, expected " + spec.what);
    if (value < spec.min || value > spec.max)
        outOfRange(spec, text, upperLimit(spec));
    return value;
}

double decimalValue(const OptionSpec &spec, const std::string &text)
{
    refuseEmpty(spec, text);
    // strtod reads a point as the decimal separator in the "C" locale, which this program never leaves.
    char *stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    // The stop test catches trailing characters, as in "1e", where strtod reads just the 1. An
    // overflow such as 1e999 comes back infinite and is refused here as well, before the range
    // test.
    if (!looksDecimal(text) || stop != text.c_str() + text.size() || !std::isfinite(value))
        usageError(shownValue(spec, text) + ": not a number, expected " + spec.what);
    if (value < spec.min || value > spec.max)
        outOfRange(spec, text, upperLimit(spec));
    return value;
}

// For a value already parsed, against an upper limit the caller supplies. That limit replaces
// spec.max and maxText in both the test and the message; the lower limit still comes from the
// spec.
void checkAtMost(const OptionSpec &spec, long long value, long long max)
{
    if (value < spec.min || value > max)
        outOfRange(spec, std::to_string(value), std::to_string(max));
}

void checkAtMost(const OptionSpec &spec, double value, double max)
{
    if (value < spec.min || value > max)
        outOfRange(spec, shortest(value), shortest(max));
}

// The last separator goes before the final item only: a, b, c with ", " and " or " gives "a, b or
// c", and two items give "a or b". One item is returned bare, and an empty list gives an empty
// string.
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
        // Searching from width itself lets a line fill the width exactly, since the space at the
        // cut is dropped. With width 10, "aaa bbb ccc" is cut at 7 into "aaa bbb" and "ccc".
        // Accepting only cuts beyond floor also makes the rest shorter on each such pass, even
        // after the indent is put back, so the loop ends.
        std::size_t cut = rest.rfind(' ', width);
        if (cut == std::string::npos || cut <= floor)
            cut = rest.find(' ', width); // a word longer than the line stays whole
        if (cut == std::string::npos)
            break;
        const std::size_t next = rest.find_first_not_of(' ', cut);
        // Nothing but spaces follows the cut, so breaking here would add a line holding only the
        // indent.
        if (next == std::string::npos)
            break;
        wrapped += rest.substr(0, cut) + "\n";
        rest = indent + rest.substr(next);
    }
    return wrapped + rest;
}

// Members are initialised in the order the class declares them, so app_ has to be declared before
// info_: its initialiser reads info.name and info.summary, which the move into info_ may leave
// empty.
Command::Command(CLI::App &tool, CommandInfo info)
    : app_(tool.add_subcommand(info.name, info.summary)), info_(std::move(info))
{
}

bool Command::chosen() const { return app_->parsed(); }

// Counts what was typed on the command line; a default that was applied does not make an option
// given. An unregistered name throws the internal error from row().
bool Command::given(const OptionSpec &spec) const { return row(spec.name).option->count() > 0; }

// Flags are listed even when absent, as "false", while an option with neither a typed value nor a
// default is left out. The results point at specs inside rows_, so they are valid only as long as
// those rows stay in place.
std::vector<OptionValue> Command::values() const
{
    std::vector<OptionValue> values;
    for (const Row &r : rows_) {
        if (r.spec.kind == ValueKind::Flag)
            values.push_back({&r.spec, r.option->count() > 0 ? "true" : "false"});
        else if (r.option->count() > 0 && !r.option->results().empty())
            values.push_back({&r.spec, r.option->results().back()});
        else if (!r.spec.defaultText.empty())
            values.push_back({&r.spec, r.spec.defaultText});
    }
    return values;
}

std::vector<OptionSpec> Command::options() const
{
    std::vector<OptionSpec> specs;
    for (const Row &r : rows_)
        specs.push_back(r.spec);
    return specs;
}

template <class T> void Command::add(const OptionSpec &spec, Need need, T &target)
{
    CLI::Option *option = app_->add_option(spec.name, target);
    // It has to be transform rather than check, because CLI11 lets only a transform rewrite the
    // text, and the conversion into the target relies on the canonical form.
    option->type_name("<" + spec.placeholder + ">")->transform(valueCheck(spec));
    // Setting the default runs the conversion at once, so the target holds it before parsing
    // starts. The validator is attached first, so the default passes the same check, and one
    // outside the limits throws during registration.
    if (!spec.defaultText.empty()) // the table's default is the one the command gets
        option->run_callback_for_default()->default_val(spec.defaultText);
    if (need == Need::Required)
        option->required();
    rows_.push_back({spec, need, option});
}

// The template is instantiated through these overloads, so a target of another type needs its own
// overload here.
void Command::option(const OptionSpec &spec, Need need, int &target) { add(spec, need, target); }
void Command::option(const OptionSpec &spec, Need need, std::uint32_t &target) { add(spec, need, target); }
void Command::option(const OptionSpec &spec, Need need, double &target) { add(spec, need, target); }
void Command::option(const OptionSpec &spec, Need need, std::string &target) { add(spec, need, target); }

// A flag has no value to check, so it bypasses add() and valueCheck, and its row is stored as
// Optional.
void Command::flag(const OptionSpec &spec, bool &target)
{
    rows_.push_back({spec, Need::Optional, app_->add_flag(spec.name, target)});
}

// With modes {a, b} and {c}, a and b need each other and both exclude c. The options must be
// registered already, or row() throws. An option may belong to one mode only: listed in two, it
// would be told to exclude itself, which CLI11 rejects.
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

const Command::Row &Command::row(const std::string &name) const
{
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row &r) { return r.spec.name == name; });
    // Names come from the program's own tables, so an unknown one is reported as an internal error
    // rather than as wrong usage.
    if (found == rows_.end())
        throw ToolError(ExitCode::Internal, info_.name + " has no option " + name);
    return *found;
}

// A null result means the option belongs to no mode; usageLine and helpRow use that to decide
// where and how it is shown.
const Mode *Command::modeOf(const std::string &name) const
{
    for (const Mode &mode : modes_)
        if (std::find(mode.options.begin(), mode.options.end(), name) != mode.options.end())
            return &mode;
    return nullptr;
}

// Gathers the missing items into one message instead of stopping at the first. A mode counts as
// touched once any of its options was typed: none touched asks for a choice of mode, one touched
// asks for its remaining options, and several are a conflict.
void Command::checkRequirements() const
{
    std::vector<std::string> missing;
    for (const Row &r : rows_)
        if (r.need == Need::Required && r.option->count() == 0)
            missing.push_back(r.spec.name + " <" + r.spec.what + ">");

    std::vector<const Mode *> touched;
    for (const Mode &mode : modes_)
        if (std::any_of(mode.options.begin(), mode.options.end(), [&](const std::string &n) { return row(n).option->count() > 0; }))
            touched.push_back(&mode);
    if (!modes_.empty() && touched.empty()) {
        std::vector<std::string> alternatives;
        for (const Mode &mode : modes_) {
            std::vector<std::string> options;
            for (const std::string &name : mode.options)
                options.push_back(placeholderOf(row(name).spec));
            alternatives.push_back(joinWords(options, " ", " ") + " (" + mode.name + " mode)");
        }
        missing.push_back(joinWords(alternatives, " or ", " or "));
    } else if (touched.size() == 1) {
        // A mode with a single option adds nothing here, since being touched means that option was
        // given. Hence "both" for two options and "all of" for more.
        const Mode &mode = *touched.front();
        for (const std::string &name : mode.options)
            if (row(name).option->count() == 0)
                missing.push_back(name + " <" + row(name).spec.what + "> (" + mode.name + " mode needs " +
                                  (mode.options.size() == 2 ? "both " : "all of ") + namesOf(mode) + ")");
    }
    if (!missing.empty()) {
        // Semicolons keep the items apart when an item is itself a choice.
        const bool choice = std::any_of(missing.begin(), missing.end(),
                                        [](const std::string &item) { return item.find(" or ") != std::string::npos; });
        usageError("missing " + joinWords(missing, choice ? "; " : ", ", choice ? "; " : ", "));
    }
    // Reached only when nothing is missing, because usageError throws; a missing required option
    // is therefore reported before a mix of modes.
    if (touched.size() > 1) {
        std::vector<std::string> alternatives;
        for (const Mode *mode : touched)
            alternatives.push_back(namesOf(*mode) + " (" + mode->name + " mode)");
        usageError("give either " + joinWords(alternatives, " or ", " or ") + ", not both");
    }
}

std::string Command::usageLine(const std::string &program) const
{
    std::vector<std::string> tokens{program, info_.name};
    for (const Row &r : rows_)
        if (r.need == Need::Required)
            tokens.push_back(placeholderOf(r.spec));
    if (!modes_.empty()) {
        std::vector<std::string> alternatives;
        for (const Mode &mode : modes_) {
            std::vector<std::string> options;
            for (const std::string &name : mode.options)
                options.push_back(placeholderOf(row(name).spec));
            alternatives.push_back(joinWords(options, " ", " "));
        }
        tokens.push_back("(" + joinWords(alternatives, " | ", " | ") + ")");
    }
    for (const Row &r : rows_)
        if (r.need == Need::Optional && !modeOf(r.spec.name))
            tokens.push_back("[" + (r.spec.kind == ValueKind::Flag ? r.spec.name : placeholderOf(r.spec)) + "]");

    // An option and its value stay on one line.
    const std::string usage = "Usage: ";
    std::string text, line = usage;
    for (const std::string &token : tokens) {
        // The extra 1 is the space before the token, so a line of 80 takes a token of 19 and
        // breaks before one of 20. The first condition keeps the program name on the "Usage:" line
        // however long it is.
        if (line.size() > usage.size() && line.size() + 1 + token.size() > kHelpWidth) {
            text += line + "\n";
            line = std::string(usage.size() + 2, ' ');
        }
        line += (line.back() == ' ' ? "" : " ") + token;
    }
    return text + line + "\n";
}

std::string Command::helpRow(const Row &r) const
{
    const OptionSpec &spec = r.spec;
    // The pieces are appended in a fixed order: mode, description, range or choices, note,
    // default. A whole option might read "width, 1 to 100; even only (default 10)".
    std::string text = spec.what;
    if (const Mode *mode = modeOf(spec.name))
        text = mode->name + " mode: " + text;
    if (spec.kind == ValueKind::Whole || spec.kind == ValueKind::Spacing || spec.kind == ValueKind::Decimal)
        text += ", " + limitText(spec, spec.min) + " to " + upperLimit(spec);
    if (spec.kind == ValueKind::Choice)
        text += ": " + joinWords(spec.choices, ", ", " or ");
    if (!spec.note.empty())
        text += "; " + spec.note;
    if (!spec.defaultText.empty())
        text += " (default " + spec.defaultText + ")";
    std::string name = "  " + (spec.kind == ValueKind::Flag ? spec.name : placeholderOf(spec));
    // The name already includes its two leading spaces: "  --ncol <n>" has 12 characters and gets
    // 10 more to reach the column. At least two spaces separate name and text.
    name += name.size() + 2 <= kHelpNameColumn ? std::string(kHelpNameColumn - name.size(), ' ') : "  ";
    return wrapText(name + text, kHelpWidth, std::string(kHelpNameColumn, ' ')) + "\n";
}

std::string Command::help(const std::string &program, const std::string &footer) const
{
    std::string text = usageLine(program) + "\n" + wrapText(info_.description, kHelpWidth, "") + "\n";
    // Appends to text directly, so the order of the calls below is the order on screen. A section
    // with no matching rows and no extra text is dropped along with its title.
    auto section = [&](const std::string &title, auto belongs, const std::string &extra) {
        std::string rows;
        for (const Row &r : rows_)
            if (belongs(r))
                rows += helpRow(r);
        if (!rows.empty() || !extra.empty())
            text += "\n" + title + "\n" + rows + extra;
    };
    section("Required options:", [](const Row &r) { return r.need == Need::Required; }, "");
    section("Modes, give the options of exactly one:", [&](const Row &r) { return modeOf(r.spec.name) != nullptr; }, "");
    // "--help" has no row in rows_, so its line is added by hand; with its indent it is 8
    // characters long, hence the padding. It also means this section is printed even when no other
    // option qualifies.
    section("Other options:", [&](const Row &r) { return r.need == Need::Optional && !modeOf(r.spec.name); },
            "  --help" + std::string(kHelpNameColumn - 8, ' ') + "print this help and exit\n");
    text += "\nValues go attached or separated: -w1920 or -w 1920, --ncol=11 or --ncol 11.\n\n" + footer;
    // Not wrapped, so that it can be copied as one command.
    text += "\nExample:\n  " + program + " " + info_.name + " " + info_.example + "\n";
    return text;
}

} // namespace morvex
