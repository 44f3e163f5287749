// The atomic writer under failure: long names, full and read-only file systems, a file size
// limit, stop signals in the middle of a write, symbolic links and read-only files. Whatever
// happens, the old file stays as it was and no temporary file is left. Failures are made real
// in a child process: a file size limit (ulimit -f), a small file system of the test's own in a
// private mount namespace (skipped where the machine does not allow one), a signal.
#include "base/errors.h"
#include "base/outfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace morvex {
namespace {

std::vector<unsigned char> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OutFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A parameterised test's name holds a '/'.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = fs::temp_directory_path() / ("outfile_test-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        setUnnamedTemporaries(true);
        fs::remove_all(dir);
    }

    // Names in dir, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &entry : fs::directory_iterator(dir))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
};

// What a child process did: its wait status, the message of the error it caught, if any, and
// what it reported after its work.
struct ChildResult {
    int status = 0;
    std::string message;
    std::string report;
    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool killedBy(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

constexpr int kSkipped = 77; // the child could not set up what the case needs

// Runs `work` in a child process; a ToolError ends it with its exit code, its message sent back,
// and `after` then tells what the child sees (inside its own mounts). `started` runs in the
// parent meanwhile, given the child's pid.
ChildResult inChild(const std::function<void()> &work, const std::function<void(pid_t)> &started = nullptr,
                    const std::function<std::string()> &after = nullptr)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        int code = 0;
        std::string text;
        try {
            work();
        } catch (const ToolError &e) {
            text = e.what();
            code = static_cast<int>(e.code());
        }
        if (after)
            text += '\x1e' + after();
        (void)!::write(pipeEnds[1], text.data(), text.size());
        ::_exit(code);
    }
    ::close(pipeEnds[1]);
    if (started)
        started(pid);
    ChildResult result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        result.message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    ::waitpid(pid, &result.status, 0);
    const std::size_t split = result.message.find('\x1e');
    if (split != std::string::npos) {
        result.report = result.message.substr(split + 1);
        result.message.resize(split);
    }
    return result;
}

// ---- names ----------------------------------------------------------------------------------

TEST_F(OutFile, TargetNamesUpTo255BytesAreWritten)
{
    std::string chinese;
    for (int k = 0; k < 85; ++k)
        chinese += "\xe4\xb8\xad"; // 中: 85 x 3 = 255 bytes
    for (const std::string &name : {std::string(251, 'a') + ".bin", chinese}) {
        ASSERT_EQ(name.size(), 255u);
        for (bool unnamed : {true, false}) {
            setUnnamedTemporaries(unnamed);
            writeFileAtomically((dir / name).string(), "--out_bin", bytesOf("mesh"));
            EXPECT_EQ(slurp(dir / name), "mesh");
            EXPECT_EQ(names(), std::vector<std::string>{name});
            fs::remove(dir / name);
        }
    }
    // One byte more is past the system's limit: said as the system says it, before any work.
    const std::string tooLong = std::string(252, 'a') + ".bin";
    try {
        checkOutputTarget((dir / tooLong).string(), "--out_bin");
        FAIL() << "accepted";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.code(), ExitCode::Output);
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENAMETOOLONG)), std::string::npos) << e.what();
    }
}

// ---- failed writes: one clear error, the old file intact, nothing left ----------------------

// Mounts a tmpfs of its own over `where` in a private mount namespace; false where not allowed.
bool mountOwnTmpfs(const fs::path &where, const char *options)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return ::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0;
}

struct FailedWrite {
    const char *name;
    // Sets up the child; returns false where it cannot (the case is then skipped).
    std::function<bool(const fs::path &dir)> prepare;
    const char *reason; // as the system says it
    bool caughtByTheCheck; // checkOutputTarget finds it before any work
};

void PrintTo(const FailedWrite &c, std::ostream *os) { *os << c.name; }

const FailedWrite kFailedWrites[] = {
    {"file size limit",
     [](const fs::path &) {
         ::signal(SIGXFSZ, SIG_IGN);
         const rlimit limit = {64 * 1024, 64 * 1024};
         return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
     },
     "File too large", false},
    {"full file system",
     [](const fs::path &dir) {
         if (!mountOwnTmpfs(dir, "size=64k"))
             return false;
         std::ofstream(dir / "out.bin") << "old";
         return true;
     },
     "No space left on device", false},
    {"read-only file system",
     [](const fs::path &dir) {
         if (!mountOwnTmpfs(dir, "size=64k"))
             return false;
         std::ofstream(dir / "out.bin") << "old";
         return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
     },
     "Read-only file system", true},
};

class WriteFailure : public OutFile, public ::testing::WithParamInterface<std::tuple<FailedWrite, bool>> {};

TEST_P(WriteFailure, LeavesTheOldFileAndNothingElse)
{
    const FailedWrite &c = std::get<0>(GetParam());
    const bool unnamed = std::get<1>(GetParam());
    std::ofstream(dir / "out.bin") << "old";
    const std::vector<unsigned char> big(1 << 20, 'x'); // more than the limit and the file system hold
    const ChildResult r = inChild(
        [&] {
            setUnnamedTemporaries(unnamed);
            if (!c.prepare(dir))
                ::_exit(kSkipped);
            checkOutputTarget((dir / "out.bin").string(), "--out_bin");
            writeFileAtomically((dir / "out.bin").string(), "--out_bin", big);
        },
        nullptr,
        [&] { // as the child sees its own file system
            std::string state;
            for (const std::string &name : names())
                state += name + " ";
            return state + "holding '" + slurp(dir / "out.bin") + "'";
        });
    if (r.exitedWith(kSkipped))
        GTEST_SKIP() << c.name << ": this machine does not let the test make it (needs root and mount namespaces)";
    EXPECT_TRUE(r.exitedWith(static_cast<int>(ExitCode::Output))) << "status " << r.status << ": " << r.message;
    EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("--out_bin '" + (dir / "out.bin").string() + "'"), std::string::npos) << r.message;
    if (c.caughtByTheCheck) {
        EXPECT_NE(r.message.find("cannot create a file in"), std::string::npos) << r.message;
    }
    EXPECT_EQ(r.report, "out.bin holding 'old'");
}

INSTANTIATE_TEST_SUITE_P(Failures, WriteFailure, ::testing::Combine(::testing::ValuesIn(kFailedWrites), ::testing::Bool()),
                         [](const auto &info) {
                             std::string name;
                             for (const char *p = std::get<0>(info.param).name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name + (std::get<1>(info.param) ? "_unnamed" : "_named");
                         });

// ---- stopped in the middle of a write -------------------------------------------------------

// Waits until `pid` has a temporary file of the writer's open (named: in dir; unnamed: an open
// descriptor into dir), or the child has ended.
bool waitForTemporary(pid_t pid, const fs::path &dir)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        std::error_code error;
        for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const fs::path target = fs::read_symlink(entry.path(), error);
            if (!error && target.string().rfind(dir.string() + "/", 0) == 0)
                return true;
        }
        siginfo_t info = {};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

class StopSignal : public OutFile, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(StopSignal, RemovesTheTemporaryFile)
{
    const int signal = std::get<0>(GetParam());
    const bool unnamed = std::get<1>(GetParam());
    std::ofstream(dir / "out.bin") << "old";
    bool caughtInTheWrite = false;
    const ChildResult r = inChild(
        [&] {
            setUnnamedTemporaries(unnamed);
            // Big enough that the write is still going on when the signal comes.
            writeFileAtomically((dir / "out.bin").string(), "--out_bin", std::vector<unsigned char>(64u << 20, 'x'));
            ::_exit(0);
        },
        [&](pid_t pid) {
            caughtInTheWrite = waitForTemporary(pid, dir);
            ::kill(pid, signal);
        });
    if (!caughtInTheWrite || r.exitedWith(0))
        GTEST_SKIP() << "the write ended before the signal came";
    EXPECT_TRUE(r.killedBy(signal)) << "status " << r.status << ": " << r.message; // ends as the signal meant
    EXPECT_EQ(slurp(dir / "out.bin"), "old");
    if (signal == SIGKILL) {
        // Uncatchable: the lock's file may stay, free, for the next run to take over and remove.
        std::vector<std::string> left = names();
        left.erase(std::remove_if(left.begin(), left.end(), [](const std::string &n) { return n.find(".lock") != std::string::npos; }),
                   left.end());
        EXPECT_EQ(left, std::vector<std::string>{"out.bin"});
        writeFileAtomically((dir / "out.bin").string(), "--out_bin", bytesOf("new"));
        EXPECT_EQ(slurp(dir / "out.bin"), "new");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

// SIGKILL cannot be caught: only an unnamed temporary file goes with the process.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(std::make_tuple(SIGINT, false), std::make_tuple(SIGTERM, false),
                                           std::make_tuple(SIGHUP, false), std::make_tuple(SIGTERM, true),
                                           std::make_tuple(SIGKILL, true)),
                         [](const auto &info) {
                             return std::string(sigabbrev_np(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_unnamed" : "_named");
                         });

TEST_F(OutFile, FileSizeLimitSignalRemovesTheTemporaryFile)
{
    // ulimit -f with SIGXFSZ left to its default: the kernel stops the process in the write.
    std::ofstream(dir / "out.bin") << "old";
    const ChildResult r = inChild([&] {
        setUnnamedTemporaries(false);
        const rlimit limit = {64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        writeFileAtomically((dir / "out.bin").string(), "--out_bin", std::vector<unsigned char>(1 << 20, 'x'));
        ::_exit(0);
    });
    EXPECT_TRUE(r.killedBy(SIGXFSZ)) << "status " << r.status << ": " << r.message;
    EXPECT_EQ(slurp(dir / "out.bin"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
}

// ---- symbolic links and read-only files -----------------------------------------------------

TEST_F(OutFile, WritesThroughSymbolicLinksEvenDanglingOnes)
{
    fs::create_directory(dir / "real");
    fs::create_symlink("real/mesh.bin", dir / "dangling.bin"); // names a file not made yet
    fs::create_symlink("dangling.bin", dir / "chain.bin");
    writeFileAtomically((dir / "chain.bin").string(), "--out_bin", bytesOf("new"));
    EXPECT_TRUE(fs::is_symlink(dir / "chain.bin"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.bin"));
    EXPECT_EQ(slurp(dir / "real" / "mesh.bin"), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"chain.bin", "dangling.bin", "real"}));
}

TEST_F(OutFile, RefusesWhatCannotBeWrittenBeforeAnyWork)
{
    fs::create_symlink("missing/mesh.bin", dir / "into-missing.bin");
    fs::create_symlink("loop-b.bin", dir / "loop-a.bin");
    fs::create_symlink("loop-a.bin", dir / "loop-b.bin");
    std::ofstream(dir / "read-only.bin") << "keep";
    fs::permissions(dir / "read-only.bin", fs::perms::owner_read | fs::perms::group_read);
    fs::create_symlink("read-only.bin", dir / "to-read-only.bin");
    struct Case {
        const char *name;
        std::string expected;
    } cases[] = {
        {"into-missing.bin", "it is a symbolic link to '" + (dir / "missing" / "mesh.bin").string() + "', whose directory '" +
                                 (dir / "missing").string() + "' does not exist"},
        {"loop-a.bin", "too many levels of symbolic links"},
        {"read-only.bin", "'" + (dir / "read-only.bin").string() + "': it is read-only"},
        {"to-read-only.bin", "the file it links to, '" + (dir / "read-only.bin").string() + "', is read-only"},
    };
    for (const Case &c : cases) {
        try {
            checkOutputTarget((dir / c.name).string(), "--out_bin");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ToolError &e) {
            EXPECT_EQ(e.code(), ExitCode::Output);
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_THROW(writeFileAtomically((dir / c.name).string(), "--out_bin", bytesOf("new")), ToolError);
    }
    EXPECT_EQ(slurp(dir / "read-only.bin"), "keep");
    EXPECT_EQ(names(), (std::vector<std::string>{"into-missing.bin", "loop-a.bin", "loop-b.bin", "read-only.bin",
                                                 "to-read-only.bin"}));
}

} // namespace
} // namespace morvex

namespace morvex {
namespace {

// ---- sets of files ------------------------------------------------------------------------------

class Sets : public OutFile {
protected:
    void TearDown() override
    {
        setCommitHook(nullptr);
        OutFile::TearDown();
    }
    std::string at(const std::string &name) const { return (dir / name).string(); }
    std::vector<std::string> withoutLocks() const
    {
        std::vector<std::string> left = names();
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string &n) { return n.find(".MorvexCLi-") == 0; }),
                   left.end());
        return left;
    }
};

TEST_F(Sets, PutEveryStagedFileInPlaceAndRemoveTheStaleOnesAskedFor)
{
    std::ofstream(dir / "mesh.bin") << "old mesh";
    std::ofstream(dir / "mesh.bin.json") << "old record";
    std::ofstream(dir / "mesh.bin.svg") << "old picture";
    std::ofstream(dir / "kept.svg") << "kept";
    std::ofstream(dir / "photo.json") << "photo";
    {
        OutputSet set;
        set.output("--out_bin", at("mesh.bin"));
        set.output("report file", at("mesh.bin.json"), OutputSet::Role::Record);
        set.stale("report file", at("mesh.bin.svg"));
        set.stale("report file", at("kept.svg"));
        set.input("--dis_pic", at("photo.json")); // a stale file's name, but read by the run: kept
        set.stale("report file", at("photo.json"));
        set.stage(at("mesh.bin"), bytesOf("new mesh"));
        set.stage(at("mesh.bin.json"), bytesOf("new record"));
        set.stageRemoval(at("mesh.bin.svg"));
        set.stageRemoval(at("photo.json"));
        EXPECT_EQ(slurp(dir / "mesh.bin"), "old mesh"); // nothing changes before the commit
        set.commit();
    }
    EXPECT_EQ(slurp(dir / "mesh.bin"), "new mesh");
    EXPECT_EQ(slurp(dir / "mesh.bin.json"), "new record");
    EXPECT_EQ(slurp(dir / "kept.svg"), "kept");
    EXPECT_EQ(slurp(dir / "photo.json"), "photo");
    EXPECT_EQ(names(), (std::vector<std::string>{"kept.svg", "mesh.bin", "mesh.bin.json", "photo.json"}));
}

TEST_F(Sets, LeftUncommittedChangeNothingAndLeaveNothing)
{
    std::ofstream(dir / "mesh.bin") << "old mesh";
    for (bool discarded : {false, true}) {
        OutputSet set;
        set.output("--out_bin", at("mesh.bin"));
        set.output("--overlay", at("dots.png"));
        set.stage(at("mesh.bin"), bytesOf("new mesh"));
        if (discarded) { // a failed run's overlay alone
            set.discard();
            set.stage(at("dots.png"), bytesOf("overlay"));
            set.commit();
        }
    }
    EXPECT_EQ(slurp(dir / "mesh.bin"), "old mesh");
    EXPECT_EQ(slurp(dir / "dots.png"), "overlay");
    EXPECT_EQ(names(), (std::vector<std::string>{"dots.png", "mesh.bin"}));
}

// The second run finds the first's lock, names its process and stops before any work.
TEST_F(Sets, ASecondRunOnAnOutputIsRefusedNamingTheFirst)
{
    auto first = std::make_unique<OutputSet>();
    first->output("--out_bin", at("mesh.bin"));
    try {
        OutputSet second;
        second.output("--out_bin", at("mesh.bin"));
        FAIL() << "accepted";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.code(), ExitCode::Output);
        EXPECT_EQ(std::string(e.what()), "--out_bin '" + at("mesh.bin") + "': another run (process " +
                                             std::to_string(::getpid()) +
                                             ") is writing it now; wait for that run to end, or give another file");
    }
    first.reset();
    EXPECT_TRUE(names().empty());
    OutputSet third;
    third.output("--out_bin", at("mesh.bin"));
    third.stage(at("mesh.bin"), bytesOf("mesh"));
    third.commit();
    EXPECT_EQ(slurp(dir / "mesh.bin"), "mesh");
}

TEST_F(Sets, RefuseAFileNamedTwice)
{
    OutputSet set;
    set.output("--out_bin", at("a.bin"));
    fs::create_symlink("a.bin", dir / "b.bin");
    try {
        set.output("--overlay", at("b.bin"));
        FAIL() << "accepted";
    } catch (const ToolError &e) {
        EXPECT_EQ(e.code(), ExitCode::Usage);
        EXPECT_EQ(std::string(e.what()), "--overlay names the same file as --out_bin ('" + at("b.bin") + "')");
    }
}

// A link to an input swapped in while the run works (the hook stands for the other program) is
// found at the commit: the input is kept and nothing is written.
TEST_F(Sets, AnOutputThatBecameALinkToAnInputIsRefusedAtTheCommit)
{
    struct Case {
        const char *name;
        bool existed; // the output was a file at the start
    } cases[] = {{"new output", false}, {"old output", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / "photo.bmp") << "photo";
        if (c.existed)
            std::ofstream(dir / "race.bin") << "old";
        OutputSet set;
        set.input("--dis_pic", at("photo.bmp"));
        set.output("--out_bin", at("race.bin"));
        set.stage(at("race.bin"), bytesOf("mesh"));
        setCommitHook([&] {
            fs::remove(dir / "race.bin");
            fs::create_symlink("photo.bmp", dir / "race.bin");
        });
        try {
            set.commit();
            ADD_FAILURE() << "committed";
        } catch (const ToolError &e) {
            EXPECT_EQ(e.code(), ExitCode::Output);
            EXPECT_EQ(std::string(e.what()), "--out_bin '" + at("race.bin") + "': it changed during the run: it now leads to '" +
                                                 at("photo.bmp") + "', not '" + at("race.bin") + "'; nothing was written");
        }
        setCommitHook(nullptr);
        EXPECT_EQ(slurp(dir / "photo.bmp"), "photo");
        EXPECT_TRUE(fs::is_symlink(dir / "race.bin"));
        fs::remove(dir / "race.bin");
        fs::remove(dir / "photo.bmp");
    }
    EXPECT_EQ(withoutLocks(), std::vector<std::string>{});
}

// The kernel's rule (fs.protected_symlinks) for a link in a sticky world-writable directory,
// applied by the writer itself: it follows the link only for the link's owner, or when the
// directory's owner owns the link. Owners are set with chown, so this runs as root.
TEST_F(Sets, LinksInStickyWorldWritableDirectoriesAreFollowedAsTheKernelWould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the links and directories other owners";
    const uid_t me = ::geteuid(), other = 4242, third = 4343;
    struct Case {
        const char *name;
        mode_t directoryMode;
        uid_t directoryOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"my link in a shared directory", 01777, me, me, true},
        {"another user's link in my sticky directory", 01777, me, other, false},
        {"the directory owner's link", 01777, other, other, true},
        {"a third user's link", 01777, other, third, false},
        {"not sticky", 0777, me, other, true},
        {"sticky, not world-writable", 01775, me, other, true},
    };
    const fs::path secret = dir / "root-only";
    std::ofstream(secret) << "secret";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path shared = dir / "shared";
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), c.directoryMode), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.directoryOwner, 0), 0);
        fs::create_symlink(secret, shared / "mesh.bin");
        ASSERT_EQ(::lchown((shared / "mesh.bin").c_str(), c.linkOwner, 0), 0);
        try {
            writeFileAtomically((shared / "mesh.bin").string(), "--out_bin", bytesOf("mesh"));
            EXPECT_TRUE(c.followed) << "followed";
            EXPECT_EQ(slurp(secret), "mesh");
        } catch (const ToolError &e) {
            EXPECT_FALSE(c.followed) << e.what();
            EXPECT_EQ(std::string(e.what()), "--out_bin '" + (shared / "mesh.bin").string() +
                                                 "': it is a symbolic link of another user (uid " +
                                                 std::to_string(c.linkOwner) + ") in the sticky world-writable directory '" +
                                                 shared.string() +
                                                 "', which the system does not follow for you; give the file it names "
                                                 "itself, or another name");
            EXPECT_EQ(slurp(secret), "secret");
        }
        std::ofstream(secret) << "secret";
        fs::remove_all(shared);
    }
}

// A stop signal at the commit (raised by the hook, so that it comes exactly there): the old set
// stays, no temporary or lock file is left, and one line says what happened.
TEST_F(Sets, AStopAtTheCommitKeepsTheOldSetAndSaysSoInOneLine)
{
    std::ofstream(dir / "mesh.bin") << "old mesh";
    std::ofstream(dir / "mesh.bin.json") << "old record";
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const ChildResult r = inChild([&] {
        ::dup2(ends[1], STDERR_FILENO);
        reportStops("MorvexCLi: error: ");
        OutputSet set;
        set.output("--out_bin", at("mesh.bin"));
        set.output("report file", at("mesh.bin.json"), OutputSet::Role::Record);
        set.stage(at("mesh.bin"), bytesOf("new mesh"));
        set.stage(at("mesh.bin.json"), bytesOf("new record"));
        setCommitHook([] { ::raise(SIGTERM); });
        set.commit();
        ::_exit(0);
    });
    ::close(ends[1]);
    std::string err;
    char buffer[256];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    EXPECT_TRUE(r.killedBy(SIGTERM)) << "status " << r.status << ": " << r.message;
    EXPECT_EQ(err, "MorvexCLi: error: run stopped by SIGTERM; no output file was changed\n");
    EXPECT_EQ(slurp(dir / "mesh.bin"), "old mesh");
    EXPECT_EQ(slurp(dir / "mesh.bin.json"), "old record");
    EXPECT_EQ(names(), (std::vector<std::string>{"mesh.bin", "mesh.bin.json"}));
}

} // namespace
} // namespace morvex
