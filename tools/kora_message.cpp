// kora-message: one modal box with a text, for the launcher, which has no
// window of its own and, started from a desktop, no terminal either: a
// failure it meets is shown here and never lost.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/forms.h"
#include "platform/program_options.h"

namespace {

constexpr char kHelp[] = R"(Usage: kora-message [--info] [--] TEXT...
Show TEXT (the arguments joined by blanks) in a modal box captioned "Kora"
with one OK button, and end when it is closed. The box has the stop icon of a
failure, or the information icon with --info.

Options:
  --info       an information box instead of a failure box
  --           what follows is TEXT, even when it starts with "--"
  --help       show this help and exit
  --version    show the version and exit

Examples:
  kora-message "kora-import: sky.fits: not a FITS file or a text spectrum"

Exit status:
  0  the box was shown and closed
  2  a usage error (no TEXT)
)";

}  // namespace

int main(int argc, char* argv[]) {
  if (const auto code = kora::platform::answerHelpOrVersion(argc, argv, "kora-message", kHelp))
    return *code;
  int first = 1;
  const bool failure = !(first < argc && std::string_view(argv[first]) == "--info");
  if (!failure)
    ++first;
  if (first < argc && std::string_view(argv[first]) == "--")
    ++first;
  std::string text;
  for (int i = first; i < argc; ++i) {
    if (i > first)
      text += ' ';
    text += argv[i];
  }
  if (text.empty()) {
    std::fputs("usage: kora-message [--info] [--] TEXT...\n", stderr);
    return 2;
  }
  kora::platform::TApplication application(argc, argv);
  kora::platform::showMessageBox("Kora", text, failure);
  return 0;
}
