// Text across the command-line boundary. Inside the tool every string is UTF-8, which is what
// std::filesystem::u8path expects of the paths. On Windows the narrow argv and the console
// streams use the ANSI code page instead, so arguments are taken from the wide command line and
// messages are converted back; elsewhere both are passed through unchanged.
#pragma once

#include <string>
#include <vector>

namespace morvex {

// The program's arguments, argv[0] included, as UTF-8.
std::vector<std::string> utf8Arguments(int argc, char **argv);

// A UTF-8 message in the encoding that a reader of the tool's output decodes it with.
std::string toConsoleText(const std::string &utf8);

} // namespace morvex
