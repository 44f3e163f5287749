/*
 * Runs a command and returns its exit code, output and error text as one Outcome, either by
 * calling runTool with a console that stores the text or by starting a child process. Both
 * platforms' runProcess keep the same order: create two temporary files, start the child with its
 * standard streams on them, wait for it to end, then rewind and read the files. The Windows branch
 * must also build a single command line, which is what windowsQuoted is for; the POSIX branch
 * passes an argument array.
 */
#include "tool_runner.h"

#include "cli/console.h"
#include "cli/program.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace morvex::test {
namespace {

class CapturedConsole final : public Console {
public:
    void out(const std::string &text) override { out_ += text; }
    void error(const std::string &line) override { err_ += line + "\n"; }

    std::string out_, err_;
};

} // namespace

Outcome runInProcess(const std::vector<std::string> &arguments)
{
    CapturedConsole console;
    Outcome outcome;
    outcome.code = runTool(arguments, console);
    outcome.out = console.out_;
    outcome.err = console.err_;
    return outcome;
}

std::string windowsQuoted(const std::string &argument)
{
    // Without these characters an argument needs no quotes, and its backslashes stay single. An
    // empty one does need them, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    // Backslashes are literal unless they come before a quote: then they are doubled, and the
    // quote escaped, and so are the ones before the closing quote.
    std::string quoted = "\"";
    // Length of the current run of backslashes, held back because how many to write depends on the
    // character after it.
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // With two backslashes held before a quote, 2 * 2 + 1 = 5 are written: four read back as
        // two, and the fifth makes the quote literal.
        if (c == '"')
            quoted.append(2 * backslashes + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

#ifdef _WIN32

namespace {

std::wstring wide(const std::string &utf8)
{
    // MultiByteToWideChar treats an input length of zero as an error, so empty text is answered
    // here.
    if (utf8.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], size);
    return text;
}

// An inheritable handle on a new temporary file, removed when the last handle closes.
HANDLE temporaryFile()
{
    wchar_t directory[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, directory) || !GetTempFileNameW(directory, L"mvx", 0, name))
        throw std::runtime_error("cannot name a temporary file");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create a temporary file");
    return file;
}

std::string readAll(HANDLE file)
{
    // The child wrote through an inherited handle on the same file object, which moved the shared
    // position to the end of its output.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

} // namespace

Outcome runProcess(const std::string &program, const std::vector<std::string> &arguments, const ProcessOptions &options)
{
    if (options.fileSizeLimit != 0)
        throw std::runtime_error("a file size limit needs POSIX");
    std::string commandLine = windowsQuoted(program);
    for (const std::string &argument : arguments)
        commandLine += " " + windowsQuoted(argument);
    // CreateProcessW may write into the command line it is given, so it gets a modifiable buffer.
    std::wstring line = wide(commandLine);

    const HANDLE out = temporaryFile(), err = temporaryFile();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = options.closeStandardOutput ? INVALID_HANDLE_VALUE : out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(wide(program).c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        // Read before the CloseHandle calls, which could replace the error code.
        const DWORD error = GetLastError();
        CloseHandle(out);
        CloseHandle(err);
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) + ")");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    Outcome outcome;
    outcome.code = static_cast<int>(code);
    outcome.out = readAll(out);
    outcome.err = readAll(err);
    CloseHandle(out);
    CloseHandle(err);
    return outcome;
}

#else

namespace {

std::string readAll(std::FILE *file)
{
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    return text;
}

} // namespace

Outcome runProcess(const std::string &program, const std::vector<std::string> &arguments, const ProcessOptions &options)
{
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<char *> argv;
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    // Pointers are taken once the vector is complete, since growing it could move the strings they
    // point into.
    for (std::string &s : strings)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    if (!out || !err)
        throw std::runtime_error("cannot create temporary files");
    const int outFd = fileno(out), errFd = fileno(err);
    const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};

    const pid_t child = fork();
    if (child == 0) {
        if (options.closeStandardOutput)
            close(STDOUT_FILENO);
        else
            dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        if (options.fileSizeLimit != 0) {
            // An ignored signal and a resource limit both survive execv, so they hold in the
            // program started below.
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails, so a program that cannot start shows up as exit code 127
        // here, while Windows throws. _exit leaves the parent's copied stdio buffers unflushed.
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    // A failed fork is tested first: waitpid with -1 would wait for some other child.
    if (child < 0 || waitpid(child, &status, 0) != child) {
        std::fclose(out);
        std::fclose(err);
        throw std::runtime_error("cannot run " + program);
    }
    if (WIFEXITED(status))
        outcome.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    outcome.out = readAll(out);
    outcome.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    return outcome;
}

#endif

} // namespace morvex::test
