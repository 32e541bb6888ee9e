// kora-import: brings any spectrum file (FITS image or table, text, CSV) into
// the fixed folder as F.txt, exactly as the window reads it. Thin: options,
// summary and exit code; the work is the interchange library's.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "interchange/ftxt/binning.h"
#include "interchange/ftxt/ftxt_writer.h"
#include "interchange/import/spectrum_import.h"
#include "interchange/model/clean.h"
#include "interchange/options/command_line.h"
#include "interchange/output/output_file.h"
#include "interchange/output/run_files.h"
#include "interchange/window/window_check.h"
#include "platform/program_options.h"

namespace {

namespace ix = kora::interchange;

// main hands this text to answerHelpOrVersion. The limit of 10000 points is written out here, in
// parse's message and in run's, while the tests use ix::kMaxWindowPoints: a change of that
// constant has to be carried into the three texts by hand.
constexpr const char* kUsage =
    "Usage: kora-import [OPTIONS] INPUT\n"
    "Reads a spectrum (FITS image or table, .gz too; text or CSV) and writes it\n"
    "as F.txt, the file the kora window reads: wavelength in Angstrom and flux.\n"
    "\n"
    "  --dir FOLDER       the fixed folder to write F.txt into (default: $KORA_DIR,\n"
    "                     else ~/KORA; created if missing)\n"
    "  --print-folder     print the fixed folder (absolute; from --dir, KORA_DIR or\n"
    "                     HOME as above) and exit; no INPUT is read\n"
    "  --output FILE      write FILE instead of FOLDER/F.txt (\"-\": standard output)\n"
    "  --force            replace an existing output file (without it an existing\n"
    "                     file is left untouched and the run fails)\n"
    "  --hdu N|NAME       FITS: the HDU to read (0 = primary, 1 = first extension;\n"
    "                     default: the first HDU that holds a spectrum)\n"
    "  --row N            FITS image with several rows: the row (1-based, default 1;\n"
    "                     for IRAF multispec, the physical line N)\n"
    "  --columns W,F      table or text: the wavelength and flux columns, by name\n"
    "                     (case-insensitive) or 1-based number; W,F,E adds an error\n"
    "                     column\n"
    "  --wave-unit UNIT   the wavelength unit when the file gives none, or one we do\n"
    "                     not know: Angstrom, nm, um, m (default Angstrom)\n"
    "  --range W1:W2      keep only points with W1 <= wavelength <= W2 (in Angstrom)\n"
    "  --max-points N     more points than N: bin down to at most N points\n"
    "                     (N <= 10000)\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Points with a wavelength or flux that is not a number are dropped; descending\n"
    "spectra are reversed, unordered ones sorted; of equal wavelengths the first\n"
    "is kept. The window holds at most 10000 points: a longer spectrum is refused\n"
    "unless --max-points is given. Binning is for display and continuum placement\n"
    "only; the normalising step reads the full-resolution file you give here.\n"
    "\n"
    "Exit status: 0 after a good run (one summary line on standard output, on\n"
    "standard error with --output -), 1 when the file cannot be brought in, 2 for\n"
    "a usage error. Nothing is written when a run fails. Without --dir, KORA_DIR\n"
    "and HOME there is no fixed folder: a run that needs it fails.\n";

using ix::UsageError;

// What parse found on the command line. An optional without a value means that the option was not
// given; an empty input means that no INPUT was, which parse lets through only with
// --print-folder.
struct Options {
  ix::ImportOptions import;
  std::string input;
  std::optional<std::string> dir, output;
  bool force = false;
  bool printFolder = false;
  std::optional<std::size_t> maxPoints;
};

// Turns the arguments into Options or throws UsageError. Each option's own value is checked inside
// the loop; rules that join two arguments wait until after it, so that the order on the command
// line does not matter.
Options parse(int argc, char** argv) {
  Options o;
  for (const auto& [name, value] :
       ix::splitCommandLine(argc, argv, {"--force", "--print-folder"})) {
    // splitCommandLine gives an argument that belongs to no option with an empty name, its text in
    // value.
    if (name.empty()) {
      if (!o.input.empty())
        throw UsageError("one INPUT only (also got " + value + ")");
      o.input = value;
    } else if (name == "--force") {
      o.force = true;
    } else if (name == "--print-folder") {
      o.printFolder = true;
    } else if (name == "--dir") {
      // outputPath looks at the last character of the folder's name, so the name must have one.
      if (value.empty())
        throw UsageError("--dir needs a folder name");
      o.dir = value;
    } else if (name == "--output") {
      o.output = value;
    } else if (name == "--max-points") {
      const auto n = ix::parseWholeNumber(value);
      // The bounds are tested on the signed number, before the cast to size_t: -1 is refused here
      // instead of becoming a huge count.
      if (!n || *n < 1 || *n > static_cast<long long>(ix::kMaxWindowPoints)) {
        throw UsageError("--max-points needs a whole number from 1 to 10000");
      }
      o.maxPoints = static_cast<std::size_t>(*n);
    } else if (!ix::parseInputOption(name, value, o.import)) {
      // parseInputOption stores the reading options (such as --hdu or --range) in o.import and
      // returns false for a name it does not take, so this is reached when nobody knows the
      // option.
      throw UsageError("unknown option " + name);
    }
  }
  if (o.printFolder && !o.input.empty())
    throw UsageError("--print-folder reads no INPUT (got " + o.input + ")");
  if (o.input.empty() && !o.printFolder)
    throw UsageError("no INPUT given");
  return o;
}

// The fixed folder (see platform::toolsFixedFolder); a run needs one.
std::string fixedFolder(const Options& o) {
  return ix::toolsFolder(o.dir);
}

// FOLDER/F.txt, the folder created if missing; or the --output file.
std::string outputPath(const Options& o) {
  if (o.output)
    return *o.output;
  const std::string dir = fixedFolder(o);
  // mkdir makes one level at a time, so each leading part of the path is made in turn: "/a/b"
  // gives "/a", then "/a/b". Starting at 1 keeps a leading slash from giving an empty part.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      const std::string part = dir.substr(0, i);
      // EEXIST is the usual answer for the upper folders and for a second run, so it does not
      // count as a failure.
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
        throw ix::ToolError(ix::ErrorKind::Output,
                            part + ": cannot create the folder: " + std::strerror(errno));
      }
    }
  }
  return dir + (dir.back() == '/' ? "F.txt" : "/F.txt");
}

std::string number(double value) {
  return ix::shortestNumber(value);
}

int run(const Options& o) {
  // --print-folder ends before any import. printf may leave the line in the buffer, so the flush
  // is what brings a full disk or a closed output to light and into the exit status.
  if (o.printFolder) {
    std::printf("%s\n", fixedFolder(o).c_str());
    if (std::fflush(stdout) != 0)
      throw ix::ToolError(ix::ErrorKind::Output, "standard output: cannot write");
    return 0;
  }
  ix::ImportedSpectrum spectrum = ix::importSpectrum(o.input, o.import, ix::KeptPoints::Clean);
  // The count before any binning: the refusal below tests it, and the summary compares it with the
  // count written.
  const std::size_t kept = spectrum.clean.size();
  ix::SpectrumPoints points;
  // Exactly 10000 points pass without --max-points; 10001 are refused, because dropping or merging
  // points has to be asked for.
  if (kept > ix::kMaxWindowPoints && !o.maxPoints) {
    throw ix::ToolError(ix::ErrorKind::Content,
                        o.input + ": " + std::to_string(kept) +
                            " points, more than the window's 10000; give --max-points N to bin "
                            "them down (or --range to cut)");
  }
  points = o.maxPoints ? ix::binPoints(spectrum.clean, *o.maxPoints) : spectrum.clean;
  const std::string text = ix::formatFTxt(points);
  // The check gets the very text that will be written, and it comes before the folder is made or a
  // file touched, so a spectrum the window cannot use leaves nothing behind.
  try {
    ix::checkWindowCanUse(text);
  } catch (const ix::ToolError& e) {
    throw e.within(o.input + ": ");
  }
  const bool toStdout = o.output && *o.output == "-";
  std::string target = "standard output";
  if (toStdout) {
    ix::writeStandardOutput(text);
  } else {
    // The folder is looked up and created no earlier than this: a run to standard output, or one
    // that failed above, needs no fixed folder and makes none.
    target = outputPath(o);
    ix::RunFiles files;
    // The files read and written are registered first and compared afterwards, before the write;
    // --force does not lift this, so INPUT cannot be replaced by its own import.
    files.reads("INPUT", o.input);
    files.writes(o.output ? "--output" : "the folder's F.txt", target);
    files.refuseOneFileTwice();
    ix::writeFileAtomically(target, text, o.force);
  }
  // Built after the write has returned, so "written to" is not claimed for a failed run.
  std::string summary = "kora-import: " + std::to_string(points.size()) + " points, " +
                        number(points.wavelength.front()) + " to " +
                        number(points.wavelength.back()) + " Angstrom, written to " + target +
                        "; read " + o.input + ": " + spectrum.description;
  // Binning is told by the counts, not by the option: --max-points 5000 on 3000 points that stay
  // 3000 adds no such clause.
  if (points.size() != kept) {
    summary += "; binned " + std::to_string(kept) + " points into " + std::to_string(points.size());
  }
  summary += "; dropped " + std::to_string(spectrum.dropped.total());
  if (spectrum.dropped.total() > 0)
    summary += " (" + ix::describeDrops(spectrum.dropped) + ")";
  if (spectrum.reversed)
    summary += "; reversed (the wavelengths descended)";
  if (spectrum.sorted)
    summary += "; sorted (the wavelengths were not in order)";
  summary += "\n";
  // With --output - the standard output carries the spectrum alone, so that a program reading it
  // does not meet the summary.
  std::fputs(summary.c_str(), toStdout ? stderr : stdout);
  return 0;
}

}  // namespace

// Help and version are answered before parse, which would otherwise complain of a missing INPUT.
// Handlers are tried in order, so the usage and out-of-memory ones stand ahead of the one for
// std::exception.
int main(int argc, char** argv) {
  if (const auto code = kora::platform::answerHelpOrVersion(argc, argv, "kora-import", kUsage))
    return *code;
  // Declared outside the try blocks because the out-of-memory message below still needs the
  // INPUT's name.
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kora-import: %s\nTry 'kora-import --help'.\n", e.what());
    return 2;
  }
  try {
    return run(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kora-import: %s\nTry 'kora-import --help'.\n", e.what());
    return 2;
  } catch (const std::bad_alloc&) {
    // Whatever step ran out (reading, cleaning, binning, writing), the
    // temporary output went with the unwinding.
    std::fprintf(stderr, "kora-import: %s: out of memory\n", options.input.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kora-import: %s\n", e.what());
  }
  // Reached from the two handlers that return nothing themselves: the file could not be brought
  // in.
  return 1;
}
