#pragma once
// The input options that the tools share (--hdu, --row, --columns,
// --wave-unit, --range), parsed the same way for every tool that reads a
// spectrum through this library.
#include <optional>
#include <string>
#include <vector>

#include "interchange/errors/errors.h"
#include "interchange/model/spectrum.h"

namespace kora::interchange {

// One item of a tool's command line: an option with its value ("--name
// value" or "--name=value"), a flag, or an operand (empty name).
struct CommandLineItem {
  std::string name;
  std::string value;
};

// Splits a tool's command line (--help and --version are answered before,
// by platform::answerHelpOrVersion). `flags` are the options without a value.
// An option without its value is a UsageError. "--" ends the options: every
// argument after it is an operand.
std::vector<CommandLineItem> splitCommandLine(int argc, char** argv,
                                              const std::vector<std::string>& flags);

// The fixed folder of a tool: --dir (`dir`), else KORA_DIR, else ~/KORA,
// absolute. Throws ToolError when none can be named.
std::string toolsFolder(const std::optional<std::string>& dir);

// A whole number written as such ("12", "-3"), or nothing.
std::optional<long long> parseWholeNumber(const std::string& text);

// Applies option `name` ("--hdu", ...) with `value` to `options`. Returns false
// when `name` is not an input option; throws UsageError for a bad value.
bool parseInputOption(const std::string& name, const std::string& value, ImportOptions& options);

}  // namespace kora::interchange
