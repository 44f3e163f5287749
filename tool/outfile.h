// Output files that are either written whole or not at all.
//
// The target must be a regular file or not exist, in a directory that exists. Data goes to a
// temporary file beside the target, which is then renamed over it, so a failure leaves any
// existing target untouched and no temporary file behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvex {

// What a path that is not a regular file is, for messages: "a directory", "a FIFO (named pipe)", ...
std::string fileKind(const std::filesystem::file_status &status);

// Throws ToolError(Output) naming the option (e.g. "--out_pic") and the path when the target
// cannot be written: empty, a directory or other non-regular file, or a missing directory.
void checkOutputTarget(const std::string &path, const std::string &option);

// checkOutputTarget, then the atomic write; throws ToolError(Output) on any failure.
void writeFileAtomically(const std::string &path, const std::string &option,
                         const std::vector<unsigned char> &bytes);

} // namespace morvex
