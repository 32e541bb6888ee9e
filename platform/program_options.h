#pragma once
// --help and --version, the two options every program of ours takes. They are
// answered from the command line alone, before any Qt application object
// exists, so they work without a display (the manual pages are made from
// them at build time).
#include <optional>
#include <string_view>

namespace kora::platform {

// The project's version, as the build gives it ("1.0").
std::string_view projectVersion();

// Where the options end: the index of the first "--" in argv, else argc.
int optionsEnd(int argc, char** argv);

// When an argument before "--" is --help or --version, prints HELP or the
// version line ("kora 1.0", "kora-scenario (kora) 1.0") on standard output and
// returns the exit code: 0, or 1 when standard output could not take it.
// Otherwise prints nothing and returns nothing.
std::optional<int> answerHelpOrVersion(int argc, char** argv, std::string_view program,
                                       std::string_view help);

}  // namespace kora::platform
