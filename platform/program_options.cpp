/*
 * Answers the first --help or --version it meets, by exact comparison; optionsEnd bounds the scan,
 * so operands after "--" are not taken for options.
 */
#include "platform/program_options.h"

#include <cstdio>
#include <string>

namespace kora::platform {

std::string_view projectVersion() {
  return KORA_VERSION;
}

int optionsEnd(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--")
      return i;
  }
  return argc;
}

std::optional<int> answerHelpOrVersion(int argc, char** argv, std::string_view program,
                                       std::string_view help) {
  for (int i = 1; i < optionsEnd(argc, argv); ++i) {
    const std::string_view arg = argv[i];
    if (arg != "--help" && arg != "--version")
      continue;
    std::string text(help);
    if (arg == "--version") {
      text = std::string(program);
      if (program != "kora")
        text += " (kora)";
      text += ' ';
      text += projectVersion();
      text += '\n';
    }
    // The flush stands first in the condition so that it runs even after a short write; text still
    // buffered can fail only there, as on a full disk.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written ? 0 : 1;
  }
  return std::nullopt;
}

}  // namespace kora::platform
