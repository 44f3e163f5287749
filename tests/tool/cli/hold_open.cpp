// hold_open.exe FILE PROGRAM [ARGUMENT...]: runs PROGRAM while this process holds FILE open as an
// editor or viewer does (others may read and write it, not delete or rename over it), passes on
// its output and ends with its exit code. Windows only: scripts/check-windows.sh uses it to
// show that the tool keeps such a file as it was.
#include "cli/console.h"
#include "tool_runner.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string &utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], size);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments = morvex::utf8Arguments(argc, argv);
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: hold_open FILE PROGRAM [ARGUMENT...]\n");
        return 125;
    }
    const HANDLE file = CreateFileW(wide(arguments[1]).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_open: cannot open the file to hold (error %lu)\n", GetLastError());
        return 125;
    }
    morvex::test::Outcome outcome;
    try {
        outcome = morvex::test::runProcess(arguments[2], {arguments.begin() + 3, arguments.end()});
    } catch (const std::exception &error) {
        std::fprintf(stderr, "hold_open: %s\n", error.what());
        return 125;
    }
    CloseHandle(file);
    // The program's bytes as they came, its line ends included.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
    std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
    return outcome.code;
}
