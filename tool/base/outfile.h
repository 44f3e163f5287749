// Output files that are either written whole or not at all.
//
// The target must be a regular file or not exist, in a directory that exists and can be written.
// Data goes to a temporary file in the target's directory, which is then renamed over it, so a
// failure leaves any existing target untouched and no temporary file behind. On Linux the
// temporary file has no name until it is complete (O_TMPFILE), so even a killed process leaves
// nothing; elsewhere it has a short fixed-length name, ".MorvexCLi-XXXXXXXX.tmp", removed on
// failure and on SIGINT, SIGTERM, SIGHUP and SIGXFSZ (Ctrl-C and console close on Windows).
// A symbolic link is written through: the file it names is replaced or created, the link stays.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvex {

// What a path that is not a regular file is, for messages: "a directory", "a FIFO (named pipe)", ...
std::string fileKind(const std::filesystem::file_status &status);

// Throws ToolError(Output) naming the option (e.g. "--out_pic") and the path when the target
// cannot be written: empty, a directory or other non-regular file, a read-only file, a missing
// or unwritable directory (tried by creating a temporary file there), a dangling link into a
// missing directory.
void checkOutputTarget(const std::string &path, const std::string &option);

// checkOutputTarget, then the atomic write; throws ToolError(Output) on any failure with the
// system's reason ("No space left on device", "Read-only file system", ...).
void writeFileAtomically(const std::string &path, const std::string &option,
                         const std::vector<unsigned char> &bytes);

// For tests: whether unnamed temporary files are tried first (Linux). With false the writer
// takes the named path that every system has.
void setUnnamedTemporaries(bool allowed);

} // namespace morvex
