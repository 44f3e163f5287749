/*
 * Carries the tool's text to the process's standard streams and between UTF-8 and the platform's
 * own encoding. Writing and the final check of standard output share one flag: the first failure
 * sets it and throws, and later calls throw again without writing, while standard error stays
 * usable for the closing message. On Windows conversions pass through UTF-16; elsewhere text is
 * unchanged and the work is in holding descriptors 0 to 2.
 */
#include "cli/console.h"

#include "base/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace morvex {

void StandardConsole::out(const std::string &text)
{
    // A later write might succeed and leave a gap in the output, so a stream that failed once is
    // refused, with EIO standing in for the first error.
    if (broken_)
        failed(EIO);
    const std::string converted = toConsoleText(text);
    // Cleared first, so that a failure that sets no errno reads "unknown error" instead of showing
    // a stale code.
    errno = 0;
    if (std::fwrite(converted.data(), 1, converted.size(), stdout) != converted.size() || std::fflush(stdout) != 0)
        failed(errno);
}

void StandardConsole::error(const std::string &line)
{
    if (!broken_)
        std::fflush(stdout); // whatever stdio still holds comes before the error, as it happened
    const std::string converted = toConsoleText(line) + "\n";
    std::fwrite(converted.data(), 1, converted.size(), stderr);
    std::fflush(stderr);
}

void StandardConsole::finish()
{
    if (broken_)
        failed(EIO);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        failed(errno);
}

void StandardConsole::failed(int error)
{
    broken_ = true;
    std::clearerr(stdout);
    throw ToolError(ExitCode::Output, std::string("cannot write to standard output (") +
                                          (error != 0 ? std::strerror(error) : "unknown error") + ")");
}

#ifdef _WIN32

namespace {

std::string convert(const std::wstring &wide, UINT codePage)
{
    // The Windows call treats a length of zero as an error, so empty text returns early.
    if (wide.empty())
        return std::string();
    // Called with no buffer it returns the size needed; the explicit length keeps a terminator out
    // of the count.
    const int size = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], size, nullptr, nullptr);
    return text;
}

} // namespace

void guardStandardDescriptors() {}

std::vector<std::string> utf8Arguments(int argc, char **argv)
{
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide || count != argc) { // fall back to what the runtime gave
        if (wide)
            LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(convert(wide[i], CP_UTF8));
    LocalFree(wide);
    return arguments;
}

std::string toConsoleText(const std::string &utf8)
{
    if (utf8.empty())
        return utf8;
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
    return convert(wide, CP_ACP);
}

#else

void guardStandardDescriptors()
{
    // Ascending order matters: when fd is tested the lower ones are already open, so open() lands
    // on fd itself.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDONLY); // takes the lowest free descriptor: this one
}

std::vector<std::string> utf8Arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::string toConsoleText(const std::string &utf8)
{
    return utf8;
}

#endif

} // namespace morvex
