/*
 * Works out which camera profile a station uses by reading the environment and looking for one
 * file. stationProfile() asks environmentVariable() first and goes on to configurationFolder()
 * only when the variable is unset or empty. Paths pass between the functions as UTF-8 strings and
 * become fs::path through u8path only to be joined or tested.
 */
#include "camera/station.h"

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <cwchar>
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace morvex {

// Unset and set-but-empty stay apart: the first gives nullopt, the second an empty string. The
// callers here treat both as nothing given.
std::optional<std::string> environmentVariable(const char *name)
{
#ifdef _WIN32
    // The narrow environment is in the ANSI code page; paths may hold any character.
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t *value = _wgetenv(wide.c_str());
    if (!value)
        return std::nullopt;
    const int length = static_cast<int>(std::wcslen(value));
    // Asked with no buffer, the call returns the bytes needed; the explicit length leaves the
    // terminator out of the count.
    const int size = WideCharToMultiByte(CP_UTF8, 0, value, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, value, length, &text[0], size, nullptr, nullptr);
    return text;
#else
    const char *value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
#endif
}

std::string configurationFolder()
{
#ifdef _WIN32
    const std::optional<std::string> appData = environmentVariable("APPDATA");
    if (!appData || appData->empty())
        return "";
    return (fs::u8path(*appData) / "MorvexCLi").u8string();
#else
    const std::optional<std::string> xdg = environmentVariable("XDG_CONFIG_HOME");
    // The XDG rules: a relative XDG_CONFIG_HOME is ignored.
    if (xdg && !xdg->empty() && fs::u8path(*xdg).is_absolute())
        return (fs::u8path(*xdg) / "MorvexCLi").u8string();
    // With XDG_CONFIG_HOME=conf and HOME=/home/u the folder is /home/u/.config/MorvexCLi.
    const std::optional<std::string> home = environmentVariable("HOME");
    if (!home || home->empty())
        return "";
    return (fs::u8path(*home) / ".config" / "MorvexCLi").u8string();
#endif
}

std::optional<ProfileSource> stationProfile()
{
    if (const std::optional<std::string> variable = environmentVariable(kStationProfileVariable);
        variable && !variable->empty()) {
        if (*variable == kNoProfile)
            return std::nullopt;
        // Returned without a look at the disk: a missing file here does not fall back to
        // camera.yml.
        return ProfileSource{*variable, kStationProfileVariable};
    }
    const std::string folder = configurationFolder();
    if (folder.empty())
        return std::nullopt;
    const fs::path file = fs::u8path(folder) / "camera.yml";
    // With an error code, a folder that cannot be examined counts as no file instead of throwing.
    std::error_code ec;
    if (!fs::exists(file, ec))
        return std::nullopt;
    return ProfileSource{file.u8string(), "the configuration folder"};
}

} // namespace morvex
