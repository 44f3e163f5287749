// The tool's commands. Each adds itself to the tool's command line with its table of options
// and, when chosen, checks what lies between its options and does the work; progress goes to
// the console, every failure is a ToolError with its exit code.
#pragma once

#include "cli/options.h"

#include <memory>

namespace morvex {

std::unique_ptr<Command> addGenerateCommand(CLI::App &tool);
std::unique_ptr<Command> addDetectCommand(CLI::App &tool);
std::unique_ptr<Command> addPatternCommand(CLI::App &tool);
std::unique_ptr<Command> addSimulateCommand(CLI::App &tool);
std::unique_ptr<Command> addCameraCommand(CLI::App &tool);
std::unique_ptr<Command> addInspectCommand(CLI::App &tool);
std::unique_ptr<Command> addApplyCommand(CLI::App &tool);
std::unique_ptr<Command> addDiffCommand(CLI::App &tool);
std::unique_ptr<Command> addVerifyCommand(CLI::App &tool);
std::unique_ptr<Command> addExportCommand(CLI::App &tool);
std::unique_ptr<Command> addBatchCommand(CLI::App &tool);

} // namespace morvex
