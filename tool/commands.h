// The tool's commands, after the command line has been read: every option is still text, so
// that each command can say exactly which option is missing or wrong and why.
#pragma once

#include <optional>
#include <string>

namespace morvex {

struct GenerateArgs {
    std::string width, height, cols, rows, blockWidth, blockHeight, scale, theta;
    std::string photo, output, standard, startX, startY;
    bool reverse = false;
};

struct DetectArgs {
    std::string picture, cols, rows, csv;
};

struct PatternArgs {
    std::string width, height, cols, rows, blockWidth, blockHeight, startX, startY, radius, output;
};

// Each throws ToolError with the exit code for what went wrong; progress goes to standard output.
void runGenerate(const GenerateArgs &args);
void runDetect(const DetectArgs &args);
void runPattern(const PatternArgs &args);

} // namespace morvex
