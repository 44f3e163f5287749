// The whole command line in one call: parse, run the chosen command, report. main() passes the
// process's arguments and the real streams; tests pass their own and read what was written.
#pragma once

#include "cli/console.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace morvex {

// The program's name in help and messages: the window runs the tool by it on every platform.
extern const char *const kProgramName;

// `arguments` without the program's own name. Returns the exit code (see errors.h); a failure
// has written one line "MorvexCLi: error: <message>" to the console's error stream.
int runTool(const std::vector<std::string> &arguments, Console &console);

// The options a command line would run with, as its record lists them (report_json.h's
// recordOptions), without running it. Throws ToolError(Usage) with the message the run would end in.
nlohmann::ordered_json runOptions(const std::vector<std::string> &arguments);

} // namespace morvex
