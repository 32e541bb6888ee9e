// The program's entry: the application object, the main window with its
// start-up sequence, the message loop; the program ends with exit code 0 once
// the main window is closed. --help and --version are answered before the
// application object exists; any other argument is ignored.
#include "app/intxt.h"
#include "platform/forms.h"
#include "platform/program_options.h"

namespace {

constexpr char kHelp[] = R"(Usage: kora [--help | --version]
Draw one spectrum, read the wavelength and the file line under a mouse press,
and fit a continuum polynomial of degree 0 to 3 exactly through up to four
anchor points. The coefficients A, B, C, D of A + B*x + C*x^2 + D*x^3, with x
the wavelength divided by 1000, go on screen and into CZ.txt.

kora works in its fixed folder: $KORA_DIR, or ~/KORA when KORA_DIR is unset.
It reads F.txt there (the spectrum: one "wavelength flux" line a point, CR LF
line ends, at most 10000 lines of at most 80 characters), initialBMP.bmp (the
background) and TARNELL.hlp (the help text), and writes initialBMPX.bmp (the
plot as last drawn) and CZ.txt (the coefficients, one a line). kora-launch
fills a new folder, brings other spectrum files in and opens the window.
Arguments other than these options are ignored.

Options:
  --help       show this help and exit
  --version    show the version and exit

Examples:
  KORA_DIR=~/spectra/hr1544 kora

Exit status:
  0  the window was closed; a failure inside the window is shown in a box and
     the window runs on
  1  --help or --version could not write its text
  other  the window could not be opened (no display, or Qt's platform plugin
     is missing)
)";

}  // namespace

int main(int argc, char* argv[]) {
  if (const auto code = kora::platform::answerHelpOrVersion(argc, argv, "kora", kHelp))
    return *code;
  // "--" ends the options, Qt's own too: what follows is ignored.
  int optionCount = kora::platform::optionsEnd(argc, argv);
  kora::platform::TApplication application(optionCount, argv);
  kora::app::StartProgram(application);
  application.Run();
  return 0;
}
