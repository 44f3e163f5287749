// batch: generate over a manifest of units (one line per display: serial, photo, mesh, the
// options where they differ), on all cores, resumable, with a summary of every unit.
//
// The units run in this process, side by side on worker threads, each through the whole command
// line (runTool) as a run of its own would: the same checks, messages, record and files written
// as one set. Memory holds one unit's images per worker, whatever the manifest's length.
#include "cli/command_steps.h"
#include "cli/commands.h"

#include "base/outfile.h"
#include "base/parallel.h"
#include "base/sha256.h"
#include "base/text.h"
#include "cli/program.h"
#include "cli/report_json.h"
#include "cli/stop_requests.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace morvex {
// A namespace per command: the commands are compiled as one unit, and their options share names.
namespace batch_command {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A manifest is text, a line per unit; this is a million of them.
constexpr std::uintmax_t kLargestManifest = 256u * 1024 * 1024;

// Paths in the manifest's columns are read from the manifest's own folder, while paths given after
// -- go to generate as typed, since readManifest copies common_ unchanged.
const OptionSpec kManifest = OptionSpec::path("--manifest", "file", "the units: CSV with a header line")
                                 .withNote("columns serial, photo (or photos, with ; between them) and mesh, and any of "
                                           "generate's options (named as typed: -w, --std_pic) where the units differ; "
                                           "paths relative to the manifest's folder");
const OptionSpec kSummary = OptionSpec::path("--summary", "file", "summary to write, <file>.csv and <file>.json")
                                .withNote("by default the manifest's name with .summary");
// With fewer units than jobs, run starts one worker per unit, yet the summary's jobs field still
// holds this number.
const OptionSpec kJobs = OptionSpec::whole("--jobs", "N", "units run side by side", 1, 64)
                             .withNote("by default one per core (at most 8)");
// Skips the call to resumable, so records left by earlier runs are not even read.
const OptionSpec kRerun = OptionSpec::flag("--rerun", "run every unit, also those whose record matches");

// Options batch sets itself for every unit.
const char *const kOwnOptions[] = {"--dis_pic", "--out_bin", "--serial", "--json"};
// Columns whose paths are relative to the manifest's folder.
const char *const kPathColumns[] = {"photo", "mesh", "--std_pic", "--camera", "--limits", "--overlay"};

// One line of the manifest, checked and turned into the command line of its run. readManifest
// fills it before the first worker starts; from then on the units are const and the workers read
// them without the lock.
struct Unit {
    std::size_t line = 0; // in the manifest, from 1
    std::string serial, mesh;
    std::vector<std::string> photos; // the photo column's, ';' between several
    // In order: the word generate, the options after --, the line's own option columns, then the
    // photos, mesh, serial and --json that batch adds.
    std::vector<std::string> arguments; // generate's whole command line
    // Worked out from arguments by runOptions, so resumable can compare it with the options an
    // earlier record holds and run the unit again when they differ.
    Json options;                       // as its record lists them
};

// What became of one unit, at the same index as its Unit. The default state counts: a unit no
// worker took before a stop keeps NotRun, and the summary and the exit code are built on that.
struct Outcome {
    enum class State { NotRun, Done, Resumed } state = State::NotRun;
    // -1 stands for no run; summarise then leaves the CSV cell empty and writes null in the JSON.
    int exitCode = -1;
    std::string verdict; // "pass", "fail" (a limit), "error"; "not run"
    // The time this batch spent on the unit, so 0 for a resumed one, whatever its earlier run
    // took.
    double seconds = 0.0;
    std::string error;
    Json distortion, fit, dot; // the record's figures, null when there are none
};

// Reads the manifest and also the units' records; what names the kind of file at the start of a
// message. The size limit is checked before the file is opened, so a file picked by mistake does
// not fill memory.
std::string readText(const std::string &path, const std::string &what)
{
    std::error_code ec;
    const fs::path file = fs::u8path(path);
    if (!fs::is_regular_file(file, ec))
        throw ToolError(ExitCode::Input, what + " " + morvex::quoted(path) + " " +
                                             (fs::exists(file, ec) ? "is not a regular file" : "does not exist"));
    if (fs::file_size(file, ec) > kLargestManifest)
        throw ToolError(ExitCode::Input, what + " " + morvex::quoted(path) + " is larger than " +
                                             std::to_string(kLargestManifest >> 20) + " MB");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // An empty file sets the fail bit of text, not of in, so it passes the check below and comes
    // back as an empty string; readManifest then reports the empty manifest. A file that could not
    // be opened has in failed without end of file and is refused.
    text << in.rdbuf();
    if (!in && !in.eof())
        throw ToolError(ExitCode::Input, what + " " + morvex::quoted(path) + " cannot be read");
    return text.str();
}

// RFC 4180 CSV: fields separated by commas, quoted with " where they hold a comma, a quote ("")
// or a line break; lines end in LF or CR LF. Each row with the line it starts on.
std::vector<std::pair<std::size_t, std::vector<std::string>>> parseCsv(const std::string &text, const std::string &path)
{
    // A single pass over the characters with two flags: quoted while inside quotes, wasQuoted from
    // the opening quote until the field ends. line counts every line break, rowLine keeps the line
    // on which the current row began, for messages.
    std::vector<std::pair<std::size_t, std::vector<std::string>>> rows;
    std::vector<std::string> row;
    std::string field;
    std::size_t line = 1, rowLine = 1;
    bool quoted = false, wasQuoted = false;
    auto endField = [&] {
        // Spaces around an unquoted field are not part of it.
        const std::size_t first = field.find_first_not_of(" \t"), last = field.find_last_not_of(" \t");
        // A quoted field keeps its spaces as written. An unquoted one is trimmed, and one of
        // blanks alone becomes empty: "  A7 " gives "A7".
        row.push_back(wasQuoted || first == std::string::npos ? (wasQuoted ? field : std::string())
                                                              : field.substr(first, last + 1 - first));
        field.clear();
        wasQuoted = false;
    };
    auto endRow = [&] {
        endField();
        // A blank line parses as one empty field and is dropped, so blank lines between units or
        // at the end do no harm. A line of a single comma has two empty fields and stays a row.
        if (!(row.size() == 1 && row[0].empty()))
            rows.emplace_back(rowLine, row);
        row.clear();
    };
    // Left in place, the mark would become part of the first column's name, and readManifest would
    // refuse that column as unknown.
    std::size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0; // a spreadsheet's byte order mark
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote has to be tested before the closing one, or the first of the pair
            // would end the field. Inside quotes, "" adds one quote character and both are
            // consumed.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n')
                    ++line;
                field += c;
            }
        } else if (c == '"' && field.find_first_not_of(" \t") == std::string::npos) {
            // A quote opens a quoted field only when nothing but blanks came before it, and those
            // blanks are dropped here. Later in an unquoted field a quote is an ordinary
            // character, as in 15" panel.
            field.clear();
            quoted = wasQuoted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\n' || c == '\r') {
            // Takes CR LF as one line end; otherwise the LF would end a second, empty row and
            // every later line number would be one too high.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            endRow();
            rowLine = ++line;
        } else {
            field += c;
        }
    }
    // An unclosed quote swallows the rest of the text, so the message gives the line where the row
    // began, not the end of the file where it was noticed.
    if (quoted)
        throw ToolError(ExitCode::Input, "manifest " + morvex::quoted(path) + ": line " + std::to_string(rowLine) +
                                             ": a quoted field is not closed");
    // Keeps a last row that has no line break after it. When the text does end in one, field and
    // row are both empty and no extra row appears.
    if (!field.empty() || !row.empty())
        endRow();
    return rows;
}

// The folder is empty when the manifest is named without one; relative paths then already start
// from the working directory and stay as typed.
std::string resolved(const fs::path &folder, const std::string &path)
{
    const fs::path p = fs::u8path(path);
    return p.is_absolute() || folder.empty() ? path : (folder / p).u8string();
}

bool isTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) != 0;
#endif
}

// Rounds to whole seconds and treats a negative time as 0. For 3725.4 s it gives 1:02:05: 3725 /
// 3600 is 1, 62 minutes modulo 60 is 2, and 5 seconds remain.
std::string clockText(double seconds)
{
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return text;
}

// The text a unit's run writes: its record (--json) on standard output, the error line.
class UnitConsole final : public Console {
public:
    void out(const std::string &text) override { out_ += text; }
    void error(const std::string &line) override { err_ += line; }
    std::string out_, err_;
};

// run drives the rest: readManifest turns the file into units, the workers call resumable and,
// where that says no, runUnit, and summarise writes the outcomes. The two worker methods are const
// and write only to the Outcome they are given, which is local to the worker.
class BatchCommand final : public Command {
public:
    explicit BatchCommand(CLI::App &tool);
    void run(Console &console) override;

private:
    std::vector<Unit> readManifest() const;
    bool resumable(const Unit &unit, Outcome &outcome) const;
    void runUnit(const Unit &unit, Outcome &outcome) const;
    void summarise(const std::vector<Unit> &units, const std::vector<Outcome> &outcomes, double seconds,
                   const std::string &stoppedBy);

    std::string manifest_, summary_;
    int jobs_ = 0;
    bool rerun_ = false;
    std::vector<std::string> common_;
    OutputSet outputs_;
};

BatchCommand::BatchCommand(CLI::App &tool)
    : Command(tool, {"batch", "run generate over a manifest of units, on all cores, with a summary",
                     "Runs generate for every unit of the manifest (CSV: serial, photo (several: a;b;c), mesh, and "
                     "generate's options where the units differ); the options after -- go to every unit. Units run side by side, "
                     "each unit's record carries its serial; a unit whose record matches its inputs' SHA-256 and its "
                     "options is not run again. Ctrl-C or SIGTERM stops after the units under way. Writes "
                     "<summary>.csv and <summary>.json: serial, verdict, figures, time and error of every unit. "
                     "Exit code 0 when every unit passes, 7 when one is out of tolerance, 4 when one failed.",
                     "--manifest units.csv -- -w 1920 -h 1080 --ncol 11 --nrow 9 --srcblk_w 160 --srcblk_h 120 "
                     "--act_hstart 160 --act_vstart 60 --limits station.json"})
{
    option(kManifest, Need::Required, manifest_);
    option(kSummary, Need::Optional, summary_);
    option(kJobs, Need::Optional, jobs_);
    flag(kRerun, rerun_);
    rest(common_);
}

// Checks the whole manifest before a single unit runs, so a mistake in its last line costs no
// computing. The header comes first, then the options after --, then the lines in order; the first
// problem ends the batch.
std::vector<Unit> BatchCommand::readManifest() const
{
    const auto rows = parseCsv(readText(manifest_, "manifest"), manifest_);
    const std::string where = "manifest " + morvex::quoted(manifest_);
    if (rows.empty())
        throw ToolError(ExitCode::Input, where + " is empty: expected a header line (serial,photo,mesh,...) and a line per unit");
    const std::vector<std::string> &header = rows.front().second;
    std::map<std::string, std::size_t> column;
    for (std::size_t c = 0; c < header.size(); ++c) {
        const std::string &name = header[c];
        // A column named with a leading dash is accepted as an option here without knowing whether
        // generate has it; runOptions settles that for every unit further down.
        if (name != "serial" && name != "photo" && name != "mesh" && name.rfind("-", 0) != 0)
            throw ToolError(ExitCode::Input, where + ": column \"" + oneLine(name) +
                                                 "\" is neither serial, photo, mesh nor one of generate's options (-w, --std_pic, ...)");
        for (const char *own : kOwnOptions)
            if (name == own)
                throw ToolError(ExitCode::Input, where + ": column \"" + name + "\" is set by batch (photo, mesh, serial)");
        if (!column.emplace(name, c).second)
            throw ToolError(ExitCode::Input, where + ": column \"" + oneLine(name) + "\" is named twice");
    }
    for (const char *needed : {"serial", "photo", "mesh"})
        if (!column.count(needed))
            throw ToolError(ExitCode::Input, where + ": no column \"" + needed + "\" in the header line");
    // Matches an option both on its own and joined to its value, as in --serial=A7.
    for (const std::string &argument : common_)
        for (const char *own : kOwnOptions)
            if (argument == own || argument.rfind(std::string(own) + "=", 0) == 0)
                usageError(std::string(own) + " after -- : batch sets it for each unit from the manifest");

    const fs::path folder = fs::u8path(manifest_).parent_path();
    std::vector<Unit> units;
    std::set<std::string> serials, meshes;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto &[line, cells] = rows[r];
        const std::string at = where + " line " + std::to_string(line);
        if (cells.size() != header.size())
            throw ToolError(ExitCode::Input, at + ": " + std::to_string(cells.size()) + " fields where the header has " +
                                                 std::to_string(header.size()));
        Unit unit;
        unit.line = line;
        unit.serial = cells[column["serial"]];
        unit.mesh = resolved(folder, cells[column["mesh"]]);
        // Looks at the cells themselves, not at unit.mesh: an empty cell joined to the manifest's
        // folder would yield the folder's path and no longer look empty.
        if (unit.serial.empty() || cells[column["photo"]].empty() || cells[column["mesh"]].empty())
            throw ToolError(ExitCode::Input, at + ": serial, photo and mesh must not be empty");
        // Several photos of the unit, each given to generate as --dis_pic.
        const std::string &photos = cells[column["photo"]];
        // Cuts the cell at each semicolon and trims the pieces. "a.png; b.png" gives two photos,
        // while "a.png;" is refused, because an empty piece follows the last semicolon.
        for (std::size_t from = 0;;) {
            const std::size_t to = photos.find(';', from);
            const std::string photo = photos.substr(from, to == std::string::npos ? std::string::npos : to - from);
            const std::size_t first = photo.find_first_not_of(" \t"), last = photo.find_last_not_of(" \t");
            if (first == std::string::npos)
                throw ToolError(ExitCode::Input, at + ": the photo column " + morvex::quoted(photos) +
                                                     " holds an empty name: photos are separated by one ;");
            unit.photos.push_back(resolved(folder, photo.substr(first, last + 1 - first)));
            if (to == std::string::npos)
                break;
            from = to + 1;
        }
        if (!serials.insert(unit.serial).second)
            throw ToolError(ExitCode::Input, at + ": serial " + morvex::quoted(unit.serial) + " is given twice");
        // Two units writing one mesh would overwrite each other while running side by side, and
        // the record beside it as well. The key is the absolute path with . and .. folded away, so
        // out/../a.bin and a.bin count as the same mesh. It compares text alone and does not
        // follow links.
        const std::string meshKey = fs::absolute(fs::u8path(unit.mesh)).lexically_normal().u8string();
        if (!meshes.insert(meshKey).second)
            throw ToolError(ExitCode::Input, at + ": mesh " + morvex::quoted(unit.mesh) + " is the mesh of another unit");
        unit.arguments = {"generate"};
        unit.arguments.insert(unit.arguments.end(), common_.begin(), common_.end());
        for (std::size_t c = 0; c < header.size(); ++c) {
            const std::string &name = header[c];
            // An empty cell adds no argument, so that unit runs with whatever the options after --
            // say. The serial, photo and mesh columns are skipped too; their arguments are added
            // after this loop.
            if (name.rfind("-", 0) != 0 || cells[c].empty())
                continue;
            const bool path = std::find(std::begin(kPathColumns), std::end(kPathColumns), name) != std::end(kPathColumns);
            unit.arguments.push_back(name + "=" + (path ? resolved(folder, cells[c]) : cells[c]));
        }
        for (const std::string &photo : unit.photos)
            unit.arguments.push_back("--dis_pic=" + photo);
        unit.arguments.push_back("--out_bin=" + unit.mesh);
        unit.arguments.push_back("--serial=" + unit.serial);
        unit.arguments.push_back("--json");
        try {
            // Reads the command line as generate would, ahead of the work. An unknown option or a
            // wrong value is reported here with its manifest line and serial, rather than by a
            // worker later on.
            unit.options = runOptions(unit.arguments);
        } catch (const ToolError &error) {
            usageError(at + " (serial " + unit.serial + "): " + error.what());
        }
        // Without its record file a unit could not be recognised by resumable the next time.
        if (unit.options.value("--report", std::string()) == "none")
            usageError(at + " (serial " + unit.serial + "): --report=none: batch reads each unit's record");
        units.push_back(std::move(unit));
    }
    if (units.empty())
        throw ToolError(ExitCode::Input, where + " lists no unit below its header line");
    return units;
}

// Figures of a record for the summary.
void takeFigures(const Json &record, Outcome &outcome)
{
    // A section that is absent or not an object, or a field it lacks, gives null, which the
    // summary shows as an empty cell. A record that stopped early therefore still yields the
    // figures it has.
    auto figure = [&](const char *section, const char *field) {
        return record.contains(section) && record[section].is_object() ? record[section].value(field, Json()) : Json();
    };
    outcome.distortion = figure("distortion", "max_px");
    outcome.fit = figure("fit", "fit_max_px");
    outcome.dot = figure("residuals", "max_px");
}

// Codes other than 0 and Tolerance count as an error, whatever step they came from. summarise and
// the exit code of run rely on just these three words.
std::string verdictOf(int code) { return code == 0 ? "pass" : code == static_cast<int>(ExitCode::Tolerance) ? "fail" : "error"; }

// The record beside the mesh describes this very run: its serial and options, its inputs as they
// are now, the mesh as it is now, and a mesh was written.
bool BatchCommand::resumable(const Unit &unit, Outcome &outcome) const
{
    Json record;
    try {
        const std::string text = readText(unit.mesh + ".json", "record");
        record = Json::parse(text);
    } catch (const std::exception &) {
        // No record yet, or one that cannot be read or parsed, is the ordinary case of a first
        // run: the unit simply runs.
        return false;
    }
    try {
        if (record.value("format", "") != "MorvexCLi generate record" || record.value("serial", "") != unit.serial ||
            record["options"] != unit.options)
            return false;
        // A run that missed its limits is finished and need not be repeated, as the same inputs
        // would be judged again by the same limits. After any other code the unit is tried again.
        const int code = record["result"]["exit_code"].get<int>();
        if (code != 0 && code != static_cast<int>(ExitCode::Tolerance))
            return false;
        // Hashes the file as it is on disk now, so an edited photo or a replaced mesh brings the
        // unit back, whatever its file time says.
        auto same = [](const Json &file) {
            return digestFile(file["path"].get<std::string>()).sha256 == file["sha256"].get<std::string>();
        };
        if (!same(record["mesh"]))
            return false;
        for (const Json &input : record["inputs"])
            if (!same(input))
                return false;
        if (!record["camera"].is_null() && !same(record["camera"]))
            return false;
        if (record.contains("tolerance") && !record["tolerance"]["limits_file"].is_null() &&
            !same(record["tolerance"]["limits_file"]))
            return false;
        // Filled in once every check has passed. The unit keeps the verdict of its earlier run, so
        // one that was out of tolerance still makes the batch end with the tolerance code.
        outcome.state = Outcome::State::Resumed;
        outcome.exitCode = code;
        outcome.verdict = verdictOf(code);
        outcome.error = record["result"]["error"].is_string() ? record["result"]["error"].get<std::string>() : "";
        outcome.seconds = 0.0;
        takeFigures(record, outcome);
        return true;
    } catch (const std::exception &) {
        return false; // a record of another layout, a file gone: the unit runs
    }
}

void BatchCommand::runUnit(const Unit &unit, Outcome &outcome) const
{
    const auto start = Clock::now();
    // A console of its own for each run keeps the messages of units running at the same time
    // apart, and holds the record that --json prints for the parse below.
    UnitConsole console;
    outcome.exitCode = runTool(unit.arguments, console);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.state = Outcome::State::Done;
    outcome.verdict = verdictOf(outcome.exitCode);
    const std::string prefix = "MorvexCLi: error: ";
    // Drops the program's own prefix, which would otherwise repeat in every error cell of the
    // summary. Text without the prefix is kept whole.
    outcome.error = console.err_.rfind(prefix, 0) == 0 ? console.err_.substr(prefix.size()) : console.err_;
    try {
        takeFigures(Json::parse(console.out_), outcome);
    } catch (const std::exception &) {
        // Refused before its record began (a file another run holds): the error says why.
    }
}

void BatchCommand::summarise(const std::vector<Unit> &units, const std::vector<Outcome> &outcomes, double seconds,
                             const std::string &stoppedBy)
{
    // Quotes a field only where it holds a comma, a quote or a line break, the same rules parseCsv
    // reads by: a,"b" is written as "a,""b""".
    auto csvField = [](const std::string &text) {
        if (text.find_first_of(",\"\r\n") == std::string::npos)
            return text;
        std::string quotedText = "\"";
        for (const char c : text)
            quotedText += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quotedText + "\"";
    };
    auto number = [](const Json &value) { return value.is_number() ? general(value.get<double>(), 7) : std::string(); };
    std::string csv = "serial,verdict,exit_code,resumed,distortion_max_px,fit_max_px,dot_error_max_px,seconds,mesh,error\n";
    Json list = Json::array();
    std::map<std::string, int> counts;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const Outcome &o = outcomes[u];
        const std::string verdict = o.state == Outcome::State::NotRun ? "not run" : o.verdict;
        // A verdict seen for the first time starts from 0, and the totals below name all four, so
        // one that no unit got is written as 0 instead of being left out.
        ++counts[verdict];
        const bool resumed = o.state == Outcome::State::Resumed;
        csv += csvField(units[u].serial) + "," + verdict + "," + (o.exitCode >= 0 ? std::to_string(o.exitCode) : "") + "," +
               (resumed ? "yes" : "no") + "," + number(o.distortion) + "," + number(o.fit) + "," + number(o.dot) + "," +
               fixed(o.seconds, 3) + "," + csvField(units[u].mesh) + "," + csvField(o.error) + "\n";
        list.push_back(Json{{"serial", units[u].serial},
                            {"verdict", verdict},
                            {"exit_code", o.exitCode >= 0 ? Json(o.exitCode) : Json()},
                            {"resumed", resumed},
                            {"distortion_max_px", o.distortion},
                            {"fit_max_px", o.fit},
                            {"dot_error_max_px", o.dot},
                            {"seconds", std::round(o.seconds * 1000) / 1000},
                            {"mesh", units[u].mesh},
                            {"error", o.error.empty() ? Json() : Json(o.error)}});
    }
    Json totals = Json::object();
    for (const char *verdict : {"pass", "fail", "error", "not run"})
        totals[verdict] = counts[verdict];
    const Json json{{"format", "MorvexCLi batch summary"},
                    {"format_version", 1},
                    {"tool", {{"name", "MorvexCLi"}, {"version", MORVEX_VERSION}}},
                    {"date", utcNow()},
                    {"manifest", manifest_},
                    {"jobs", jobs_},
                    {"stopped_by", stoppedBy.empty() ? Json() : Json(stoppedBy)},
                    {"seconds", std::round(seconds * 1000) / 1000},
                    {"totals", totals},
                    {"units", list}};
    const std::string text = json.dump(2) + "\n";
    // Both files are staged before the one commit, so that the CSV and the JSON of a batch are put
    // in place together.
    outputs_.stage(summary_ + ".csv", std::vector<unsigned char>(csv.begin(), csv.end()));
    outputs_.stage(summary_ + ".json", std::vector<unsigned char>(text.begin(), text.end()));
    outputs_.commit();
}

// The calling thread alone writes to the console; the workers hand over results under the lock.
// The order matters: output paths and manifest are checked first, the summary is written after the
// workers have ended, and the exit code is chosen last, so a batch that ends in an error has still
// left its summary.
void BatchCommand::run(Console &console)
{
    const auto start = Clock::now();
    if (!given(kSummary))
        summary_ = manifest_ + ".summary";
    if (!given(kJobs))
        jobs_ = defaultThreads();
    outputs_.input(kManifest.name, manifest_);
    for (const char *ext : {".csv", ".json"}) {
        // The default summary is the manifest's name with more added, but --summary is free, and
        // units with --summary units would otherwise put the summary over the manifest units.csv.
        refuseSameFile(kSummary.name, summary_ + ext, kManifest.name, manifest_);
        outputs_.output(kSummary.name, summary_ + ext);
    }
    const std::vector<Unit> units = readManifest();
    const std::size_t total = units.size();
    std::vector<Outcome> outcomes(total);
    say(console, "batch: " + std::to_string(total) + (total == 1 ? " unit" : " units") + " of " + morvex::quoted(manifest_) +
                     ", " + std::to_string(jobs_) + (jobs_ == 1 ? " job" : " jobs"));

    // The bar redraws itself with a carriage return, which suits a screen alone. Redirected
    // output, or a console that collects text, gets a line per unit instead.
    const bool terminal = isTerminal() && dynamic_cast<StandardConsole *>(&console) != nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::size_t> finished; // in the order they finished, for the progress lines
    std::size_t next = 0, done = 0, resumed = 0;
    StopRequests stops; // before the workers: they inherit its blocked signals
    auto worker = [&] {
        for (;;) {
            std::size_t u;
            {
                std::lock_guard<std::mutex> guard(lock);
                // The stop is tested under the same lock that guards next, so once the printing
                // loop has seen a stop under the lock, no worker can still take a unit.
                if (next == total || stops.requested())
                    return;
                u = next++;
            }
            Outcome outcome;
            // The long work is done without the lock, which is held just to take an index and to
            // hand in the result.
            if (rerun_ || !resumable(units[u], outcome))
                runUnit(units[u], outcome);
            std::lock_guard<std::mutex> guard(lock);
            outcomes[u] = std::move(outcome);
            finished.push_back(u);
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (int j = 0; j < std::min<int>(jobs_, static_cast<int>(total)); ++j)
        pool.emplace_back(worker);

    std::size_t shown = 0, ran = 0;
    double ranSeconds = 0.0;
    bool stopSaid = false;
    std::string progressError;
    for (;;) {
        std::unique_lock<std::mutex> guard(lock);
        // The time limit is needed as well as the signal: a stop request does not notify changed,
        // and the bar's clock has to move while no unit finishes.
        changed.wait_for(guard, std::chrono::milliseconds(250));
        // After a stop, the units taken are those below next, so the batch is over when as many
        // have finished. With 20 units, 7 taken and 7 finished it ends there, and the other 13
        // remain NotRun.
        const bool all = finished.size() == total || (stops.requested() && finished.size() == next);
        // Copied under the lock, because a worker's push_back may move the vector's storage.
        // Printing then happens unlocked, so a slow terminal does not hold up the workers. The
        // outcomes named in the copy were written before their index was added and do not change
        // again.
        std::vector<std::size_t> news(finished.begin() + static_cast<long>(shown), finished.end());
        shown = finished.size();
        guard.unlock();
        try {
            for (std::size_t u : news) {
                ++done;
                const Outcome &o = outcomes[u];
                if (o.state == Outcome::State::Resumed)
                    ++resumed;
                else {
                    ++ran;
                    // Time from the start to the latest unit that really ran. Resumed units are
                    // left out of the rate, since their quick checks would make the time left look
                    // far too short.
                    ranSeconds = std::chrono::duration<double>(Clock::now() - start).count();
                }
                if (!terminal)
                    say(console, std::to_string(done) + "/" + std::to_string(total) + " " + units[u].serial + ": " +
                                     o.verdict + (o.state == Outcome::State::Resumed ? " (its record matches: not run again)"
                                                                                     : " in " + fixed(o.seconds, 2) + " s") +
                                     (o.error.empty() ? "" : ": " + o.error));
            }
            if (stops.requested() && !stopSaid) {
                stopSaid = true;
                console.out(std::string(terminal ? "\n" : "") + "batch: " + stops.signalName() +
                            ": stopping once the units under way are done\n");
            }
            if (terminal) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                // With 6 units run in 12 s the rate is 0.5 units/s, and 10 units left give 20 s.
                // Until a first unit has run the rate is 0, and dashes stand in for the time left.
                const double rate = ran > 0 && ranSeconds > 0 ? ran / ranSeconds : 0.0;
                const std::size_t left = total - done;
                const int width = 30;
                // Whole-number division, so the bar fills up only with the last unit: 7 of 20
                // gives 30 * 7 / 20 = 10 marks.
                const int filled = static_cast<int>(width * done / total);
                console.out("\r[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
                            std::to_string(done) + "/" + std::to_string(total) + " units, " + fixed(rate, 2) +
                            " units/s, " + (rate > 0 ? clockText(left / rate) + " left" : "--:--:-- left") + ", " +
                            clockText(elapsed) + " gone " + (all ? "\n" : ""));
            }
        } catch (const ToolError &error) {
            // Standard output lost: the units go on, the summary still says what became of them.
            if (progressError.empty())
                progressError = error.what();
        }
        // all was worked out together with the copy in news, so the last results have been shown
        // before the loop ends.
        if (all)
            break;
    }
    // Joined before the summary is built: from here on outcomes belongs to this thread alone and
    // is read without the lock.
    for (std::thread &thread : pool)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    summarise(units, outcomes, seconds, stops.signalName());

    std::size_t pass = 0, fail = 0, error = 0;
    for (const Outcome &o : outcomes)
        if (o.state != Outcome::State::NotRun)
            ++(o.verdict == "pass" ? pass : o.verdict == "fail" ? fail : error);
    const std::size_t notRun = total - pass - fail - error;
    // Held back until now so that the summary is on disk before the failure of standard output
    // ends the command.
    if (!progressError.empty())
        throw ToolError(ExitCode::Output, progressError);
    say(console, "wrote " + morvex::quoted(summary_ + ".csv") + " and " + morvex::quoted(summary_ + ".json"));
    say(console, "done in " + fixed(seconds, 2) + " s: " + std::to_string(pass) + " pass, " + std::to_string(fail) +
                     " out of tolerance, " + std::to_string(error) + " failed" +
                     (notRun ? ", " + std::to_string(notRun) + " not run" : "") +
                     (resumed ? " (" + std::to_string(resumed) + " not run again: their records match)" : "") + "; " +
                     (ran > 0 ? fixed(ran / std::max(seconds, 1e-9), 2) + " units/s" : "no unit ran"));
    if (notRun > 0) // a stop that came after the last unit began changes nothing
        throw ToolError(ExitCode::Stopped, "stopped by " + stops.signalName() + " after the units under way: " +
                                               std::to_string(notRun) + " of " + std::to_string(total) +
                                               " units not run (run batch again to do them)");
    // One exit code has to stand for the whole batch, so the order decides: a stop first, then
    // failed units, then units out of tolerance. With 2 units out of tolerance and 1 failed, the
    // message speaks of the 1.
    if (error > 0)
        throw ToolError(ExitCode::Detection, std::to_string(error) + " of " + std::to_string(total) +
                                                 " units failed (see " + morvex::quoted(summary_ + ".csv") + ")");
    if (fail > 0)
        throw ToolError(ExitCode::Tolerance, std::to_string(fail) + " of " + std::to_string(total) +
                                                 " units out of tolerance (see " + morvex::quoted(summary_ + ".csv") + ")");
}

} // namespace
} // namespace batch_command

std::unique_ptr<Command> addBatchCommand(CLI::App &tool)
{
    return std::make_unique<batch_command::BatchCommand>(tool);
}

} // namespace morvex
