// The tool's one error type: a message for standard error and the exit code it ends with.
#pragma once

#include <stdexcept>
#include <string>

namespace morvex {

// Distinct exit codes so that a script can tell what went wrong; listed in --help.
enum class ExitCode : int {
    Ok = 0,
    Internal = 1,  // a fault of the tool itself
    Usage = 2,     // bad or missing option
    Input = 3,     // an input image, mesh file or camera profile cannot be read or used
    Detection = 4, // the dot grid cannot be found or ordered; the photos do not determine a camera
    Output = 5,    // the output file cannot be written
    Difference = 6, // diff: two meshes differ by more than the threshold given
    Tolerance = 7,  // generate: the mesh was written, but a figure is beyond its limit
    Stopped = 8,    // batch: stopped by Ctrl-C or SIGTERM before every unit ran
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitCode code, const std::string &message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

// The dot grid cannot be found or ordered.
[[noreturn]] inline void failDetection(const std::string &message) { throw ToolError(ExitCode::Detection, message); }

// A dot too far from where its neighbours place it for the mesh to follow it; a distinct type
// so that the command line can name the option that sets the limit and mark the dot on the
// overlay. row and col count from 0 at the top left (the message counts from 1).
class DamagedDotError : public ToolError {
public:
    DamagedDotError(const std::string &message, int row, int col)
        : ToolError(ExitCode::Detection, message), row_(row), col_(col)
    {
    }
    int row() const { return row_; }
    int col() const { return col_; }

private:
    int row_;
    int col_;
};

} // namespace morvex
