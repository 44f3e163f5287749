// Output files that are either written whole or not at all, alone or as a set.
//
// A target must be a regular file or not exist, in a directory that exists and can be written.
// Data goes to a temporary file in the target's directory, which is then renamed over it, so a
// failure leaves any existing target untouched and no temporary file behind. On Linux the
// temporary file has no name until it is complete (O_TMPFILE), so even a killed process leaves
// nothing while it writes; elsewhere, and once complete, it has a short fixed-length name,
// ".MorvexCLi-XXXXXXXX.tmp", removed on failure and on SIGINT, SIGTERM, SIGHUP and SIGXFSZ
// (Ctrl-C and console close on Windows).
//
// A symbolic link is written through (the file it names is replaced or created, the link
// stays), except where the kernel would refuse to follow it: a link in a sticky world-writable
// directory (/tmp) whose owner is neither the user nor the directory's owner.
//
// OutputSet: the files of one run (a mesh, its record, its picture) put in place together, for
// any command that writes more than one file. Each output is checked and locked before the
// work; its content is staged in a temporary file when known; commit() checks every output
// again and renames the staged files in place one after another, with the stop signals held
// back. A record, whose content vouches for the others (their SHA-256), is taken away before
// any other file is replaced and put in place after all of them: whoever finds a record finds
// the files it describes. A failed rename puts the old files back. A second run on an output
// that a run holds stops with ToolError(Output) naming the holder's process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvex {

// What a path that is not a regular file is, for messages: "a directory", "a FIFO (named pipe)", ...
std::string fileKind(const std::filesystem::file_status &status);

// Throws ToolError(Output) naming the option (e.g. "--out_pic") and the path when the target
// cannot be written: empty, a directory or other non-regular file, a read-only file, a missing
// or unwritable directory (tried by creating a temporary file there), a dangling link into a
// missing directory, a link the kernel would not follow.
void checkOutputTarget(const std::string &path, const std::string &option);

// A set of one file: checkOutputTarget, the lock, the write and the rename; throws
// ToolError(Output) on any failure with the system's reason ("No space left on device", ...).
void writeFileAtomically(const std::string &path, const std::string &option,
                         const std::vector<unsigned char> &bytes);

class OutputSet {
public:
    enum class Role {
        File,   // an output like any other
        Record, // describes the others: away first, back last (see above)
    };

    OutputSet();
    // Removes the staged files of a set that was not committed, and releases its locks.
    ~OutputSet();
    OutputSet(const OutputSet &) = delete;
    OutputSet &operator=(const OutputSet &) = delete;

    // An input of the run, which no output may be when the set is committed (the commands refuse
    // the same file at the start, with their own words).
    void input(const std::string &option, const std::string &path);

    // An output, checked as checkOutputTarget checks it and locked against other runs; `option`
    // names it in messages. Throws ToolError(Usage) for a file named twice in the set.
    void output(const std::string &option, const std::string &path, Role role = Role::File);

    // A file an earlier run left beside the outputs that would no longer describe them (a record
    // the run does not write). Locked like an output; never followed through a link.
    void stale(const std::string &option, const std::string &path);
    // The stale file is to go: the commit removes it if it is a regular file, and keeps it when
    // the commit fails.
    void stageRemoval(const std::string &path);

    // The content of an output, written now to a temporary file beside it. An output never
    // staged is left as it is by the commit.
    void stage(const std::string &path, const std::vector<unsigned char> &bytes);

    // Drops whatever was staged: a commit after it changes only what is staged anew (a failed
    // run's overlay alone, say).
    void discard();

    // Puts the staged outputs in place and removes the stale files: Throws ToolError(Output) when
    // an output changed during the run (it became a link, or is now an input) or a rename fails;
    // the old files are then all back.
    void commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Has the stop signals (Ctrl-C and console close on Windows) print one line on standard error,
// `prefix` + "run stopped by SIGTERM; ...", saying whether the outputs were changed, before the
// process ends as the signal asks. Installed for good at the first call.
void reportStops(const std::string &prefix);

// For tests: whether unnamed temporary files are tried first (Linux). With false the writer
// takes the named path that every system has.
void setUnnamedTemporaries(bool allowed);

// For tests: run at the start of every commit, before the outputs are checked again, to change
// the files as a concurrent program would at that moment. Empty: none.
void setCommitHook(std::function<void()> hook);

} // namespace morvex
