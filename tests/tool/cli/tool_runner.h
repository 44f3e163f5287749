// Two ways for tests to run the tool: in the test's own process, through runTool with a console
// that keeps the text, and as a separate process started without a shell (so that no quoting
// rule of sh or cmd.exe stands between a test's arguments and the tool).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvex::test {

struct Outcome {
    int code = -1;   // the exit code; -1 when the process was ended by a signal
    int signal = 0;  // POSIX: the signal that ended it
    std::string out; // standard output
    std::string err; // standard error
};

// runTool in this process; `arguments` without the program's name.
Outcome runInProcess(const std::vector<std::string> &arguments);

struct ProcessOptions {
    bool closeStandardOutput = false; // the program starts with its standard output closed
    // POSIX: the largest file the program may write (RLIMIT_FSIZE), with SIGXFSZ ignored, so that
    // a write past it fails as on a full disk; its standard output counts. 0: no limit.
    std::uint64_t fileSizeLimit = 0;
};

// Starts `program` with `arguments` (UTF-8) and waits for it; standard output and error are
// captured apart, through files, so that neither can fill up and block the program.
Outcome runProcess(const std::string &program, const std::vector<std::string> &arguments,
                   const ProcessOptions &options = {});

// How Windows programs split a command line (CommandLineToArgvW, the C runtime): an argument
// as it must appear in one. Exposed so that it can be tested on every platform.
std::string windowsQuoted(const std::string &argument);

} // namespace morvex::test
