/*
 * Converts program arguments to UTF-8 on the way in and messages from UTF-8 on the way out; on
 * Windows both directions pass through UTF-16 and share one helper, elsewhere the bytes are copied
 * as they are.
 */
#include "console.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace morvex {

#ifdef _WIN32

namespace {

std::string convert(const std::wstring &wide, UINT codePage)
{
    // The API calls below fail on a length of zero, so empty text returns early.
    if (wide.empty())
        return std::string();
    // With no output buffer the call only returns the bytes needed; as the length is explicit, no
    // terminating null is counted.
    const int size = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], size, nullptr, nullptr);
    return text;
}

} // namespace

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
    // One block holds the pointer array and all its strings, so free it once, after the last
    // conversion.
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
    // Characters that the ANSI code page lacks come out as a similar or default character.
    return convert(wide, CP_ACP);
}

#else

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
