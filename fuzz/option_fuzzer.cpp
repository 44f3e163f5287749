// Any bytes as a command line: the input, split at NUL and newline bytes, is the tool's argument
// vector, run in this process through runTool with a console that keeps the text. The tool
// parses it, runs the command, or refuses it with its own error: exit code 0, or 2 to 6 with
// exactly one error line; anything else (exit code 1, an escaped exception, a sanitizer report)
// is a finding.
//
// The commands read and write the files their options name, so every run happens in a
// directory of this process's own, holding a few small inputs (a standard image, a photo of it,
// two meshes, a tilted photo and its camera's profile) so that the commands get past their files
// to their work; the station's camera profile is switched off (MORVEX_CAMERA_PROFILE=none). Inputs that could name a
// file elsewhere are skipped: any argument with a path separator, or ending in "..". Whatever a
// run writes is removed after it, and the inputs are put back if it replaced them, so that each
// run starts alike and a finding replays. Inputs that would make a command do much work are
// skipped too, so that each run stays short: a size (-w, -h, --ncol, --nrow, --photo_w, --photo_h)
// from 257 to 32768 (larger ones are refused by every size option), a display and node spacing
// that make a mesh of more than 1024 nodes, and simulate without both --photo_w and --photo_h
// (its photo is 4000 x 3000 by default).
#include "cli/console.h"
#include "cli/program.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The largest size a run may ask for: a 256 x 256 pattern or photo renders in a few milliseconds.
constexpr unsigned long kLargestNumber = 256;
// Sizes above this are refused by every option that takes one, before any work.
constexpr unsigned long kLargestSize = 32768;
// A mesh's fit and inverse take a fraction of a millisecond per node in these builds.
constexpr unsigned long kMostNodes = 1024;

class CapturedConsole final : public morvex::Console {
public:
    void out(const std::string &text) override { out_ += text; }
    void error(const std::string &line) override { err_ += line + "\n"; }

    std::string out_, err_;
};

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the fuzzer was started: its corpus, its findings. Runs of the tool happen elsewhere, and
// the fuzzer's own files are reached from here again before a finding is written.
const fs::path &startDirectory()
{
    static const fs::path directory = fs::current_path();
    return directory;
}

void show(const std::vector<std::string> &arguments, const std::string &what, const CapturedConsole &console)
{
    std::fprintf(stderr, "option_fuzzer: %s\narguments:", what.c_str());
    for (const std::string &argument : arguments)
        std::fprintf(stderr, " [%s]", argument.c_str());
    std::fprintf(stderr, "\nstandard output:\n%s\nstandard error:\n%s\n", console.out_.c_str(), console.err_.c_str());
}

void fail(const std::vector<std::string> &arguments, const std::string &what, const CapturedConsole &console)
{
    std::error_code ec;
    fs::current_path(startDirectory(), ec);
    show(arguments, what, console);
    std::abort();
}

// The private directory, its inputs made by the tool itself, and what each input holds.
class Scratch {
public:
    Scratch()
    {
        // No station profile of the machine's user: generate would read a file outside the directory.
        ::setenv("MORVEX_CAMERA_PROFILE", "none", 1);
        directory_ = fs::temp_directory_path() / ("option_fuzzer-" + std::to_string(::getpid()));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        const Inside inside(*this);
        // A 96 x 72 display with 5 x 4 dots, a 128 x 96 photo of it, and two meshes of it. The plain
        // grid, of dots of radius 4: the default 5 would reach the image's outermost rows.
        make({"pattern", "-w96", "-h72", "--ncol=5", "--nrow=4", "--srcblk_w=20", "--srcblk_h=20", "--act_hstart=8",
              "--act_vstart=6", "--dot_radius=4", "--no_marker", "--out_pic=std.bmp"});
        make({"simulate", "--std_pic=std.bmp", "--ncol=5", "--nrow=4", "--photo_w=128", "--photo_h=96", "--rotation=2",
              "--lens=0.03", "--out_pic=photo.bmp"});
        const std::vector<std::string> generate{"generate", "-w96", "-h72", "--ncol=5", "--nrow=4", "--srcblk_w=20",
                                                "--srcblk_h=20", "--dis_pic=photo.bmp", "--act_hstart=8",
                                                "--act_vstart=6", "--report=none"};
        std::vector<std::string> first = generate, second = generate;
        first.push_back("--out_bin=mesh.bin");
        second.push_back("--out_bin=mesh2.bin");
        second.push_back("--scale=1000");
        make(first);
        make(second);
        // A tilted photo through a lens, and that camera's profile.
        make({"simulate", "-w96", "-h72", "--ncol=5", "--nrow=4", "--srcblk_w=20", "--srcblk_h=20", "--act_hstart=8",
              "--act_vstart=6", "--dot_radius=4", "--photo_w=128", "--photo_h=96", "--tilt_x=20", "--focal=120",
              "--lens_k1=-0.1", "--out_pic=tilted.bmp", "--camera_truth=cam.yml"});
        for (const auto &entry : fs::directory_iterator(directory_))
            inputs_[entry.path().filename().string()] = slurp(entry.path());
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }

    // The tool runs with the private directory as its working directory, and only then.
    class Inside {
    public:
        explicit Inside(const Scratch &scratch) { fs::current_path(scratch.directory_); }
        ~Inside() { fs::current_path(startDirectory()); }
        Inside(const Inside &) = delete;
        Inside &operator=(const Inside &) = delete;
    };

    // Removes what a run wrote and puts back an input it replaced or removed.
    void restore() const
    {
        std::vector<fs::path> written;
        for (const auto &entry : fs::directory_iterator(directory_))
            if (!inputs_.count(entry.path().filename().string()))
                written.push_back(entry.path());
        for (const fs::path &path : written)
            fs::remove_all(path);
        for (const auto &[name, bytes] : inputs_) {
            const fs::path path = directory_ / name;
            std::error_code ec;
            if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == bytes.size() && slurp(path) == bytes)
                continue;
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out.flush())
                std::abort();
        }
    }

private:
    static void make(const std::vector<std::string> &arguments)
    {
        CapturedConsole console;
        if (morvex::runTool(arguments, console) != 0)
            fail(arguments, "cannot make the inputs", console);
    }

    fs::path directory_;
    std::map<std::string, std::string> inputs_;
};

// Whether an argument could name a file outside the private directory.
bool leavesDirectory(const std::string &argument)
{
    if (argument.find_first_of("/\\") != std::string::npos)
        return true;
    return argument.size() >= 2 && argument.compare(argument.size() - 2, 2, "..") == 0;
}

// The numbers in a value: each run of digits, read up to kLargestSize + 1.
std::vector<unsigned long> numbersIn(const std::string &value)
{
    std::vector<unsigned long> numbers;
    for (std::size_t i = 0; i < value.size();) {
        if (value[i] < '0' || value[i] > '9') {
            ++i;
            continue;
        }
        unsigned long number = 0;
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
            number = std::min(number * 10 + static_cast<unsigned long>(value[i] - '0'), kLargestSize + 1);
        numbers.push_back(number);
    }
    return numbers;
}

bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// The numbers given to an option, attached (-w640, --ncol=11) or as the next argument (-w 640).
std::vector<unsigned long> numbersOf(const std::vector<std::string> &arguments, const std::string &option)
{
    std::vector<unsigned long> numbers;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!startsWith(arguments[i], option))
            continue;
        for (unsigned long n : numbersIn(arguments[i].substr(option.size())))
            numbers.push_back(n);
        if (i + 1 < arguments.size())
            for (unsigned long n : numbersIn(arguments[i + 1]))
                numbers.push_back(n);
    }
    return numbers;
}

// The sizes that the work grows with: of the display, the photo and the grid.
const char *const kSizeOptions[] = {"-w", "-h", "--ncol", "--nrow", "--photo_w", "--photo_h"};

// The mesh nodes generate would make at most: the largest display over the smallest spacing.
unsigned long meshNodes(const std::vector<std::string> &arguments)
{
    auto largest = [&](const char *option) {
        const std::vector<unsigned long> n = numbersOf(arguments, option);
        return n.empty() ? 0ul : *std::max_element(n.begin(), n.end());
    };
    auto smallest = [&](const char *option) {
        unsigned long least = kLargestSize + 1;
        for (unsigned long n : numbersOf(arguments, option))
            if (n > 0)
                least = std::min(least, n);
        return least;
    };
    return (largest("-w") / smallest("--srcblk_w") + 2) * (largest("-h") / smallest("--srcblk_h") + 2);
}

bool worthRunning(const std::vector<std::string> &arguments)
{
    bool simulate = false, photoWidth = false, photoHeight = false;
    for (const std::string &argument : arguments) {
        if (leavesDirectory(argument))
            return false;
        simulate = simulate || argument == "simulate";
        photoWidth = photoWidth || startsWith(argument, "--photo_w");
        photoHeight = photoHeight || startsWith(argument, "--photo_h");
    }
    for (const std::string option : kSizeOptions)
        for (unsigned long n : numbersOf(arguments, option))
            if (n > kLargestNumber && n <= kLargestSize)
                return false;
    return meshNodes(arguments) <= kMostNodes && (!simulate || (photoWidth && photoHeight));
}

// The pieces between NUL and newline bytes; a separator at the very end ends the last one.
std::vector<std::string> argumentsOf(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0' || data[i] == '\n') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty())
        arguments.push_back(current);
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    startDirectory();
    static const Scratch scratch;
    const std::vector<std::string> arguments = argumentsOf(data, size);
    if (!worthRunning(arguments))
        return -1; // not kept in the corpus

    CapturedConsole console;
    int code = 0;
    {
        const Scratch::Inside inside(scratch);
        code = morvex::runTool(arguments, console);
    }
    scratch.restore();
    if (std::getenv("OPTION_FUZZER_SHOW")) // to see what a replayed input does
        show(arguments, "exit code " + std::to_string(code), console);

    // Standard output carries whole lines.
    if (!console.out_.empty() && console.out_.back() != '\n')
        fail(arguments, "standard output does not end a line", console);
    if (code == 0) {
        if (!console.err_.empty())
            fail(arguments, "a success wrote to standard error", console);
        return 0;
    }
    if (code < 2 || code > 6)
        fail(arguments, "exit code " + std::to_string(code), console);
    // One line: the prefix, a message, the newline.
    const std::string prefix = "MorvexCLi: error: ";
    const std::string &err = console.err_;
    if (err.size() <= prefix.size() + 1 || err.compare(0, prefix.size(), prefix) != 0 ||
        err.find('\n') != err.size() - 1)
        fail(arguments, "not one error line", console);
    return 0;
}
