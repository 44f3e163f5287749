#include "outfile.h"

#include "errors.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace morvex {
namespace {

[[noreturn]] void fail(const std::string &option, const std::string &path, const std::string &why)
{
    throw ToolError(ExitCode::Output, option + " '" + path + "': " + why);
}

std::string temporaryName(const fs::path &target)
{
    // Unique within this process; the exclusive open below guards against other processes.
    static std::atomic<unsigned> counter{0};
    auto name = target.filename().u8string();
    return "." + name + ".tmp" + std::to_string(counter++);
}

} // namespace

void checkOutputTarget(const std::string &path, const std::string &option)
{
    if (path.empty())
        fail(option, path, "the path is empty");
    const fs::path target = fs::u8path(path);
    if (!target.has_filename())
        fail(option, path, "the path names a directory, expected a file name");
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (ec && status.type() != fs::file_type::not_found)
        fail(option, path, "cannot be inspected (" + ec.message() + ")");
    if (status.type() == fs::file_type::directory)
        fail(option, path, "is a directory, expected a file");
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular)
        fail(option, path, "exists and is not a regular file");
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (!fs::is_directory(parent, ec))
        fail(option, path, "the directory '" + parent.u8string() + "' does not exist");
}

void writeFileAtomically(const std::string &path, const std::string &option,
                         const std::vector<unsigned char> &bytes)
{
    checkOutputTarget(path, option);
    const fs::path target = fs::u8path(path);
    const fs::path temporary = target.parent_path() / fs::u8path(temporaryName(target));

    // "x": fail rather than reuse a file that happens to exist under the temporary name.
#ifdef _WIN32
    std::FILE *file = _wfopen(temporary.c_str(), L"wbx");
#else
    std::FILE *file = std::fopen(temporary.c_str(), "wbx");
#endif
    if (!file)
        fail(option, path, std::string("cannot create a file in its directory (") + std::strerror(errno) + ")");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (!written || !closed) {
        fs::remove(temporary, ec);
        fail(option, path, std::string("writing failed (") + std::strerror(written ? errno : writeErrno) + ")");
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        fail(option, path, "cannot replace the file (" + ec.message() + ")");
    }
}

} // namespace morvex
