// The whole command line in one call: parse, run the chosen command, report. main() passes the
// process's arguments and the real streams; tests pass their own and read what was written.
#pragma once

#include "cli/console.h"

#include <string>
#include <vector>

namespace morvex {

// The program's name in help and messages: the window runs the tool by it on every platform.
extern const char *const kProgramName;

// `arguments` without the program's own name. Returns the exit code (see errors.h); a failure
// has written one line "MorvexCLi: error: <message>" to the console's error stream.
int runTool(const std::vector<std::string> &arguments, Console &console);

} // namespace morvex
