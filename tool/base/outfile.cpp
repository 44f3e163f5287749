#include "base/outfile.h"

#include "base/errors.h"
#include "base/text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <system_error>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace morvex {
namespace {

using Fail = std::function<void(const std::string &)>; // throws

std::string named(const fs::path &path) { return quoted(path.u8string()); }

std::string reason(const std::error_code &error) { return error ? error.message() : std::string("unknown error"); }

std::atomic<bool> unnamedAllowed{true};

// ".MorvexCLi-" and 8 hex digits: short and of fixed length, whatever the target's name.
fs::path temporaryName(const fs::path &directory)
{
    static std::mt19937 random = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(),
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        return std::mt19937(seed);
    }();
    static std::mutex lock;
    unsigned value;
    {
        std::lock_guard<std::mutex> guard(lock);
        value = random();
    }
    char name[32];
    std::snprintf(name, sizeof name, ".MorvexCLi-%08x.tmp", value);
    return directory / name;
}

constexpr int kNameAttempts = 100;

// Writes go in pieces of this size: a write to a file finishes before a signal is handled, so a
// stop request waits no longer than one piece.
constexpr std::size_t kWriteChunk = std::size_t(1) << 20;

// ---- removal of the named temporary file when the process is stopped -------------------------
//
// The path lives in a static buffer that the handler reads without allocating or locking; only
// one temporary file is named at a time.

#if defined(_WIN32)

wchar_t pendingPath[32768];
volatile LONG pendingArmed = 0;

BOOL WINAPI removeOnConsoleEvent(DWORD)
{
    // The file stays open in the writing thread; shared for deletion, it goes when that closes.
    if (pendingArmed)
        DeleteFileW(pendingPath);
    return FALSE; // and let the default handler end the process
}

void protect(const fs::path &file)
{
    static std::once_flag installed;
    std::call_once(installed, [] { SetConsoleCtrlHandler(removeOnConsoleEvent, TRUE); });
    const std::wstring text = file.wstring();
    if (text.size() >= sizeof pendingPath / sizeof pendingPath[0])
        return;
    std::memcpy(pendingPath, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    InterlockedExchange(&pendingArmed, 1);
}

void release() { InterlockedExchange(&pendingArmed, 0); }

#else

// SIGXFSZ too: a file size limit (ulimit -f) ends the process in the middle of a write.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
struct sigaction previousAction[kStopSignalCount];
char pendingPath[4096];
volatile std::sig_atomic_t pendingArmed = 0;

extern "C" void removeAndStop(int signal)
{
    if (pendingArmed)
        ::unlink(pendingPath);
    // Then end as the signal meant to: the previous disposition, raised again on return.
    for (int k = 0; k < kStopSignalCount; ++k)
        if (kStopSignals[k] == signal)
            ::sigaction(signal, &previousAction[k], nullptr);
    ::raise(signal);
}

// Holds the stop signals back while a temporary file is created and recorded, so that a signal
// cannot come between the two.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : kStopSignals)
            sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t saved_;
};

void installHandlers()
{
    for (int k = 0; k < kStopSignalCount; ++k) {
        struct sigaction current;
        if (::sigaction(kStopSignals[k], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue; // an ignored signal (nohup) stays ignored
        previousAction[k] = current;
        struct sigaction action = {};
        action.sa_handler = removeAndStop;
        sigemptyset(&action.sa_mask);
        for (int signal : kStopSignals)
            sigaddset(&action.sa_mask, signal);
        ::sigaction(kStopSignals[k], &action, nullptr);
    }
}

// Called with the stop signals held.
void protect(const fs::path &file)
{
    static std::once_flag installed;
    std::call_once(installed, installHandlers);
    const std::string &text = file.native();
    if (text.size() >= sizeof pendingPath)
        return;
    std::memcpy(pendingPath, text.c_str(), text.size() + 1);
    pendingArmed = 1;
}

void release() { pendingArmed = 0; }

#endif

// ---- the temporary file ---------------------------------------------------------------------

#if defined(_WIN32)

// The system's own words for an error, as UTF-8 like every other text of the tool (the console
// turns them into the code page), on one line: FormatMessage ends its text in CR LF.
std::string systemMessage(DWORD code)
{
    LPWSTR buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.assign(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), &text[0], size, nullptr, nullptr);
    }
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "system error " + std::to_string(code) : text;
}

class Temporary {
public:
    Temporary(const fs::path &directory, const Fail &fail, bool /*unnamed: Linux only*/) : fail_(fail)
    {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const fs::path candidate = temporaryName(directory);
            handle_ = CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) {
                name_ = candidate;
                protect(name_);
                return;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                fail_("cannot create a file in " + named(directory) + " (" + systemMessage(error) + ")");
        }
        fail_("cannot find a free temporary name in " + named(directory));
    }
    ~Temporary()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        if (!name_.empty()) {
            DeleteFileW(name_.c_str());
            release();
        }
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    void write(const std::vector<unsigned char> &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, kWriteChunk));
            DWORD written = 0;
            if (!WriteFile(handle_, bytes.data() + done, chunk, &written, nullptr) || written == 0)
                fail_("writing " + std::to_string(bytes.size()) + " bytes failed (" + systemMessage(GetLastError()) + ")");
            done += written;
        }
    }

    // On the disk, closed, and with a name; false if it could not be named (never, here).
    bool complete(const fs::file_status &)
    {
        if (!FlushFileBuffers(handle_))
            fail_("writing failed (" + systemMessage(GetLastError()) + ")");
        const bool closed = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        if (!closed)
            fail_("writing failed (" + systemMessage(GetLastError()) + ")");
        return true;
    }

    void replace(const fs::path &target)
    {
        if (!MoveFileExW(name_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            fail_("cannot replace the file (" + systemMessage(GetLastError()) + ")");
        release();
        name_.clear();
    }

private:
    Fail fail_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    fs::path name_;
};

#else

std::string systemMessage(int code) { return std::strerror(code); }

class Temporary {
public:
    Temporary(const fs::path &directory, const Fail &fail, bool unnamed) : fail_(fail), directory_(directory)
    {
#ifdef O_TMPFILE
        if (unnamed) {
            fd_ = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                return;
            // Kernels and file systems without unnamed files say so in one of these ways.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                fail_("cannot create a file in " + named(directory) + " (" + systemMessage(errno) + ")");
        }
#else
        (void)unnamed;
#endif
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const fs::path candidate = temporaryName(directory);
            SignalsHeld held;
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                name_ = candidate;
                protect(name_);
                return;
            }
            if (errno != EEXIST)
                fail_("cannot create a file in " + named(directory) + " (" + systemMessage(errno) + ")");
        }
        fail_("cannot find a free temporary name in " + named(directory));
    }
    ~Temporary()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!name_.empty()) {
            ::unlink(name_.c_str());
            release();
        }
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    void write(const std::vector<unsigned char> &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, std::min(bytes.size() - done, kWriteChunk));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail_("writing " + std::to_string(bytes.size()) + " bytes failed (" +
                      (n < 0 ? systemMessage(errno) : std::string("nothing written")) + ")");
            done += static_cast<std::size_t>(n);
        }
    }

    // On the disk, with the replaced file's permissions, closed, and with a name. False if an
    // unnamed file could not be given one (no /proc, say): the caller starts again with a
    // named one.
    bool complete(const fs::file_status &replaced)
    {
        if (::fsync(fd_) != 0)
            fail_("writing failed (" + systemMessage(errno) + ")");
        if (fs::exists(replaced) &&
            ::fchmod(fd_, static_cast<mode_t>(replaced.permissions() & fs::perms::mask)) != 0)
            fail_("cannot give the new file the old one's permissions (" + systemMessage(errno) + ")");
        if (name_.empty() && !giveName())
            return false;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            fail_("writing failed (" + systemMessage(errno) + ")");
        return true;
    }

    void replace(const fs::path &target)
    {
        if (::rename(name_.c_str(), target.c_str()) != 0)
            fail_("cannot replace the file (" + systemMessage(errno) + ")");
        release();
        name_.clear();
    }

private:
    // Links the unnamed file into the directory. Without the capability AT_EMPTY_PATH needs,
    // through its /proc entry.
    bool giveName()
    {
#ifdef O_TMPFILE
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const fs::path candidate = temporaryName(directory_);
            SignalsHeld held;
            int result = ::linkat(fd_, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);
            if (result != 0 && errno != EEXIST)
                result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
            if (result == 0) {
                name_ = candidate;
                protect(name_);
                return true;
            }
            if (errno == ENOENT || errno == EPERM || errno == EINVAL || errno == EOPNOTSUPP)
                return false;
            if (errno != EEXIST)
                fail_("cannot create a file in " + named(directory_) + " (" + systemMessage(errno) + ")");
        }
        fail_("cannot find a free temporary name in " + named(directory_));
#endif
        return false;
    }

    Fail fail_;
    fs::path directory_;
    int fd_ = -1;
    fs::path name_;
};

#endif

// Throws ToolError(Output) naming the option and the path.
Fail failureFor(const std::string &path, const std::string &option)
{
    return [path, option](const std::string &why) {
        throw ToolError(ExitCode::Output, option + " " + named(fs::u8path(path)) + ": " + why);
    };
}

struct Target {
    fs::path path;      // the file to replace or create; symbolic links followed
    fs::file_status status;
    fs::path directory; // where the temporary file goes
};

// Where the path leads, following symbolic links one at a time: a dangling link leads to the
// file it names, which the write creates.
fs::path followLinks(const fs::path &path, const Fail &fail)
{
    fs::path file = path;
    std::error_code error;
    for (int hops = 0; fs::is_symlink(fs::symlink_status(file, error)); ++hops) {
        if (hops == 40)
            fail("too many levels of symbolic links");
        const fs::path to = fs::read_symlink(file, error);
        if (error)
            fail("cannot read the symbolic link " + named(file) + " (" + reason(error) + ")");
        file = to.is_absolute() ? to : file.parent_path() / to;
    }
    return file;
}

bool readOnly(const fs::path &file, const fs::file_status &status)
{
    const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((status.permissions() & write) == fs::perms::none)
        return true; // binds root too, as the read-only attribute does on Windows
#if !defined(_WIN32)
    if (::access(file.c_str(), W_OK) != 0 && errno == EACCES)
        return true;
#else
    (void)file;
#endif
    return false;
}

Target inspect(const std::string &path, const std::string &option)
{
    if (path.empty())
        throw ToolError(ExitCode::Output, option + ": no output file name given");
    const Fail fail = failureFor(path, option);
    Target target;
    target.path = followLinks(fs::u8path(path), fail);
    const bool linked = target.path != fs::u8path(path);
    const std::string via = linked ? "the file it links to, " + named(target.path) + ", " : "it ";
    if (!target.path.has_filename())
        fail("names a directory, expected a file name");
    std::error_code error;
    target.status = fs::status(target.path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        fail("cannot be inspected (" + reason(error) + ")");
    if (fs::exists(target.status) && !fs::is_regular_file(target.status))
        fail(via + "is " + fileKind(target.status) + ", not a regular file; give a file name");
    if (fs::exists(target.status) && readOnly(target.path, target.status))
        fail(via + "is read-only");

    target.directory = target.path.parent_path().empty() ? fs::path(".") : target.path.parent_path();
    const fs::file_status directory = fs::status(target.directory, error);
    if (!fs::exists(directory))
        fail(linked ? "it is a symbolic link to " + named(target.path) + ", whose directory " + named(target.directory) +
                          " does not exist"
                    : "the directory " + named(target.directory) + " does not exist");
    if (!fs::is_directory(directory))
        fail(named(target.directory) + " is not a directory");
    return target;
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
    const Target target = inspect(path, option);
    // A file made and dropped at once: whether the directory takes one is known only by trying
    // (permissions, a read-only mount, an immutable directory, a full inode table).
    Temporary probe(target.directory, failureFor(path, option), unnamedAllowed);
}

void writeFileAtomically(const std::string &path, const std::string &option, const std::vector<unsigned char> &bytes)
{
    const Target target = inspect(path, option);
    const Fail fail = failureFor(path, option);
    for (bool unnamed : {unnamedAllowed.load(), false}) {
        Temporary temporary(target.directory, fail, unnamed);
        temporary.write(bytes);
        if (!temporary.complete(target.status))
            continue;
        // Checked again just before the rename: something else may have appeared there meanwhile.
        std::error_code error;
        const fs::file_status now = fs::status(target.path, error);
        if (fs::exists(now) && !fs::is_regular_file(now))
            fail("it is " + fileKind(now) + ", not a regular file");
        temporary.replace(target.path);
        return;
    }
}

void setUnnamedTemporaries(bool allowed) { unnamedAllowed = allowed; }

} // namespace morvex
