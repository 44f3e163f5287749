#include "outfile.h"

#include "errors.h"
#include "text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define MORVEX_GETPID _getpid
#else
#include <unistd.h>
#define MORVEX_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace morvex {
namespace {

std::string named(const fs::path &path) { return quoted(path.u8string()); }

std::string reason(const std::error_code &error) { return error ? error.message() : std::string("unknown error"); }

struct Target {
    fs::path path;      // the file to replace; a symbolic link is followed to it
    fs::file_status status;
    fs::path directory; // where the temporary file goes
};

Target inspect(const std::string &path, const std::string &option)
{
    if (path.empty())
        throw ToolError(ExitCode::Output, option + ": no output file name given");
    auto fail = [&](const std::string &why) { throw ToolError(ExitCode::Output, option + " " + named(fs::u8path(path)) + ": " + why); };

    Target target{fs::u8path(path), {}, {}};
    std::error_code error;
    // A link is followed, so that the file it names is replaced and the link stays.
    if (fs::is_symlink(fs::symlink_status(target.path, error))) {
        const fs::path resolved = fs::weakly_canonical(target.path, error);
        if (!error)
            target.path = resolved;
    }
    if (!target.path.has_filename())
        fail("names a directory, expected a file name");
    target.status = fs::status(target.path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        fail("cannot be inspected (" + reason(error) + ")");
    if (fs::exists(target.status) && !fs::is_regular_file(target.status))
        fail("it is " + fileKind(target.status) + ", not a regular file; give a file name");

    target.directory = target.path.parent_path().empty() ? fs::path(".") : target.path.parent_path();
    const fs::file_status directory = fs::status(target.directory, error);
    if (!fs::exists(directory))
        fail("the directory " + named(target.directory) + " does not exist");
    if (!fs::is_directory(directory))
        fail(named(target.directory) + " is not a directory");
    return target;
}

// A name beside the target that no other run picks: target name, process id, random number.
fs::path temporaryBeside(const fs::path &target, const std::string &option)
{
    std::random_device device;
    std::mt19937_64 random((std::uint64_t(device()) << 32) ^ device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = target;
        candidate += ".tmp-" + std::to_string(MORVEX_GETPID()) + "-" + std::to_string(random() % 1000000000u);
        std::error_code error;
        if (fs::symlink_status(candidate, error).type() == fs::file_type::not_found)
            return candidate;
    }
    throw ToolError(ExitCode::Output, option + ": cannot find a free temporary name beside " + named(target));
}

} // namespace

std::string fileKind(const fs::file_status &status)
{
    switch (status.type()) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    case fs::file_type::fifo: return "a FIFO (named pipe)";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
    }
}

void checkOutputTarget(const std::string &path, const std::string &option)
{
    inspect(path, option);
}

void writeFileAtomically(const std::string &path, const std::string &option, const std::vector<unsigned char> &bytes)
{
    const Target target = inspect(path, option);
    const fs::path temporary = temporaryBeside(target.path, option);
    auto fail = [&](const std::string &why) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw ToolError(ExitCode::Output, option + " " + named(fs::u8path(path)) + ": " + why);
    };
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            fail("cannot create a file in " + named(target.directory) + " (" + std::strerror(errno) + ")");
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
            fail("writing " + std::to_string(bytes.size()) + " bytes failed (disk full?)");
    }
    std::error_code error;
    if (fs::exists(target.status)) // the replacement keeps the old file's permissions
        fs::permissions(temporary, target.status.permissions(), fs::perm_options::replace, error);

    // Checked again just before the rename: something else may have appeared there meanwhile.
    const fs::file_status now = fs::status(target.path, error);
    if (fs::exists(now) && !fs::is_regular_file(now))
        fail("it is " + fileKind(now) + ", not a regular file");
    fs::rename(temporary, target.path, error);
#if defined(_WIN32)
    // Toolchains whose rename will not replace an existing file: remove it, then rename. Not
    // atomic, but the complete new file exists at every moment before the removal.
    if (error && fs::is_regular_file(fs::status(target.path))) {
        std::error_code removeError;
        if (fs::remove(target.path, removeError))
            fs::rename(temporary, target.path, error);
    }
#endif
    if (error)
        fail("cannot replace the file (" + reason(error) + ")");
}

} // namespace morvex
