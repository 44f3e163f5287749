// Where the tool's output goes, and text across the command-line boundary.
//
// The commands write through a Console: the program's own writes to the real streams, a test's
// keeps the text. Standard output carries progress lines and a command's data (detect's CSV);
// standard error carries the one line that ends a failed run.
//
// Inside the tool every string is UTF-8, which is what std::filesystem::u8path expects of the
// paths. On Windows the narrow argv and the console streams use the ANSI code page instead, so
// arguments are taken from the wide command line and messages are converted back; elsewhere
// both are passed through unchanged.
#pragma once

#include <string>
#include <vector>

namespace morvex {

class Console {
public:
    virtual ~Console() = default;

    // Whole lines for standard output. Throws ToolError(Output) when they cannot be written, so
    // that a lost line (a full disk, a closed stream) never ends in a reported success.
    virtual void out(const std::string &text) = 0;

    // The one line on standard error that ends a failed run, without its newline; never throws.
    virtual void error(const std::string &line) = 0;

    // Called once after a successful run: everything written must have arrived. Throws
    // ToolError(Output) if not.
    virtual void finish() {}
};

// The process's standard output and error. Every piece is flushed at once: the window shows
// the progress lines while the tool runs, and a failed write is known at the line it hit.
class StandardConsole final : public Console {
public:
    void out(const std::string &text) override;
    void error(const std::string &line) override;
    void finish() override;

private:
    [[noreturn]] void failed(int error);
    bool broken_ = false; // a write failed: nothing more goes to standard output
};

// On POSIX, a standard descriptor that the parent left closed would be taken by the next file
// the tool opens, and progress lines would land in it: each closed one is held by a read-only
// /dev/null, so that writing to it fails and is reported. Nothing to do on Windows.
void guardStandardDescriptors();

// The program's arguments, argv[0] included, as UTF-8.
std::vector<std::string> utf8Arguments(int argc, char **argv);

// A UTF-8 message in the encoding that a reader of the tool's output decodes it with.
std::string toConsoleText(const std::string &utf8);

} // namespace morvex
