// A station's use of the tool, in this process on the small rendered scene: generate's
// tolerances (options and a limits file: the verdict in the record and the log's last line, exit
// code 7 with the mesh written) and batch over a manifest (verdicts, summary, resuming, refusals).
#include "image/image.h"
#include "scene.h"
#include "scratch.h"
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace morvex {
namespace {

using test::Args;
using test::Json;
using test::slurp;

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// run reads it. An existing file is replaced, and binary mode keeps "\n" as it is.
void spit(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The last line that is not empty, without its line end.
std::string lastLine(const std::string &text)
{
    const std::size_t end = text.find_last_not_of('\n');
    // In "a\nb\n" the last other character is at 2 and the line end before it at 1, which gives
    // one character from 2: "b". With no earlier line end rfind returns npos, and the unsigned
    // sums wrap round to start 0 and the full length. Empty text gives an empty line.
    return text.substr(text.rfind('\n', end) + 1, end - text.rfind('\n', end));
}

// Puts the rendered photo into each test's scratch folder and builds the generate command line for
// it, so a test adds only the options it is about.
class Station : public test::ScratchFolder {
protected:
    Station() : ScratchFolder("station") {}
    void SetUp() override
    {
        // The base class goes first, before the photo is written under path().
        ScratchFolder::SetUp();
        writeBmp(path("photo.bmp"), "photo", test::render(test::smallScene()));
    }

    Args generate(const std::string &mesh, const Args &more = {}) const
    {
        Args args{"generate", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48", "--srcblk_h=48",
                  "--dis_pic=" + path("photo.bmp"), "--out_bin=" + path(mesh), "--act_hstart=80", "--act_vstart=48"};
        // The extra options follow the fixed ones; the mesh's name is the only other thing that
        // differs between calls.
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

// The figures each limit applies to, from the record of a run without limits.
struct Figures {
    // Taken from the record's distortion.max_px, fit.fit_max_px and residuals.max_px, in that
    // order.
    double distortion, fit, dot;
};

// Each case sets limits at a multiple of the scene's own figures: above 1 passes, below fails.
struct ToleranceCase {
    const char *name;
    double distortion, fit, dot; // multiples; 0: no such option
    std::string file;            // limits file, with {d} {f} {e} for the figures times 2 and times 0.5
    // 0 when the figures are within their limits, 7 when one is over.
    int code;
    // Compared as a list, so the order matters as well as the names.
    std::vector<std::string> failed; // the figures that fail, in the record's order
};

// Writes the measured figures into a case's limits file, so that the table can speak of twice or
// half a figure before the figure is known.
std::string filled(std::string text, const Figures &f)
{
    auto put = [&](const std::string &key, double value) {
        // Starts again from the beginning after each replacement. This ends because the number put
        // in never contains the key.
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), std::to_string(value));
    };
    put("{d2}", 2 * f.distortion);
    put("{d/2}", 0.5 * f.distortion);
    put("{f2}", 2 * f.fit);
    put("{e/2}", 0.5 * f.dot);
    return text;
}

// If a figure were 4 px, the multiple 2 would set a limit of 8 and pass, while 0.5 would set 2 and
// fail by 2. In the last case the file alone would fail at half the figure, so a pass proves that
// the option won.
const ToleranceCase kToleranceCases[] = {
    {"AllWithin", 2, 2, 2, "", 0, {}},
    {"DistortionOver", 0.5, 2, 2, "", 7, {"distortion"}},
    {"FitAndDotOver", 0, 0.5, 0.5, "", 7, {"fit_residual", "dot_error"}},
    {"FileWithin", 0, 0, 0, R"({"distortion_max_px": {d2}, "fit_residual_max_px": {f2}})", 0, {}},
    {"FileOver", 0, 0, 0, R"({"distortion_max_px": {d/2}, "dot_error_max_px": {e/2}})", 7, {"distortion", "dot_error"}},
    // An option given overrides the file's value.
    {"OptionOverridesFile", 2, 0, 0, R"({"distortion_max_px": {d/2}})", 0, {}},
};

// Its name in test lists, not its bytes.
void PrintTo(const ToleranceCase &c, std::ostream *out) { *out << c.name; }

// Joins the photo fixture with the table, so each case starts in a prepared folder of its own.
class Tolerance : public Station, public ::testing::WithParamInterface<ToleranceCase> {};

// Runs generate twice: first without limits to learn the figures, then with limits derived from
// them. The record, the log, the error line and the mesh of the second run are then checked
// against the case.
TEST_P(Tolerance, TheMeshIsWrittenAndTheVerdictSaysWhichLimitFailedByHowMuch)
{
    const ToleranceCase &c = GetParam();
    // Supplies the figures and also the mesh that the second run has to reproduce.
    ASSERT_EQ(test::runInProcess(generate("plain.bin", {"--report=json"})).code, 0);
    const Json plain = Json::parse(slurp(dir / "plain.bin.json"));
    const Figures f{plain["distortion"]["max_px"], plain["fit"]["fit_max_px"], plain["residuals"]["max_px"]};
    // A figure of zero would make every multiple of it zero as well, and twice and half would no
    // longer differ.
    ASSERT_GT(f.distortion, 0);
    ASSERT_GT(f.fit, 0);
    ASSERT_GT(f.dot, 0);

    Args more{"--report=json"};
    // A multiple of 0 leaves the option out altogether; it does not set a limit of zero.
    if (c.distortion > 0)
        more.push_back("--limit_distortion=" + std::to_string(c.distortion * f.distortion));
    if (c.fit > 0)
        more.push_back("--limit_fit_residual=" + std::to_string(c.fit * f.fit));
    if (c.dot > 0)
        more.push_back("--limit_dot_error=" + std::to_string(c.dot * f.dot));
    if (!c.file.empty()) {
        // Has to wait until the figures are known, since the text holds placeholders for them.
        spit(dir / "limits.json", filled(c.file, f));
        more.push_back("--limits=" + path("limits.json"));
    }
    const test::Outcome r = test::runInProcess(generate("mesh.bin", more));
    ASSERT_EQ(r.code, c.code) << r.err;
    // The mesh is the one a run without limits writes, whatever the verdict.
    EXPECT_EQ(slurp(dir / "mesh.bin"), slurp(dir / "plain.bin"));
    const Json record = Json::parse(slurp(dir / "mesh.bin.json"));
    const Json &tolerance = record["tolerance"];
    EXPECT_EQ(tolerance["verdict"], c.code == 0 ? "pass" : "fail");
    EXPECT_EQ(record["result"]["exit_code"], c.code);
    std::vector<std::string> failed;
    for (const Json &limit : tolerance["limits"]) {
        // Worked out again from the record's own value and limit, so the verdict is checked and
        // not merely read. A value exactly at its limit counts as passed.
        const double over = limit["value_px"].get<double>() - limit["limit_px"].get<double>();
        EXPECT_EQ(limit["passed"], over <= 0) << limit;
        if (!limit["passed"]) {
            failed.push_back(limit["figure"].get<std::string>());
            EXPECT_NEAR(limit["over_px"].get<double>(), over, 1e-6) << limit;
        }
    }
    EXPECT_EQ(failed, c.failed);
    // The record must show null where no limits file was given.
    EXPECT_EQ(tolerance["limits_file"].is_null(), c.file.empty());
    if (c.code == 0) {
        EXPECT_EQ(lastLine(r.out).rfind("PASS: within tolerance", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(lastLine(r.out).rfind("FAIL: out of tolerance: ", 0), 0u) << r.out;
        // The error line repeats the record's text, so the two cannot drift apart.
        EXPECT_EQ(r.err, "MorvexCLi: error: " + record["result"]["error"].get<std::string>() + "\n");
        for (const std::string &name : c.failed) {
            // The record's names are keys; the error line uses words for people. This pairs them,
            // with the dot error as the remaining case.
            const char *words = name == "distortion" ? "largest distortion" : name == "fit_residual" ? "largest fit residual"
                                                                                                       : "largest dot error";
            EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
        }
    }
}

// Names each case after its first field, so a failure reads .../FileOver and not .../4. GoogleTest
// wants these names unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, Tolerance, ::testing::ValuesIn(kToleranceCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The largest node uncertainty, the record's uncertainty.worst_px, against its limit.
TEST_F(Station, NodeUncertaintyLimitIsChecked)
{
    // A run without this limit supplies the figure, so the limits below follow the scene and are
    // not fixed numbers.
    ASSERT_EQ(test::runInProcess(generate("plain.bin", {"--report=json"})).code, 0);
    const double worst = Json::parse(slurp(dir / "plain.bin.json"))["uncertainty"]["worst_px"].get<double>();
    ASSERT_GT(worst, 0);
    // Twice the figure must pass; half of it, below, must fail.
    const test::Outcome within = test::runInProcess(generate("within.bin", {"--limit_node_uncertainty=" + std::to_string(2 * worst)}));
    EXPECT_EQ(within.code, 0) << within.err;
    const test::Outcome over = test::runInProcess(generate("over.bin", {"--limit_node_uncertainty=" + std::to_string(worst / 2)}));
    EXPECT_EQ(over.code, 7) << over.err;
    EXPECT_NE(over.err.find("largest node uncertainty"), std::string::npos) << over.err;
    // A limit that is exceeded changes the exit code, but the mesh is still written.
    EXPECT_TRUE(fs::exists(dir / "over.bin"));
}

// Without limits the record leaves the whole section out, with no verdict that could be taken for
// a pass, and the log ends with its usual closing line.
TEST_F(Station, WithoutLimitsTheRecordHasNoVerdict)
{
    const test::Outcome r = test::runInProcess(generate("mesh.bin"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(Json::parse(slurp(dir / "mesh.bin.json")).contains("tolerance"));
    EXPECT_EQ(lastLine(r.out).rfind("done in ", 0), 0u) << r.out;
}

// Limits that cannot be used stop the run before the work, the mesh unwritten.
TEST_F(Station, UnusableLimitsAreRefusedNamingTheFileOrOption)
{
    // Each case either writes a limits file, or passes its options alone when the file's text is
    // empty.
    struct Case {
        std::string file; // content of limits.json; empty: the option alone
        Args more;
        int code;
        std::string message;
    };
    const std::string limits = "limits file '" + path("limits.json") + "'";
    const Case cases[] = {
        {R"({"distortion_max_px": 1, "noise_px": 2})", {}, 3,
         limits + ": unknown key \"noise_px\" (known: distortion_max_px, fit_residual_max_px, dot_error_max_px and "
                  "node_uncertainty_max_px)"},
        {R"({"distortion_max_px": "1"})", {}, 3, limits + ": \"distortion_max_px\" must be a number of px from 0 to 1e+06, not \"1\""},
        {R"({"distortion_max_px": -1})", {}, 3, limits + ": \"distortion_max_px\" must be a number of px from 0 to 1e+06, not -1"},
        {R"([1, 2])", {}, 3, limits + " (--limits) must hold one JSON object of limits"},
        {"{", {}, 3, limits + " (--limits) is not JSON: "},
        {"", {"--limits=" + path("missing.json")}, 3, "limits file '" + path("missing.json") + "' (--limits) does not exist"},
        {"", {"--limit_distortion=-1"}, 2, "--limit_distortion=-1"},
        {"", {"--limits=" + path("mesh.bin")}, 2, "--out_bin names the same file as --limits"},
    };
    for (const Case &c : cases) {
        Args more = c.more;
        // With no text a limits.json from an earlier case may still lie in the folder. It has no
        // effect, because no option names it.
        if (!c.file.empty()) {
            spit(dir / "limits.json", c.file);
            more.push_back("--limits=" + path("limits.json"));
        }
        const test::Outcome r = test::runInProcess(generate("mesh.bin", more));
        EXPECT_EQ(r.code, c.code) << c.file << r.err;
        // Only the start is compared, so a case need not spell out details such as the JSON
        // parser's own wording.
        EXPECT_EQ(r.err.rfind("MorvexCLi: error: " + c.message, 0), 0u) << r.err;
        // The cases share this mesh name, so one run that wrote it would also make the later ones
        // fail.
        EXPECT_FALSE(fs::exists(dir / "mesh.bin")) << c.file;
    }
}

// ---------------------------------------------------------------------------------------------
// batch

const Args kDisplay{"--", "-w640", "-h480", "--ncol=11", "--nrow=9", "--srcblk_w=48", "--srcblk_h=48", "--act_hstart=80",
                    "--act_vstart=48"};

// `more` goes before the "--" that kDisplay begins with, so these are options for batch itself.
// Whatever a caller appends to the result lands behind the "--" and is passed on to generate.
Args batch(const std::string &manifest, Args more = {})
{
    Args args{"batch", "--manifest=" + manifest, "--jobs=2"};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), kDisplay.begin(), kDisplay.end());
    return args;
}

// Splits at every comma and knows nothing of quotes, so a row with the serial "SN,3" comes out
// shifted. An empty last field is dropped. Good enough for the plain rows read with it.
std::vector<std::vector<std::string>> csvRows(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

// One batch with a unit that passes, one over its limit and one that cannot be measured, run four
// times. In between a photo or an option changes, and the summary must show which units were taken
// over and which were run again.
TEST_F(Station, BatchGivesEachUnitItsVerdictAndResumesWhereTheRecordsMatch)
{
    writeBmp(path("blank.bmp"), "blank", GrayImage(400, 300, 30));
    // A copy for the second unit, so that it can be changed later without touching the first
    // unit's photo.
    fs::copy_file(dir / "photo.bmp", dir / "photo2.bmp");
    // Paths relative to the manifest's folder; the second unit has a limit of its own.
    spit(dir / "units.csv", "serial,photo,mesh,--limit_distortion\n"
                            "SN-1,photo.bmp,sn1.bin,\n"
                            "SN-2,photo2.bmp,sn2.bin,0.000001\n"
                            "\"SN,3\",blank.bmp,sn3.bin,\n");
    // The one name "out" gives two summaries, out.csv and out.json.
    const test::Outcome r = test::runInProcess(batch(path("units.csv"), {"--summary=" + path("out")}));
    // One unit ended with 7 and one with 4, and the batch returns 4. The error line counts only
    // the unit that could not be measured, not the one out of tolerance.
    EXPECT_EQ(r.code, 4) << r.out << r.err;
    EXPECT_EQ(r.err, "MorvexCLi: error: 1 of 3 units failed (see '" + path("out.csv") + "')\n");
    const auto rows = csvRows(slurp(dir / "out.csv"));
    // The header and three units. This has to stop the test, as the rows are indexed below.
    ASSERT_EQ(rows.size(), 4u) << slurp(dir / "out.csv");
    EXPECT_EQ(rows[0][0], "serial");
    EXPECT_EQ((std::vector<std::string>{rows[1][0], rows[1][1], rows[1][2], rows[1][3]}),
              (std::vector<std::string>{"SN-1", "pass", "0", "no"}));
    EXPECT_EQ((std::vector<std::string>{rows[2][0], rows[2][1], rows[2][2]}), (std::vector<std::string>{"SN-2", "fail", "7"}));
    const Json summary = Json::parse(slurp(dir / "out.json"));
    // The third unit is checked in the JSON summary, because the comma in its serial would split
    // its row in csvRows.
    EXPECT_EQ(summary["units"][2]["serial"], "SN,3");
    EXPECT_EQ(summary["units"][2]["verdict"], "error");
    EXPECT_EQ(summary["units"][2]["exit_code"], 4);
    EXPECT_NE(summary["units"][2]["error"].get<std::string>().find("blank.bmp"), std::string::npos);
    EXPECT_EQ(summary["totals"], Json::parse(R"({"pass": 1, "fail": 1, "error": 1, "not run": 0})"));
    EXPECT_GT(summary["units"][0]["distortion_max_px"].get<double>(), 0.0);
    // Each record carries its unit's serial; the failing unit's mesh is written too.
    EXPECT_EQ(Json::parse(slurp(dir / "sn1.bin.json"))["serial"], "SN-1");
    EXPECT_EQ(Json::parse(slurp(dir / "sn2.bin.json"))["tolerance"]["verdict"], "fail");
    // No grid, no mesh: unlike the unit over its limit, this one leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir / "sn3.bin"));

    // Again: the units whose records match are not run; a changed photo is.
    writeBmp(path("photo2.bmp"), "photo", test::render(test::smallScene()) );
    {
        // Opening for both reading and writing keeps the contents, so a single byte, the last, is
        // replaced and the size stays the same. The braces close the file before batch reads it.
        std::fstream touch(dir / "photo2.bmp", std::ios::in | std::ios::out | std::ios::binary);
        touch.seekp(-1, std::ios::end);
        touch.put('\x01'); // one pixel one level brighter: another file
    }
    const test::Outcome again = test::runInProcess(batch(path("units.csv"), {"--summary=" + path("out")}));
    EXPECT_EQ(again.code, 4) << again.err;
    // Each run replaces the summary under the same name, so it has to be read anew every time.
    const Json second = Json::parse(slurp(dir / "out.json"));
    EXPECT_EQ(second["units"][0]["resumed"], true);
    EXPECT_EQ(second["units"][0]["verdict"], "pass");
    EXPECT_EQ(second["units"][1]["resumed"], false);
    EXPECT_EQ(second["units"][2]["resumed"], false); // a failed unit is tried again
    // Other options are another run.
    const test::Outcome other = test::runInProcess(batch(path("units.csv"), {"--summary=" + path("out")}));
    // Nothing has changed since the run before, so the second unit is taken over although it is
    // out of tolerance. That is a finished result, unlike the third unit's error.
    EXPECT_EQ(Json::parse(slurp(dir / "out.json"))["units"][1]["resumed"], true) << other.out;
    Args zoomed = batch(path("units.csv"), {"--summary=" + path("out")});
    // Comes after the "--", so it is an option of generate and makes the unit's old record no
    // longer match.
    zoomed.push_back("--scale=1000");
    test::runInProcess(zoomed);
    // The first unit was taken over before with the same photo, so only the added option can
    // explain the new run.
    EXPECT_EQ(Json::parse(slurp(dir / "out.json"))["units"][0]["resumed"], false);
}

// Each manifest has one fault, in its header, in a row or in the options for a unit. The refusal
// must name the place and come before any work is done.
TEST_F(Station, BatchRefusesAManifestItCannotRunBeforeAnyUnit)
{
    struct Case {
        std::string manifest;
        Args more;
        int code;
        std::string message;
    };
    const std::string m = "manifest '" + path("units.csv") + "'";
    const Case cases[] = {
        {"serial,photo\nA,photo.bmp\n", {}, 3, m + ": no column \"mesh\" in the header line"},
        {"serial,photo,mesh,colour\n", {}, 3, m + ": column \"colour\" is neither serial, photo, mesh nor one of generate's options"},
        {"serial,photo,mesh,--out_bin\n", {}, 3, m + ": column \"--out_bin\" is set by batch"},
        {"serial,photo,mesh\nA,photo.bmp,a.bin\nA,photo.bmp,b.bin\n", {}, 3, m + " line 3: serial 'A' is given twice"},
        {"serial,photo,mesh\nA,photo.bmp,a.bin\nB,photo.bmp,./a.bin\n", {}, 3, m + " line 3: mesh"},
        {"serial,photo,mesh\nA,photo.bmp\n", {}, 3, m + " line 2: 2 fields where the header has 3"},
        {"serial,photo,mesh,--ncol\nA,photo.bmp,a.bin,1\n", {}, 2, m + " line 2 (serial A): --ncol=1"},
        {"serial,photo,mesh\n", {}, 3, m + " lists no unit below its header line"},
        {"serial,photo,mesh\nA,\"photo.bmp,a.bin\n", {}, 3, m + ": line 2: a quoted field is not closed"},
        {"serial,photo,mesh\nA,photo.bmp,a.bin\n", {"--report=none"}, 2, m + " line 2 (serial A): --report=none"},
    };
    for (const Case &c : cases) {
        // Replaces the manifest of the case before.
        spit(dir / "units.csv", c.manifest);
        Args args = batch(path("units.csv"));
        // Appended after the "--", so here the extra words are options for generate, not for
        // batch.
        args.insert(args.end(), c.more.begin(), c.more.end());
        const test::Outcome r = test::runInProcess(args);
        EXPECT_EQ(r.code, c.code) << c.manifest << r.err;
        EXPECT_EQ(r.err.rfind("MorvexCLi: error: " + c.message, 0), 0u) << r.err;
        // In some cases unit A is sound and the fault comes in a later line. A missing a.bin shows
        // that the whole manifest was checked before the first unit ran.
        EXPECT_FALSE(fs::exists(dir / "a.bin"));
        EXPECT_FALSE(fs::exists(dir / "units.csv.summary.csv"));
    }
}

} // namespace
} // namespace morvex
