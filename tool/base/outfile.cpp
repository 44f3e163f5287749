#include "base/outfile.h"

#include "base/errors.h"
#include "base/text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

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

std::mutex hookLock;
std::function<void()> commitHook;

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

// The lock of a target: ".MorvexCLi-" and 16 hex digits of its name's hash, beside it. Of fixed
// length whatever the name, and the same for every run that writes that file.
fs::path lockName(const fs::path &target)
{
    std::string name = target.filename().u8string();
#if defined(_WIN32)
    for (char &c : name) // Windows names are the same file in either case
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    char text[40];
    std::snprintf(text, sizeof text, ".MorvexCLi-%016llx.lock", static_cast<unsigned long long>(hash));
    return target.parent_path() / text;
}

constexpr int kNameAttempts = 100;

// Writes go in pieces of this size: a write to a file finishes before a signal is handled, so a
// stop request waits no longer than one piece.
constexpr std::size_t kWriteChunk = std::size_t(1) << 20;

// ---- stop signals: the named temporary files removed, one line said -------------------------
//
// The paths live in static buffers that the handler reads without allocating or locking. A set
// holds a few temporary files at a time; each has a slot.

constexpr int kSlots = 32; // a temporary file and a lock for each output of a set
constexpr std::size_t kPathBytes = 4096;
char stopPrefix[256] = "";
volatile std::sig_atomic_t outputsPlaced = 0; // the last set's commit has renamed a file

// The line a stop prints, built in `out` without allocating; returns its length.
std::size_t stopLine(char *out, std::size_t size, const char *signalName)
{
    std::size_t n = 0;
    auto put = [&](const char *text) {
        for (; *text && n + 1 < size; ++text)
            out[n++] = *text;
    };
    put(stopPrefix);
    put("run stopped by ");
    put(signalName);
    put(outputsPlaced ? " after its output files were put in place" : "; no output file was changed");
#if defined(_WIN32)
    put("\r\n");
#else
    put("\n");
#endif
    return n;
}

#if defined(_WIN32)

wchar_t pendingPath[kSlots][kPathBytes];
volatile LONG pendingArmed[kSlots];
CRITICAL_SECTION commitSection; // held by a commit and by the handler, which never gives it back
bool reportingStops = false;

void removePending()
{
    for (int k = 0; k < kSlots; ++k)
        if (pendingArmed[k])
            DeleteFileW(pendingPath[k]); // a file still open goes when the process ends
}

BOOL WINAPI stopOnConsoleEvent(DWORD event)
{
    // Runs on a thread of its own: a commit under way finishes first, and none starts after.
    EnterCriticalSection(&commitSection);
    removePending();
    if (reportingStops) {
        char line[512];
        const std::size_t n = stopLine(line, sizeof line, event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT
                                                               ? "Ctrl-C"
                                                               : "the console's closing");
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
    }
    return FALSE; // and let the default handler end the process
}

void installHandlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        InitializeCriticalSection(&commitSection);
        SetConsoleCtrlHandler(stopOnConsoleEvent, TRUE);
    });
}

// Nothing to hold back on Windows beyond the commit's section.
class SignalsHeld {
public:
    SignalsHeld() = default;
};

class CommitGuard {
public:
    CommitGuard()
    {
        installHandlers();
        EnterCriticalSection(&commitSection);
    }
    ~CommitGuard() { LeaveCriticalSection(&commitSection); }
    CommitGuard(const CommitGuard &) = delete;
    CommitGuard &operator=(const CommitGuard &) = delete;
};

int protect(const fs::path &file)
{
    installHandlers();
    const std::wstring text = file.wstring();
    if (text.size() >= kPathBytes)
        return -1;
    EnterCriticalSection(&commitSection);
    int slot = -1;
    for (int k = 0; k < kSlots && slot < 0; ++k)
        if (!pendingArmed[k])
            slot = k;
    if (slot >= 0) {
        std::memcpy(pendingPath[slot], text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        InterlockedExchange(&pendingArmed[slot], 1);
    }
    LeaveCriticalSection(&commitSection);
    return slot;
}

void release(int slot)
{
    if (slot >= 0)
        InterlockedExchange(&pendingArmed[slot], 0);
}

#else

// SIGXFSZ too: a file size limit (ulimit -f) ends the process in the middle of a write.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
const char *const kStopNames[] = {"SIGINT", "SIGTERM", "SIGHUP", "SIGXFSZ (the file size limit)"};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
struct sigaction previousAction[kStopSignalCount];
char pendingPath[kSlots][kPathBytes];
volatile std::sig_atomic_t pendingArmed[kSlots];

extern "C" void removeAndStop(int signal)
{
    for (int k = 0; k < kSlots; ++k)
        if (pendingArmed[k])
            ::unlink(pendingPath[k]);
    for (int k = 0; k < kStopSignalCount; ++k)
        if (kStopSignals[k] == signal) {
            if (stopPrefix[0]) {
                char line[512];
                const std::size_t n = stopLine(line, sizeof line, kStopNames[k]);
                (void)!::write(STDERR_FILENO, line, n);
            }
            // Then end as the signal meant to: the previous disposition, raised again on return.
            ::sigaction(signal, &previousAction[k], nullptr);
        }
    ::raise(signal);
}

// Holds the stop signals back while a temporary file is created and recorded, and while a set
// is committed, so that a signal cannot come in between.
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

using CommitGuard = SignalsHeld;

void installHandlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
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
    });
}

// Called with the stop signals held. Returns the slot, -1 if none is free. The lock keeps two
// threads (batch runs units side by side) from taking one slot; the handler never takes it.
std::mutex slotLock;
int protect(const fs::path &file)
{
    installHandlers();
    const std::string &text = file.native();
    if (text.size() >= kPathBytes)
        return -1;
    std::lock_guard<std::mutex> guard(slotLock);
    for (int k = 0; k < kSlots; ++k)
        if (!pendingArmed[k]) {
            std::memcpy(pendingPath[k], text.c_str(), text.size() + 1);
            pendingArmed[k] = 1;
            return k;
        }
    return -1;
}

void release(int slot)
{
    if (slot >= 0)
        pendingArmed[slot] = 0;
}

#endif

// ---- files by name ----------------------------------------------------------------------------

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

std::string lastError() { return systemMessage(GetLastError()); }

bool renameOver(const fs::path &from, const fs::path &to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool hardLink(const fs::path &existing, const fs::path &link)
{
    // A file another program holds open without sharing its deletion cannot be replaced; nor
    // could a second name of it be removed afterwards. None is made: the rename says why.
    const HANDLE file = CreateFileW(existing.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return CreateHardLinkW(link.c_str(), existing.c_str(), nullptr) != 0;
}

void removeName(const fs::path &file) { DeleteFileW(file.c_str()); }

#else

std::string systemMessage(int code) { return std::strerror(code); }

std::string lastError() { return systemMessage(errno); }

bool renameOver(const fs::path &from, const fs::path &to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool hardLink(const fs::path &existing, const fs::path &link) { return ::link(existing.c_str(), link.c_str()) == 0; }

void removeName(const fs::path &file) { ::unlink(file.c_str()); }

#endif

// ---- the temporary file ---------------------------------------------------------------------

#if defined(_WIN32)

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
                slot_ = protect(name_);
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
            release(slot_);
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

    const fs::path &name() const { return name_; }
    // Whether the name still holds this file: nothing swapped it out meanwhile.
    bool stillThere() const { return fs::is_regular_file(fs::symlink_status(name_)); }

    // Renamed in place: no longer the writer's to remove.
    void placed()
    {
        release(slot_);
        name_.clear();
    }

private:
    Fail fail_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    fs::path name_;
    int slot_ = -1;
};

#else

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
                slot_ = protect(name_);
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
            release(slot_);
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
        struct stat own;
        if (::fstat(fd_, &own) == 0) {
            device_ = own.st_dev;
            inode_ = own.st_ino;
        }
        if (name_.empty() && !giveName())
            return false;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            fail_("writing failed (" + systemMessage(errno) + ")");
        return true;
    }

    const fs::path &name() const { return name_; }

    // Whether the name still holds this file: nothing swapped it out meanwhile.
    bool stillThere() const
    {
        struct stat now;
        return ::lstat(name_.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == device_ &&
               now.st_ino == inode_;
    }

    // Renamed in place: no longer the writer's to remove.
    void placed()
    {
        release(slot_);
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
                slot_ = protect(name_);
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
    int slot_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

#endif

// ---- the lock of a target -------------------------------------------------------------------
//
// A file of the lock's name beside the target, held by the system's own lock (released when
// the process ends, however it ends) and holding the holder's process id for the message.

#if defined(_WIN32)

class Lock {
public:
    Lock(const fs::path &target, const Fail &fail)
    {
        const fs::path path = lockName(target);
        for (int attempt = 0; attempt < 200; ++attempt) {
            // Written by no one else while open; gone when the last handle closes.
            handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) {
                const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
                DWORD written = 0;
                SetEndOfFile(handle_);
                WriteFile(handle_, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
                return;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION)
                fail(heldBy(holder(path)));
            if (error != ERROR_ACCESS_DENIED) // a lock being removed by its holder, just now
                fail("cannot create a file in " + named(path.parent_path()) + " (" + systemMessage(error) + ")");
            Sleep(5);
        }
        fail("cannot take the lock " + named(path) + " (" + systemMessage(ERROR_ACCESS_DENIED) + ")");
    }
    ~Lock()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    static std::string holder(const fs::path &path)
    {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "";
        char text[32] = {};
        DWORD got = 0;
        ReadFile(h, text, sizeof text - 1, &got, nullptr);
        CloseHandle(h);
        return std::string(text, got);
    }
    static std::string heldBy(const std::string &text);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

#else

class Lock {
public:
    Lock(const fs::path &target, const Fail &fail) : path_(lockName(target))
    {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            SignalsHeld held; // until the handler knows of the file
            // Opened without O_CREAT first: a lock another user left in /tmp is still opened.
            fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd_ < 0 && errno == ENOENT)
                fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd_ < 0 && (errno == EEXIST || errno == ENOENT))
                continue;
            if (fd_ < 0)
                fail("cannot create a file in " + named(path_.parent_path()) + " (" + systemMessage(errno) + ")");
            struct flock region = {};
            region.l_type = F_WRLCK;
            region.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
            const int command = F_OFD_SETLK; // held by this open file, so a second set of this process sees it too
#else
            const int command = F_SETLK;
#endif
            if (::fcntl(fd_, command, &region) != 0) {
                const int error = errno;
                char text[32] = {};
                const ssize_t got = ::pread(fd_, text, sizeof text - 1, 0);
                closeFd();
                if (error == EAGAIN || error == EACCES)
                    fail(heldBy(std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0)));
                fail("cannot lock " + named(path_) + " (" + systemMessage(error) + ")");
            }
            // The holder before may have removed it between the open and the lock: then again.
            struct stat opened, now;
            if (::fstat(fd_, &opened) != 0 || ::lstat(path_.c_str(), &now) != 0 || opened.st_dev != now.st_dev ||
                opened.st_ino != now.st_ino) {
                closeFd();
                continue;
            }
            // Only for the message of a run that finds it held: a full disk does not stop the run here.
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd_, 0) == 0)
                (void)!::pwrite(fd_, pid.data(), pid.size(), 0);
            slot_ = protect(path_); // a stopped run leaves no lock file either
            return;
        }
        fail("cannot take the lock " + named(path_) + " (it keeps changing)");
    }
    ~Lock()
    {
        if (fd_ >= 0) {
            SignalsHeld held;
            release(slot_);
            ::unlink(path_.c_str()); // while held: a run that opened it finds it gone and starts again
            closeFd();
        }
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    void closeFd()
    {
        ::close(fd_);
        fd_ = -1;
    }
    static std::string heldBy(const std::string &text);

    fs::path path_;
    int fd_ = -1;
    int slot_ = -1;
};

#endif

// "another run (process 1234) is writing it ...": the holder's id as its lock file says.
std::string Lock::heldBy(const std::string &text)
{
    std::string pid;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        pid += c;
    }
    return "another run" + (pid.empty() ? std::string() : " (process " + pid + ")") +
           " is writing it now; wait for that run to end, or give another file";
}

// ---- where a path leads -----------------------------------------------------------------------

// Throws ToolError(Output) naming the option and the path.
Fail failureFor(const std::string &path, const std::string &option)
{
    return [path, option](const std::string &why) {
        throw ToolError(ExitCode::Output, option + " " + named(fs::u8path(path)) + ": " + why);
    };
}

#if !defined(_WIN32)
// The kernel's rule for links in a sticky world-writable directory (fs.protected_symlinks): a
// link there is followed only for its owner, or when the directory's owner owns it too. Without
// it, another user's link in /tmp could make the run replace a file only the user may write.
void checkLinkMayBeFollowed(const fs::path &link, const Fail &fail)
{
    struct stat linkStatus, directoryStatus;
    const fs::path directory = link.parent_path().empty() ? fs::path(".") : link.parent_path();
    if (::lstat(link.c_str(), &linkStatus) != 0 || ::stat(directory.c_str(), &directoryStatus) != 0)
        return; // the resolution that follows says what is wrong
    const bool sticky = (directoryStatus.st_mode & S_ISVTX) && (directoryStatus.st_mode & S_IWOTH);
    if (sticky && linkStatus.st_uid != ::geteuid() && linkStatus.st_uid != directoryStatus.st_uid)
        fail("it is a symbolic link of another user (uid " + std::to_string(linkStatus.st_uid) +
             ") in the sticky world-writable directory " + named(directory) +
             ", which the system does not follow for you; give the file it names itself, or another name");
}
#else
void checkLinkMayBeFollowed(const fs::path &, const Fail &) {}
#endif

// Where the path leads, following symbolic links one at a time: a dangling link leads to the
// file it names, which the write creates.
fs::path followLinks(const fs::path &path, const Fail &fail)
{
    fs::path file = path;
    std::error_code error;
    for (int hops = 0; fs::is_symlink(fs::symlink_status(file, error)); ++hops) {
        if (hops == 40)
            fail("too many levels of symbolic links");
        checkLinkMayBeFollowed(file, fail);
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

struct Target {
    fs::path path;      // the file to replace or create; symbolic links followed
    fs::file_status status;
    fs::path directory; // where the temporary file goes
};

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

bool sameFile(const fs::path &a, const fs::path &b)
{
    std::error_code error;
    return fs::equivalent(a, b, error) ||
           fs::absolute(a, error).lexically_normal() == fs::absolute(b, error).lexically_normal();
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

// ---- the set ----------------------------------------------------------------------------------

struct OutputSet::State {
    struct Output {
        std::string given;  // as the command line gave it
        std::string option;
        Role role = Role::File;
        bool stale = false; // never written; removed by the commit when asked
        bool removal = false;
        Target target;
        std::unique_ptr<Lock> lock;
        std::unique_ptr<Temporary> staged;
        // During the commit: the old file's other name while it may have to come back.
        fs::path backup;
        bool aside = false; // the backup is the old file moved, not a second link to it
        bool existed = false;
        bool placed = false;
    };
    std::vector<std::pair<std::string, std::string>> inputs; // option, path
    std::vector<Output> outputs;

    Output &find(const std::string &path)
    {
        for (Output &o : outputs)
            if (o.given == path)
                return o;
        throw ToolError(ExitCode::Internal, "no output " + morvex::quoted(path) + " in the set");
    }
    void checkAgain(Output &o) const;
    void rollBack();
};

// One run makes one set (a process of tests, many): the stop line speaks of this one.
OutputSet::OutputSet() : state_(std::make_unique<State>()) { outputsPlaced = 0; }

OutputSet::~OutputSet() = default;

void OutputSet::input(const std::string &option, const std::string &path) { state_->inputs.emplace_back(option, path); }

void OutputSet::output(const std::string &option, const std::string &path, Role role)
{
    State::Output o;
    o.given = path;
    o.option = option;
    o.role = role;
    o.target = inspect(path, option);
    for (const State::Output &other : state_->outputs)
        if (sameFile(other.target.path, o.target.path))
            throw ToolError(ExitCode::Usage, option + " names the same file as " + other.option + " (" + morvex::quoted(path) + ")");
    Temporary probe(o.target.directory, failureFor(path, option), unnamedAllowed);
    o.lock = std::make_unique<Lock>(o.target.path, failureFor(path, option));
    state_->outputs.push_back(std::move(o));
}

void OutputSet::stale(const std::string &option, const std::string &path)
{
    State::Output o;
    o.given = path;
    o.option = option;
    o.stale = true;
    o.target.path = fs::u8path(path);
    o.target.directory = o.target.path.parent_path().empty() ? fs::path(".") : o.target.path.parent_path();
    std::error_code error;
    if (!fs::is_directory(o.target.directory, error))
        return; // nothing there to remove
    for (const State::Output &other : state_->outputs)
        if (sameFile(other.target.path, o.target.path))
            return; // written by this run after all (an overlay of that name)
    o.lock = std::make_unique<Lock>(o.target.path, failureFor(path, option));
    state_->outputs.push_back(std::move(o));
}

void OutputSet::discard()
{
    for (State::Output &o : state_->outputs) {
        o.staged.reset();
        o.removal = false;
    }
}

void OutputSet::stageRemoval(const std::string &path)
{
    for (State::Output &o : state_->outputs)
        if (o.given == path && o.stale)
            o.removal = true;
}

void OutputSet::stage(const std::string &path, const std::vector<unsigned char> &bytes)
{
    State::Output &o = state_->find(path);
    const Fail fail = failureFor(o.given, o.option);
    o.staged.reset();
    for (bool unnamed : {unnamedAllowed.load(), false}) {
        auto temporary = std::make_unique<Temporary>(o.target.directory, fail, unnamed);
        temporary->write(bytes);
        if (!temporary->complete(o.target.status))
            continue;
        o.staged = std::move(temporary);
        return;
    }
}

// Whatever changed since the start is refused, not followed: a link swapped in, a file that is
// now one of the inputs, a directory or device where the file was.
void OutputSet::State::checkAgain(Output &o) const
{
    const Fail fail = failureFor(o.given, o.option);
    const std::string nothing = "; nothing was written";
    Target now;
    try {
        now = inspect(o.given, o.option);
    } catch (const ToolError &error) {
        throw ToolError(ExitCode::Output, error.what() + nothing);
    }
    if (now.path != o.target.path)
        fail("it changed during the run: it now leads to " + named(now.path) + ", not " + named(o.target.path) + nothing);
    for (const auto &[option, path] : inputs)
        if (fs::exists(now.status) && sameFile(now.path, fs::u8path(path)))
            fail("it is now the same file as " + option + " (" + morvex::quoted(path) + ")" + nothing);
    if (o.staged && !o.staged->stillThere())
        fail("its temporary file " + named(o.staged->name()) + " was removed or replaced during the run" + nothing);
    o.target.status = now.status;
}

void OutputSet::State::rollBack()
{
    for (auto o = outputs.rbegin(); o != outputs.rend(); ++o) {
        if (o->placed) {
            if (!o->backup.empty())
                renameOver(o->backup, o->target.path);
            else if (!o->existed)
                removeName(o->target.path);
        } else if (!o->backup.empty()) {
            // Moved aside: back in place. A second link: the file itself never left.
            if (o->aside)
                renameOver(o->backup, o->target.path);
            else
                removeName(o->backup);
        }
        o->backup.clear();
        o->aside = false;
        o->placed = false;
    }
}

void OutputSet::commit()
{
    {
        std::lock_guard<std::mutex> guard(hookLock);
        if (commitHook)
            commitHook();
    }
    State &s = *state_;
    for (State::Output &o : s.outputs)
        if (o.staged)
            s.checkAgain(o);

    CommitGuard guard; // no stop in the middle: the old set or the new one
    std::string failure;
    auto attempt = [&](State::Output &o, bool ok, const std::string &what) {
        if (!ok && failure.empty())
            failure = o.option + " " + morvex::quoted(o.given) + ": " + what + " (" + lastError() + ")";
        return ok;
    };
    auto present = [](const fs::path &file) {
        std::error_code error;
        return fs::is_regular_file(fs::symlink_status(file, error));
    };
    // 1. Records and stale files out of the way: no record describes a file about to change.
    for (State::Output &o : s.outputs) {
        if (!failure.empty())
            break;
        const bool away = (o.stale && o.removal) || (o.role == Role::Record && o.staged);
        if (!away || !present(o.target.path))
            continue;
        const bool input = std::any_of(s.inputs.begin(), s.inputs.end(),
                                       [&](const auto &in) { return sameFile(o.target.path, fs::u8path(in.second)); });
        if (o.stale && input)
            continue; // read by this run, not left by an earlier one
        o.existed = true;
        const fs::path backup = temporaryName(o.target.directory);
        if (attempt(o, renameOver(o.target.path, backup), "cannot move the old file aside")) {
            o.backup = backup;
            o.aside = true;
        }
    }
    // 2. The files in their order, then 3. the records. The old file keeps a second name until
    // the end, so that a failure can put it back (where the file system has hard links).
    for (Role pass : {Role::File, Role::Record})
        for (State::Output &o : s.outputs) {
            if (!failure.empty())
                break;
            if (o.role != pass || !o.staged)
                continue;
            if (pass == Role::File) {
                o.existed = present(o.target.path);
                const fs::path backup = temporaryName(o.target.directory);
                if (o.existed && hardLink(o.target.path, backup))
                    o.backup = backup;
            }
            if (attempt(o, renameOver(o.staged->name(), o.target.path), "cannot put the new file in place")) {
                o.staged->placed();
                o.placed = true;
                outputsPlaced = 1;
            }
        }
    if (!failure.empty()) {
        s.rollBack();
        throw ToolError(ExitCode::Output, failure + "; the old files were put back");
    }
    for (State::Output &o : s.outputs) {
        if (!o.backup.empty())
            removeName(o.backup);
        o.backup.clear();
        o.staged.reset();
    }
}

void writeFileAtomically(const std::string &path, const std::string &option, const std::vector<unsigned char> &bytes)
{
    OutputSet set;
    set.output(option, path);
    set.stage(path, bytes);
    set.commit();
}

void reportStops(const std::string &prefix)
{
    const std::size_t n = std::min(prefix.size(), sizeof stopPrefix - 1);
    std::memcpy(stopPrefix, prefix.data(), n);
    stopPrefix[n] = '\0';
#if defined(_WIN32)
    reportingStops = n > 0;
#endif
    installHandlers();
}

void setUnnamedTemporaries(bool allowed) { unnamedAllowed = allowed; }

void setCommitHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(hookLock);
    commitHook = std::move(hook);
}

} // namespace morvex
