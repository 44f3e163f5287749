// MorvexCLi.exe as the front end runs it: exit codes, one-line errors naming the option or file,
// and whole runs of every command on a rendered photo.
#include "image.h"
#include "mesh.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace morvex {
namespace {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("morvex-cli-") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeBmp(path("photo.bmp"), "photo", test::render(test::smallScene()));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    Outcome run(const std::string &args) const
    {
        const std::string command = std::string("\"") + MORVEX_CLI + "\" " + args + " >\"" + path("out.txt") +
                                    "\" 2>\"" + path("err.txt") + "\"";
        Outcome r;
        const int status = std::system(command.c_str());
#ifdef _WIN32
        r.code = status;
#else
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        r.out = slurp(dir / "out.txt");
        r.err = slurp(dir / "err.txt");
        return r;
    }

    // The front end's arguments for the small scene, in automatic mode.
    std::string generateArgs(const std::string &photo, const std::string &out) const
    {
        return "generate -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48 --scale=1024 --theta=0 "
               "--dis_pic=\"" + photo + "\" --out_bin=\"" + out + "\"";
    }

    fs::path dir;
};

struct UsageCase {
    const char *args;
    const char *message; // part of the one line on standard error
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.args; }

class CliUsage : public Cli, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, ExitsWithCode2AndNamesTheOption)
{
    const Outcome r = run(GetParam().args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

#define GEN "generate -w640 -h480 --srcblk_w=48 --srcblk_h=48 --scale=1024 --theta=0 --dis_pic=p.bmp --out_bin=o.bin "
const UsageCase kUsageCases[] = {
    {"", "A subcommand is required"},
    {"generate --bogus", "--bogus"},
    {GEN "--nrow=9 --act_hstart=80 --act_vstart=48", "missing --ncol"},
    {GEN "--ncol=abc --nrow=9 --act_hstart=80 --act_vstart=48", "--ncol=abc: not a whole number"},
    {GEN "--ncol=2 --nrow=9 --act_hstart=80 --act_vstart=48", "--ncol=2: out of range, expected dots per row, at least 3"},
    {GEN "--ncol=11 --nrow=2 --act_hstart=80 --act_vstart=48", "--nrow=2: out of range"},
    {"generate -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=0 --srcblk_h=48 --scale=1024 --theta=0 --dis_pic=p.bmp "
     "--out_bin=o.bin --act_hstart=8 --act_vstart=8", "--srcblk_w=0: zero spacing"},
    {"generate -wabc -h480 --ncol=11 --nrow=9", "-wabc: not a whole number"},
    {"generate -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48 --scale=800 --theta=0 --dis_pic=p.bmp "
     "--out_bin=o.bin --act_hstart=8 --act_vstart=8", "--scale=800: out of range, expected zoom in 1/1024 from 819 to 1229"},
    {"generate -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48 --scale=1024 --theta=5.5 --dis_pic=p.bmp "
     "--out_bin=o.bin --act_hstart=8 --act_vstart=8", "--theta=5.5: out of range, expected rotation in degrees from -5 to 5"},
    {"generate -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48 --scale=1024 --theta=1,5 --dis_pic=p.bmp "
     "--out_bin=o.bin --act_hstart=8 --act_vstart=8", "--theta=1,5: not a number"},
    {GEN "--ncol=11 --nrow=9", "missing --std_pic=<standard image> (reference mode) or --act_hstart"},
    {GEN "--ncol=11 --nrow=9 --std_pic=s.bmp --act_hstart=80 --act_vstart=48", "not both"},
    {GEN "--ncol=11 --nrow=9 --act_hstart=80", "missing --act_vstart"},
    {GEN "--ncol=11 --nrow=9 --act_hstart=200 --act_vstart=48", "the dots do not fit the display"},
    {"generate -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48 --scale=1024 --theta=0 --out_bin=o.bin "
     "--act_hstart=80 --act_vstart=48", "missing --dis_pic"},
    {"detect --pic=p.bmp --ncol=11", "missing --nrow"},
    {"pattern -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48 --act_hstart=5 --act_vstart=48 --out_pic=x.bmp",
     "the dots do not fit the image width"},
    {"pattern -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48 --act_hstart=80 --act_vstart=48 "
     "--dot_radius=30 --out_pic=x.bmp", "--dot_radius=30: out of range"},
};
#undef GEN

INSTANTIATE_TEST_SUITE_P(Options, CliUsage, ::testing::ValuesIn(kUsageCases));

TEST_F(Cli, HelpAndVersion)
{
    const Outcome help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("5  the output file cannot be written"), std::string::npos) << help.out;
    const Outcome generateHelp = run("generate --help");
    EXPECT_EQ(generateHelp.code, 0);
    EXPECT_NE(generateHelp.out.find("--act_hstart"), std::string::npos);
    const Outcome version = run("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("MorvexCLi ") + MORVEX_VERSION + "\n");
}

TEST_F(Cli, UnreadablePhotoExits3WithTheReason)
{
    Outcome r = run(generateArgs(path("missing.bmp"), path("out.bin")) + " --act_hstart=80 --act_vstart=48");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("missing.bmp': no such file"), std::string::npos) << r.err;

    std::ofstream(path("text.bmp")) << "not an image";
    r = run(generateArgs(path("text.bmp"), path("out.bin")) + " --act_hstart=80 --act_vstart=48");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("text.bmp': not a readable BMP, PNG or JPEG image"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.bin")));
}

TEST_F(Cli, PhotoWithoutTheGridExits4AndKeepsTheOldMesh)
{
    writeBmp(path("blank.bmp"), "blank", GrayImage(400, 300, 30));
    std::ofstream(path("out.bin")) << "old";
    const Outcome r = run(generateArgs(path("blank.bmp"), path("out.bin")) + " --act_hstart=80 --act_vstart=48");
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("found no dots, expected --ncol=11 x --nrow=9"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "out.bin"), "old");

    const Outcome wrong = run("detect --pic=\"" + path("photo.bmp") + "\" --ncol=9 --nrow=11");
    EXPECT_EQ(wrong.code, 4);
    EXPECT_NE(wrong.err.find("found 11 x 9 dots, expected --ncol=9 x --nrow=11"), std::string::npos) << wrong.err;
}

TEST_F(Cli, UnwritableOutputExits5AndLeavesNothingBehind)
{
    fs::create_directory(dir / "target.bin");
    Outcome r = run(generateArgs(path("photo.bmp"), path("target.bin")) + " --act_hstart=80 --act_vstart=48");
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(r.err.find("--out_bin"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;

    r = run("pattern -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48 --act_hstart=80 --act_vstart=48 "
            "--out_pic=\"" + path("no-such-dir/std.bmp") + "\"");
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    // Only what the test made is left: no temporary files.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"err.txt", "out.txt", "photo.bmp", "target.bin"}));
}

TEST_F(Cli, OutputOverTheInputIsRefused)
{
    const std::string before = slurp(dir / "photo.bmp");
    const Outcome r = run(generateArgs(path("photo.bmp"), path("photo.bmp")) + " --act_hstart=80 --act_vstart=48");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--out_bin names the same file as --dis_pic"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "photo.bmp"), before);
}

TEST_F(Cli, DetectPrintsOrderedCsv)
{
    const Outcome r = run("detect --pic \"" + path("photo.bmp") + "\" --ncol 11 --nrow 9");
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "row,col,x,y");
    const PointGrid truth = test::truth(test::smallScene());
    int count = 0;
    while (std::getline(lines, line)) {
        int row, col;
        double x, y;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%lf,%lf", &row, &col, &x, &y), 4) << line;
        EXPECT_NEAR(x, truth.at(row, col).x, 0.1);
        EXPECT_NEAR(y, truth.at(row, col).y, 0.1);
        ++count;
    }
    EXPECT_EQ(count, 99);

    const Outcome toFile = run("detect --pic=\"" + path("photo.bmp") + "\" --ncol=11 --nrow=9 --csv=\"" + path("dots.csv") + "\"");
    ASSERT_EQ(toFile.code, 0) << toFile.err;
    EXPECT_EQ(slurp(dir / "dots.csv"), r.out);
    EXPECT_NE(toFile.out.find("found 99 dots"), std::string::npos) << toFile.out;
}

struct ModeCase {
    const char *name;
    bool reference;
    bool reverse;
};

class CliGenerate : public Cli, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(CliGenerate, WritesTheMesh)
{
    std::string mode = " --act_hstart=80 --act_vstart=48";
    if (GetParam().reference) {
        const Outcome pattern = run("pattern -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48 --act_hstart=80 "
                                "--act_vstart=48 --dot_radius=10 --out_pic=\"" + path("std.bmp") + "\"");
        ASSERT_EQ(pattern.code, 0) << pattern.err;
        mode = " --std_pic=\"" + path("std.bmp") + "\"";
    }
    const Outcome r = run("generate -w640 -h480 --ncol=11 --nrow=9 --srcblk_w=48 --srcblk_h=48 --scale=1000 --theta=-0.25 "
                      "--dis_pic=\"" + path("photo.bmp") + "\" --out_bin=\"" + path("out.bin") + "\"" + mode +
                      (GetParam().reverse ? " --reverse" : ""));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("found 99 dots"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote"), std::string::npos) << r.out;
    const MeshFile mesh = readMeshFile(path("out.bin"));
    EXPECT_EQ(mesh.width, 640u);
    EXPECT_EQ(mesh.height, 480u);
    EXPECT_EQ(mesh.blockWidth, 48u);
    EXPECT_EQ(mesh.blockHeight, 48u);
    EXPECT_EQ(mesh.cols, nodeCount(640, 48));
    EXPECT_EQ(mesh.rows, nodeCount(480, 48));
    EXPECT_EQ(mesh.zoom, 1000u);
    EXPECT_FLOAT_EQ(mesh.theta, -0.25f);
    EXPECT_EQ(mesh.flags & 1u, GetParam().reverse ? 1u : 0u);
    EXPECT_EQ(mesh.nodes.size(), std::size_t(mesh.cols) * mesh.rows);
}

INSTANTIATE_TEST_SUITE_P(Modes, CliGenerate,
                         ::testing::Values(ModeCase{"automatic", false, false}, ModeCase{"reference", true, false},
                                           ModeCase{"automaticReverse", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace morvex
