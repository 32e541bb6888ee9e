// kora-normalise: divides a spectrum at full resolution by the continuum in
// CZ.txt (or through anchors, or fitted with iterative rejection) and writes the normalised
// spectrum as text or FITS, optionally with a picture. Thin: options, summary and exit code; the
// work is the interchange library's and the continuum's.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "fit/continuum.h"
#include "interchange/continuum/anchor_curve.h"
#include "interchange/continuum/anchor_file.h"
#include "interchange/continuum/anchor_heights.h"
#include "interchange/continuum/auto_anchors.h"
#include "interchange/continuum/iterative_fit.h"
#include "interchange/fits/fits_file.h"
#include "interchange/ftxt/ftxt_writer.h"
#include "interchange/import/spectrum_import.h"
#include "interchange/normalising/normalise.h"
#include "interchange/normalising/normalised_writers.h"
#include "interchange/normalising/run_continuum.h"
#include "interchange/options/command_line.h"
#include "interchange/output/output_file.h"
#include "interchange/output/run_files.h"
#include "interchange/output/workers.h"
#include "interchange/picture/picture_module.h"
#include "platform/fixed_folder.h"
#include "platform/program_options.h"
#include "textio/plain_text.h"

namespace {

namespace ix = kora::interchange;
using ix::UsageError;

// The most that --jobs accepts; parse's message takes its number from here. It also keeps the
// value well inside an int for the cast there. The default, the processor count, is not compared
// with it.
constexpr long long kMaxJobs = 1024;

// The ranges and defaults quoted here (1001 and 7 anchor points, 10000 pieces, 100 terms) are
// plain text, while the parsing uses the ix constants: whoever changes a constant has to change
// the words too.
constexpr const char* kUsage =
    "Usage: kora-normalise [OPTIONS] [INPUT...]\n"
    "Divides a spectrum by the continuum that the kora window fitted (the four\n"
    "coefficients of CZ.txt, c = A + B*x + C*x^2 + D*x^3 with x = wavelength in\n"
    "Angstrom / 1000) and writes the normalised spectrum. Read INPUT at full\n"
    "resolution: the original FITS or text file, or F.txt. Several INPUTs are\n"
    "each normalised with the same continuum source (with --anchors, the heights\n"
    "measured on each; with --auto, anchors placed on each; with --iterative,\n"
    "the continuum fitted to each).\n"
    "\n"
    "  --dir FOLDER            the fixed folder (default: $KORA_DIR, else ~/KORA)\n"
    "  --coefficients FILE     the coefficient file (default: FOLDER/CZ.txt)\n"
    "  --output FILE           where to write (default: beside INPUT, its name\n"
    "                          without .gz and its last extension, then .norm.fits\n"
    "                          or .norm.txt); \"-\": the text to standard output\n"
    "                          (a file named - is ./-); one INPUT only\n"
    "  --output-dir DIR        write each output into DIR, named as beside INPUT\n"
    "  --format text|fits      the output's form (default: as FILE ends, .fits,\n"
    "                          .fit or .fts FITS, .txt, .dat or .csv text; any\n"
    "                          other name, or none, FITS for a FITS input and text\n"
    "                          otherwise; FITS for a text input is a table); a form\n"
    "                          that FILE's ending contradicts is a usage error\n"
    "  --plot FILE.png         also draw the spectrum with its continuum and the\n"
    "                          normalised spectrum; a FOLDER/ or an existing\n"
    "                          folder takes FOLDER/STEM.png for each INPUT, STEM\n"
    "                          the output's name without .norm.*\n"
    "  --anchors FILE          the continuum passes exactly through the anchors in\n"
    "                          FILE instead: one a line, \"wavelength [height\n"
    "                          [error]]\" (Angstrom; # starts a comment); a height\n"
    "                          left out is measured on INPUT. One to four anchors:\n"
    "                          the window's polynomial; five or more: Akima's\n"
    "                          spline. FILE may also be the .norm.fits of such a\n"
    "                          run: its given heights are kept, its measured ones\n"
    "                          measured again on INPUT.\n"
    "  --anchor-points N       a measured height is the median flux of the N points\n"
    "                          nearest its wavelength (odd, 1 to 1001; default 7)\n"
    "  --auto                  the continuum passes through anchors that kora places\n"
    "                          on INPUT's upper envelope instead: windows along\n"
    "                          ln(wavelength), each height a mean of its window's\n"
    "                          flux with absorption below and emission lines and\n"
    "                          spikes above left out, an anchor that stands out\n"
    "                          from its neighbours (a window filled by a wing)\n"
    "                          taken out, the heights smoothed as far as their\n"
    "                          errors allow; each height's error from the noise\n"
    "                          (the error column, or the flux's own scatter)\n"
    "  --auto-scale ANGSTROM   --auto: about ANGSTROM between anchors at the middle\n"
    "                          of the range, the narrowest continuum structure it\n"
    "                          follows (default: a twelfth of the range, at most\n"
    "                          about 250 Angstrom at 5000; never fewer than 16\n"
    "                          points an anchor)\n"
    "  --save-anchors FILE     also write the anchors used, heights and errors\n"
    "                          measured or placed, to edit and give to --anchors\n"
    "                          again (the same anchors make the same continuum); a\n"
    "                          FOLDER as for --plot takes FOLDER/STEM.anchors.txt\n"
    "  --iterative             fit the continuum to INPUT itself instead: a least-\n"
    "                          squares fit of the flux against the point's index\n"
    "                          (0, 1, ... over the points normalised), repeated\n"
    "                          without the points that lie too far from it\n"
    "  --function spline3|legendre\n"
    "                          the fitted function: a cubic spline of equal\n"
    "                          pieces, or a Legendre series (default spline3)\n"
    "  --order N               spline3: pieces (1 to 10000); legendre: terms (1 to\n"
    "                          100) (default 1)\n"
    "  --low-reject S          reject points more than S sigma below the fit, sigma\n"
    "                          the RMS of its residuals; 0: none (default 2)\n"
    "  --high-reject S         the same above the fit (default 0: none)\n"
    "  --niterate N            at most N passes that reject (default 10); the fit\n"
    "                          stops earlier when a pass rejects nothing\n"
    "  --grow P                a rejected point takes the P points either side of\n"
    "                          it with it (default 1)\n"
    "  --force                 replace an existing output (without it an existing\n"
    "                          output is left untouched and the run fails)\n"
    "  --hdu N|NAME            FITS: the HDU to read (default: the first that holds\n"
    "                          a spectrum)\n"
    "  --row N                 FITS image with several rows: the row (1-based)\n"
    "  --columns W,F[,E]       table or text: wavelength, flux (and error) columns,\n"
    "                          by name or 1-based number\n"
    "  --wave-unit UNIT        the wavelength unit when the file gives none:\n"
    "                          Angstrom, nm, um, m (default Angstrom)\n"
    "  --range W1:W2           only wavelengths W1..W2 (in Angstrom)\n"
    "  --jobs N                normalise N INPUTs at a time (default: the number\n"
    "                          of processors); what is written and printed is the\n"
    "                          same for any N\n"
    "  --help                  show this help and exit\n"
    "  --version               show the version and exit\n"
    "\n"
    "The continuum's error comes from the anchors' errors (a measured height's\n"
    "from the points' errors, or the noise around it), or from the iterative\n"
    "fit's covariance scaled by its residuals; with it, the output gains a\n"
    "continuum error, and the normalised error includes it.\n"
    "\n"
    "INPUT defaults to FOLDER/F.txt. Where the continuum is not positive, or a\n"
    "point is not a finite number, the normalised value is NaN (FITS) or the\n"
    "line is left out (text); the summary counts them. Outputs are never\n"
    "compressed.\n"
    "\n"
    "With several INPUTs, --output and a --plot or --save-anchors FILE are refused;\n"
    "two outputs that are one file, or an output that is an INPUT, are refused\n"
    "before anything is written. An INPUT that fails is told on standard error,\n"
    "nothing is written for it, and the others go on.\n"
    "\n"
    "Exit status: 0 after a good run (one summary line for each INPUT, in the\n"
    "order given, on standard output; on standard error with --output -), 1 when\n"
    "a spectrum cannot be normalised or written, 2 for a usage error. No file is\n"
    "written for a spectrum that fails.\n";

// The command line after parse. An optional without a value means not given. Once parse has
// returned, at most one of anchors, coefficients, autoAnchors and iterative is set; with none of
// them the continuum comes from CZ.txt in the fixed folder. The functions below rely on that when
// they test these in different orders.
struct Options {
  ix::ImportOptions import;
  std::vector<std::string> inputs;
  std::optional<std::string> dir, coefficients, output, outputDir, format, plot;
  std::optional<std::string> anchors, saveAnchors;
  int anchorPoints = ix::kDefaultAnchorPoints;
  // anchorPoints holds a number even when the option is absent, so this flag is what lets parse
  // refuse --anchor-points beside --auto, also when the number given equals the default.
  bool anchorPointsGiven = false;
  bool autoAnchors = false;
  std::optional<double> autoScale;
  bool iterative = false;
  ix::IterativeOptions fit;
  // fit starts with usable defaults and cannot show whether an option touched it; this name can,
  // and it gives the message about a missing --iterative an option that the user typed.
  std::optional<std::string> fitOption;  // the first of the fit's options given
  int jobs = ix::processorCount();
  bool force = false;
  // Compares the whole name, so "./-" stays an ordinary file.
  bool toStandardOutput() const { return output && *output == "-"; }
};

// The number must take up the whole text: for "7x" from_chars stops at the x and end is not the
// text's end, and an empty text gives an error code. An even count is refused because an odd one
// has a middle value for the median: of 7 fluxes, the 4th by size.
int anchorPoints(const std::string& value) {
  int n = 0;
  const auto [end, code] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (code != std::errc() || end != value.data() + value.size() || n < 1 ||
      n > ix::kMaxAnchorPoints || n % 2 == 0) {
    throw UsageError("--anchor-points needs an odd whole number from 1 to " +
                     std::to_string(ix::kMaxAnchorPoints) + ", not " + value);
  }
  return n;
}

// Zero is refused along with negative and non-finite numbers; run hands placeAnchors a 0 when the
// option was not given, so a given scale must differ from it.
double autoScale(const std::string& value) {
  const auto v = kora::textio::parseDecimal(value);
  if (!v || !std::isfinite(*v) || *v <= 0) {
    throw UsageError("--auto-scale needs a wavelength in Angstrom above 0, not " +
                     kora::textio::shownBytes(value));
  }
  return *v;
}

// Serves twice in wholeIn: as a bound that keeps the number inside an int, and as the mark that
// makes the message say "0 or more" instead of naming an upper limit.
constexpr long long kNoMost = std::numeric_limits<int>::max();

// A whole number from `low` to `high` (kNoMost: any) for `option`.
int wholeIn(const std::string& option, const std::string& value, long long low, long long high) {
  // The number is compared as a long long before the cast to int, so 3000000000 is refused with a
  // message instead of wrapping to another value.
  const auto n = ix::parseWholeNumber(value);
  if (!n || *n < low || *n > high) {
    throw UsageError(option + " needs a whole number " +
                     (high == kNoMost
                          ? std::to_string(low) + " or more"
                          : "from " + std::to_string(low) + " to " + std::to_string(high)) +
                     ", not " + kora::textio::shownBytes(value));
  }
  return static_cast<int>(*n);
}

// The iterative fit's options; false for any other.
bool parseFitOption(const std::string& name, const std::string& value, Options& o) {
  ix::IterativeOptions& f = o.fit;
  if (name == "--function") {
    // Both spellings are checked first, so the choice below can treat whatever is not spline3 as
    // legendre.
    if (value != "spline3" && value != "legendre")
      throw UsageError("--function needs spline3 or legendre, not " +
                       kora::textio::shownBytes(value));
    f.function = value == "spline3" ? ix::IterativeOptions::Function::Spline3
                                    : ix::IterativeOptions::Function::Legendre;
  } else if (name == "--order") {
    // Tested against the larger limit, that of the spline pieces: --function may still follow on
    // the command line, so the smaller Legendre limit has to wait until parse has seen every
    // argument.
    f.order = wholeIn(name, value, 1, ix::kMaxSplinePieces);
  } else if (name == "--low-reject" || name == "--high-reject") {
    const auto level = kora::textio::parseDecimal(value);
    // Zero passes, because it means that no point is rejected on that side; the finite test keeps
    // out infinity and NaN, and NaN would slip through the comparison with 0.
    if (!level || !std::isfinite(*level) || *level < 0) {
      throw UsageError(name + " needs a number of sigma, 0 or more, not " +
                       kora::textio::shownBytes(value));
    }
    (name == "--low-reject" ? f.lowReject : f.highReject) = *level;
  } else if (name == "--niterate") {
    f.niterate = wholeIn(name, value, 0, kNoMost);
  } else if (name == "--grow") {
    f.grow = wholeIn(name, value, 0, kNoMost);
  } else {
    // Leaves before fitOption is set, so that a name belonging to another group of options is not
    // recorded as one of the fit's.
    return false;
  }
  if (!o.fitOption)
    o.fitOption = name;
  return true;
}

// Whether a --plot or --save-anchors name is a folder for the files of every
// input: a name ending in /, or an existing folder.
bool namesFolder(const std::string& name) {
  // The slash is tested first, so a folder that does not exist yet can be named by ending it in
  // "/". stat follows links, so a link to a folder counts as a folder.
  struct stat st;
  return name.ends_with('/') || (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Fills Options or throws UsageError. The loop checks each value by itself; the rules between
// options follow it, so that they hold for any order of the arguments. An option stored here and
// given twice keeps its last value. Nothing is opened for reading; the disk is asked only whether
// a --plot or --save-anchors name is a folder.
Options parse(int argc, char** argv) {
  Options o;
  for (const auto& [name, value] :
       ix::splitCommandLine(argc, argv, {"--force", "--auto", "--iterative"})) {
    if (name.empty()) {
      o.inputs.push_back(value);
    } else if (name == "--force") {
      o.force = true;
    } else if (name == "--auto") {
      o.autoAnchors = true;
    } else if (name == "--auto-scale") {
      o.autoScale = autoScale(value);
    } else if (name == "--iterative") {
      o.iterative = true;
    } else if (parseFitOption(name, value, o)) {
    } else if (name == "--dir") {
      o.dir = value;
    } else if (name == "--coefficients") {
      o.coefficients = value;
    } else if (name == "--output") {
      o.output = value;
    } else if (name == "--output-dir") {
      o.outputDir = value;
    } else if (name == "--jobs") {
      const auto n = ix::parseWholeNumber(value);
      // The range test comes before the cast below, so no value is cut to fit the int.
      if (!n || *n < 1 || *n > kMaxJobs)
        throw UsageError("--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs));
      o.jobs = static_cast<int>(*n);
    } else if (name == "--format") {
      if (value != "text" && value != "fits")
        throw UsageError("--format needs text or fits");
      o.format = value;
    } else if (name == "--plot") {
      o.plot = value;
    } else if (name == "--anchors") {
      o.anchors = value;
    } else if (name == "--save-anchors") {
      o.saveAnchors = value;
    } else if (name == "--anchor-points") {
      o.anchorPoints = anchorPoints(value);
      o.anchorPointsGiven = true;
    } else if (!ix::parseInputOption(name, value, o.import)) {
      throw UsageError("unknown option " + name);
    }
  }
  // From here to the test of --auto with --coefficients, each pair of continuum sources is
  // refused, which leaves run and its helpers one source to deal with.
  if (o.anchors && o.coefficients)
    throw UsageError("--anchors and --coefficients: give one continuum");
  if (o.iterative && (o.anchors || o.coefficients)) {
    throw UsageError(std::string("--iterative and ") +
                     (o.anchors ? "--anchors" : "--coefficients") + ": give one continuum");
  }
  // Without this, fit options given without --iterative would be ignored without a word and CZ.txt
  // used.
  if (o.fitOption && !o.iterative)
    throw UsageError(*o.fitOption + " needs --iterative");
  // The second half of the --order check: "--order 200 --function legendre" passes the spline
  // limit inside the loop and is refused here, in whichever order the two were given.
  if (o.fit.function == ix::IterativeOptions::Function::Legendre &&
      o.fit.order > ix::kMaxLegendreTerms) {
    throw UsageError("--order of a legendre fit needs a whole number from 1 to " +
                     std::to_string(ix::kMaxLegendreTerms) + ", not " +
                     std::to_string(o.fit.order));
  }
  if (o.autoAnchors && o.iterative)
    throw UsageError("--auto and --iterative: give one continuum");
  if (o.autoAnchors && o.anchors)
    throw UsageError("--auto and --anchors: give one continuum");
  if (o.autoAnchors && o.coefficients)
    throw UsageError("--auto and --coefficients: give one continuum");
  if (o.autoAnchors && o.anchorPointsGiven)
    throw UsageError("--anchor-points measures the heights of --anchors; --auto places its own");
  if (o.autoScale && !o.autoAnchors)
    throw UsageError("--auto-scale needs --auto");
  if (o.saveAnchors && !o.anchors && !o.autoAnchors)
    throw UsageError("--save-anchors needs --anchors or --auto");
  // Walks over pointers to the optionals, so that an absent option is skipped while one given as
  // an empty text is refused. A script's unset variable thus ends in a usage error.
  for (const auto* path :
       {&o.dir, &o.coefficients, &o.output, &o.outputDir, &o.plot, &o.anchors, &o.saveAnchors}) {
    if (*path && (*path)->empty())
      throw UsageError("an empty file or folder name");
  }
  for (const std::string& input : o.inputs) {
    if (input.empty())
      throw UsageError("an empty file or folder name");
  }
  if (o.output && o.outputDir)
    throw UsageError("--output and --output-dir: give one");
  // One file name cannot hold the results of several inputs: each would replace the one before. A
  // folder gets a file for each input, named by targetsFor, so for --plot and --save-anchors only
  // a folder is accepted here.
  if (o.inputs.size() > 1) {
    if (o.output) {
      throw UsageError("--output names the output of one INPUT; with " +
                       std::to_string(o.inputs.size()) + " give --output-dir or neither");
    }
    for (const auto& [option, name] :
         {std::pair{"--plot", &o.plot}, {"--save-anchors", &o.saveAnchors}}) {
      if (*name && !namesFolder(**name)) {
        throw UsageError(std::string(option) + " " + **name + " is a file, for one INPUT; with " +
                         std::to_string(o.inputs.size()) + " give a folder (a name ending in /)");
      }
    }
  }
  // A form that the output's name contradicts is refused before anything is read.
  ix::normalisedOutputIsFits(o.output, o.format, false);
  return o;
}

// The fixed folder (see platform::toolsFixedFolder); a run needs one.
std::string fixedFolder(const Options& o) {
  return ix::toolsFolder(o.dir);
}

// lstat looks at the name itself, so a link that leads nowhere also counts as existing and is not
// replaced without --force.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a regular file is accepted and one to a device is not. A path
// with nothing there gives false: a new output is no obstacle.
bool isNotRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// What to do instead when the spectrum's output is not a regular file.
std::string notRegularAdvice(bool fits) {
  return fits ? "FITS goes to a regular file; --output - writes the text to standard output"
              : "write to standard output with --output -";
}

// The one form in which this tool prints numbers, in coefficients and warnings alike.
std::string number(double v) {
  return ix::shortestNumber(v);
}

// Where one input's files go.
struct Targets {
  std::string output;  // "standard output" for --output -
  std::optional<std::string> plot, saveAnchors;
};

// Adds a slash only where the folder's name lacks one: "pics" and "pics/" both give
// "pics/sky.png".
std::string inFolder(const std::string& folder, const std::string& name) {
  return folder + (folder.ends_with('/') ? "" : "/") + name;
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An output's name without its folder and ".norm.*" (or, where it has no
// ".norm.", its last extension).
std::string stemOf(const std::string& output) {
  // "out/sky.v2.norm.fits" becomes "sky.v2.norm.fits", where the last ".norm." stands at 6,
  // leaving "sky.v2"; "flux.dat" has none and is cut at its last dot to "flux". A dot at position
  // 0 is not cut, so ".hidden" stays whole and the stem is not emptied.
  std::string name = baseName(output);
  auto cut = name.rfind(".norm.");
  if (cut == std::string::npos || cut == 0)
    cut = name.rfind('.');
  if (cut != std::string::npos && cut > 0)
    name.resize(cut);
  return name;
}

Targets targetsFor(const Options& o, const std::string& input, bool fits) {
  Targets t;
  const std::string named = ix::normalisedOutputName(input, fits);
  // For --output - this holds words for the summary, not a path; checkOutputs and
  // refuseOneFileTwice ask toStandardOutput first and leave it out.
  if (o.output)
    t.output = o.toStandardOutput() ? "standard output" : *o.output;
  else
    t.output = o.outputDir ? inFolder(*o.outputDir, baseName(named)) : named;
  // The picture and the anchors follow the output's own name where a file was named, and otherwise
  // the name derived from INPUT, also when the text goes to standard output.
  const std::string stem = stemOf(o.output && !o.toStandardOutput() ? *o.output : named);
  // A folder is turned into a file in it; a file's name, or an option not given, comes back as it
  // was.
  const auto place = [&stem](const std::optional<std::string>& name,
                             const char* ending) -> std::optional<std::string> {
    if (name && namesFolder(*name))
      return inFolder(*name, stem + ending);
    return name;
  };
  t.plot = place(o.plot, ".png");
  t.saveAnchors = place(o.saveAnchors, ".anchors.txt");
  return t;
}

// What the messages need to know of one input, filled step by step by run. coefficients is the
// wording of whichever continuum is used, not just the four numbers; coefficientFile is empty for
// --auto and --iterative.
struct Written {
  std::string input, description, coefficientFile, coefficients;
  Targets to;
  bool fits = false;
};

// Every output is checked before any is written, so that a refusal of a
// later one does not leave the first behind.
void checkOutputs(const Options& o, const Written& w) {
  // Null for standard output, which has no folder or existing file to check; the loop passes over
  // nulls, as it does for a picture or anchors not asked for.
  const std::string* spectrum = o.toStandardOutput() ? nullptr : &w.to.output;
  for (const std::string* path : {spectrum, w.to.plot ? &*w.to.plot : nullptr,
                                  w.to.saveAnchors ? &*w.to.saveAnchors : nullptr}) {
    if (path == nullptr)
      continue;
    // Stands before the test of --force, so that --force replaces an existing regular file but
    // does not let a folder or a device through. The advice fits the spectrum alone, since a
    // picture or an anchor file has no form for standard output.
    if (isNotRegularFile(*path))
      throw ix::notRegularOutput(*path, path == spectrum ? notRegularAdvice(w.fits) : "");
    if (!o.force && exists(*path))
      throw ix::ToolError(ix::ErrorKind::Output, *path + ": exists; give --force to replace it");
    // The slash stays in the folder's name: "/a.txt" gives "/", where cutting it off would leave
    // an empty name. A path without a slash lies in the current folder.
    const auto slash = path->rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path->substr(0, slash + 1);
    // Making a file in a folder takes both rights: write to add the entry and search to reach it.
    // Asking now lets the run fail before the continuum is computed.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      throw ix::ToolError(ix::ErrorKind::Output,
                          *path + ": cannot write into its folder: " + std::strerror(errno));
    }
  }
}

std::string coefficientText(const kora::fit::FitCoefficients& c) {
  return "A=" + number(c.A) + " B=" + number(c.B) + " C=" + number(c.C) + " D=" + number(c.D);
}

// The points set aside, told on standard error.
void warnSetAside(const ix::NormalisedSpectrum& n, const std::string& coefficients) {
  // Quotients beyond the double range are added to the points with a continuum that is not
  // positive, here and in printSummary, so the warning and the summary give the same number.
  // Points that are not finite get a warning of their own, without a wavelength range.
  const ix::SetAsideCounts& aside = n.setAside;
  if (aside.continuumNotPositive + aside.outOfRange > 0) {
    std::cerr << "kora-normalise: warning: " << aside.continuumNotPositive + aside.outOfRange
              << " point(s) from " << number(n.setAsideLow) << " to " << number(n.setAsideHigh)
              << " Angstrom set aside: the continuum is not positive there"
              << (aside.outOfRange > 0 ? " or the quotient is beyond the double range" : "") << " ("
              << coefficients << ")\n";
  }
  if (aside.notFinite > 0) {
    std::cerr << "kora-normalise: warning: " << aside.notFinite
              << " point(s) set aside: wavelength, flux or error not a finite number\n";
  }
}

// An input and where its files go; the targets are unknown for an input that
// cannot be read (its own run says why).
struct InputTargets {
  std::string input;
  std::optional<Targets> to;
};

// No output may be a file the run reads (an input, the continuum's file, the
// window's F.txt) or another output, of this input or any other, under
// whatever name.
void refuseOneFileTwice(const Options& o, const std::string& coefficientFile,
                        const std::vector<InputTargets>& inputs) {
  // Gathers the names of the run, first those read and then those written, and leaves the
  // comparison to one call at the end. run calls it with a single input, runMany with all of them:
  // only the latter can see that two inputs would write the same file.
  ix::RunFiles files;
  // An input is registered even when its targets are unknown: another input's output must not
  // replace it just because it could not be read.
  for (const InputTargets& in : inputs)
    files.reads(o.inputs.empty() ? "the folder's F.txt" : "INPUT", in.input);
  // --auto and --iterative read no continuum file and come here with an empty coefficientFile,
  // which must not be registered as a name.
  if (o.anchors)
    files.reads("--anchors", *o.anchors);
  else if (!o.autoAnchors && !o.iterative)
    files.reads(o.coefficients ? "--coefficients" : "the coefficient file", coefficientFile);
  // Asks for the folder without insisting on one: a run that names all its files may have no fixed
  // folder, and then there is no F.txt to protect. Where there is one, F.txt is registered even
  // when this run does not read it.
  if (const auto folder = kora::platform::toolsFixedFolder(o.dir))
    files.reads("the folder's F.txt", *folder + "/F.txt");
  for (const InputTargets& in : inputs) {
    if (!in.to)
      continue;
    // One input keeps the options' words; several say whose output it is.
    const std::string of = inputs.size() > 1 ? in.input + "'s " : "";
    if (!o.toStandardOutput())
      files.writes(inputs.size() > 1 ? of + "output"
                   : o.output        ? "--output"
                                     : "the output",
                   in.to->output);
    if (in.to->plot)
      files.writes(inputs.size() > 1 ? of + "picture" : "--plot", *in.to->plot);
    if (in.to->saveAnchors)
      files.writes(inputs.size() > 1 ? of + "anchors" : "--save-anchors", *in.to->saveAnchors);
  }
  files.refuseOneFileTwice();
}

// On standard error when the spectrum went to standard output.
void printSummary(const Written& w, const ix::NormalisedSpectrum& n, const Options& o) {
  // Called after the outputs are in place, so the line speaks of files that are there.
  const ix::SetAsideCounts& aside = n.setAside;
  std::ostream& out = o.toStandardOutput() ? std::cerr : std::cout;
  out << "kora-normalise: " << w.input << " (" << w.description << "): " << n.written()
      << " points written, " << aside.total() << " set aside";
  if (aside.total() > 0) {
    out << " (" << aside.notFinite << " not finite, "
        << aside.continuumNotPositive + aside.outOfRange << " where the continuum fails)";
  }
  out << ", to " << w.to.output << (w.fits ? " (FITS)" : " (text)");
  if (w.to.plot)
    out << ", picture " << *w.to.plot;
  if (w.to.saveAnchors)
    out << ", anchors " << *w.to.saveAnchors;
  // The order of these cases matters to the wording: with --anchors the text already ends in the
  // anchor file's name, which run added, so only the last case adds the file of the coefficients.
  if (o.anchors || o.autoAnchors)
    out << "; continuum through " << w.coefficients << "\n";
  else if (o.iterative)
    out << "; continuum " << w.coefficients << "\n";
  else
    out << "; continuum " << w.coefficients << " from " << w.coefficientFile << "\n";
}

// The picture's line under its title: the continuum.
std::string pictureSubtitle(const Options& o, const Written& w, const ix::ContinuumRecord& r) {
  // Takes the anchors' text from the record, not from w.coefficients, because the latter names the
  // anchor file and the picture is not to show it.
  if (o.anchors || o.autoAnchors)
    return "continuum through " + ix::anchorsText(r);
  // The record itself is asked, since the lines below read its fit; w.coefficients is left for the
  // polynomial of CZ.txt.
  if (r.iterative) {
    return "continuum fitted with rejection, " + ix::iterativeOptionsText(*r.iterative) + ": " +
           std::to_string(r.iterative->rejected) + " of " + std::to_string(r.iterative->fitted) +
           " points rejected";
  }
  return "continuum A + B*x + C*x^2 + D*x^3, x = wavelength / 1000: " + w.coefficients;
}

// The file the continuum comes from (none for a fit to the input or for
// --auto). The folder only where a file is not named: a run that names both needs none.
std::string continuumFile(const Options& o) {
  // An empty name means that there is no file to read, so callers test for --auto and --iterative
  // before opening it.
  if (o.iterative || o.autoAnchors)
    return {};
  if (o.anchors)
    return *o.anchors;
  return o.coefficients ? *o.coefficients : fixedFolder(o) + "/CZ.txt";
}

// Normalises one input from beginning to end: the continuum's file, the spectrum, the names and
// their checks, the continuum, the division, the picture, the outputs, the summary. Everything
// that can refuse the run comes as early as it can, and files are put in place at the very end.
// Failures leave as exceptions, which runOne turns into messages and a status.
int run(const Options& o, const std::optional<std::string>& input) {
  Written w;
  w.input = input ? *input : fixedFolder(o) + "/F.txt";
  // Collects the continuum from whichever source: its anchors or coefficients, the points a fit
  // rejected, and the model that normaliseSpectrum divides by.
  ix::RunContinuum rc;
  w.coefficientFile = continuumFile(o);
  // The continuum's file is read ahead of the spectrum, so a malformed one ends the run before a
  // large input is imported. --auto and --iterative have nothing to read yet, as they need the
  // spectrum.
  if (o.anchors) {
    rc.anchors = ix::readAnchorFile(*o.anchors);
  } else if (!o.autoAnchors && !o.iterative) {
    ix::useCoefficients(rc, kora::fit::ReadCoefficientFile(w.coefficientFile));
    w.coefficients = coefficientText(*rc.coefficients);
  }

  // The steps below take spectrum.read, so the import is asked for those points, where kora-import
  // asks for the clean ones.
  ix::ImportedSpectrum spectrum = ix::importSpectrum(w.input, o.import, ix::KeptPoints::Read);
  w.description = spectrum.description;
  // The test includes 0 because that is the primary HDU; a negative number tells that the input
  // was not FITS.
  w.fits = ix::normalisedOutputIsFits(o.output, o.format, spectrum.hdu >= 0);
  w.to = targetsFor(o, w.input, w.fits);
  // These two checks come once the output's form, and with it the name, is known, and before the
  // continuum is computed. With several inputs runMany has compared all names already; whether an
  // output exists or its folder can be written is asked here alone, so such a refusal concerns one
  // input and the others go on.
  refuseOneFileTwice(o, w.coefficientFile, {{w.input, w.to}});
  checkOutputs(o, w);

  try {
    if (o.autoAnchors) {
      ix::AutoAnchorOptions options;
      options.scale = o.autoScale.value_or(0);
      rc.anchors = ix::placeAnchors(spectrum.read, options);
      rc.placedBy = "AUTO";
    }
    // Anchors from a file and anchors just placed take the same path from here. Under --auto,
    // anchorPoints is the default, since parse refuses the option there.
    if (o.anchors || o.autoAnchors)
      ix::passThroughAnchors(rc, spectrum.read, o.anchorPoints);
    if (o.iterative)
      ix::fitWithRejection(rc, spectrum.read, o.import, o.fit);
  } catch (const ix::ToolError& e) {
    throw e.within(w.input + ": ");
  }
  // Taken after the continuum is complete, since anchors and fit change rc up to this point. The
  // text, FITS and picture all describe the continuum from this one record.
  const ix::ContinuumRecord record = ix::continuumRecord(rc);
  // The outputs (spectrum, picture) do not name the anchor file; the terminal does.
  if (o.anchors)
    w.coefficients = ix::anchorsText(record) + " from " + kora::textio::shownBytes(*o.anchors);
  else if (o.autoAnchors)
    w.coefficients = ix::anchorsText(record);
  if (o.iterative)
    w.coefficients = ix::iterativeText(*record.iterative);
  // The points are moved out of spectrum, so anchors and fit had to be done with them before, and
  // nothing after this line may use spectrum.read. The rest of spectrum stays whole and still goes
  // to the FITS writer.
  const ix::NormalisedSpectrum n =
      ix::normaliseSpectrum(std::move(spectrum.read), o.import, rc.model);
  warnSetAside(n, w.coefficients);
  // A continuum that fails everywhere would give an output without a single normalised value; the
  // run ends here, before any output is begun.
  if (n.written() <= 0) {
    throw ix::ToolError(ix::ErrorKind::Content,
                        w.input + ": every point was set aside; nothing written");
  }
  std::string picture;
  // The picture is drawn whole in memory before the first output is started, so a failure in
  // drawing leaves neither a file nor half a text on standard output.
  if (w.to.plot) {
    picture =
        ix::drawPictureOnDemand(n, w.input, pictureSubtitle(o, w, record), rc.anchors, rc.rejected);
  }
  // The output goes to its temporary file in pieces, never held whole.
  // Standard output cannot be taken back: it goes first, and the picture's
  // file is begun only once the text is out whole.
  ix::RunOutputs outputs(o.force);
  if (o.toStandardOutput()) {
    ix::writeNormalisedText(n, w.input, record, ix::writeStandardOutput);
  } else if (w.fits) {
    // The writer is called back with the output to fill. FITS goes through its descriptor, while
    // the text below is handed over piece by piece; both end up under the rules of the same
    // RunOutputs.
    outputs.write(
        w.to.output,
        [&](ix::OutputWriter& out) {
          ix::writeNormalisedFitsTo(out.descriptor(), w.to.output, n, spectrum, record);
        },
        notRegularAdvice(true));
  } else {
    outputs.write(
        w.to.output,
        [&](ix::OutputWriter& out) {
          ix::writeNormalisedText(n, w.input, record,
                                  [&out](std::string_view piece) { out.write(piece); });
        },
        notRegularAdvice(false));
  }
  if (w.to.plot)
    outputs.write(*w.to.plot, picture);
  // Writes rc.anchors as they stand after the continuum was built, so the file holds the heights
  // and errors that were used, including the measured ones.
  if (w.to.saveAnchors)
    outputs.write(*w.to.saveAnchors, ix::anchorFileText(rc.anchors, w.input, o.anchorPoints));
  // The files have been prepared but not yet put under their names: if the picture or the anchors
  // fail above, the spectrum's old file is still there unchanged.
  outputs.putAllInPlace();
  printSummary(w, n, o);
  return 0;
}

// Shared by main and runOne, so a usage error reads the same and ends with status 2 whether parse
// found it or a later step did.
int usageFailure(const UsageError& e) {
  std::cerr << "kora-normalise: " << e.what() << "\nTry 'kora-normalise --help'.\n";
  return 2;
}

// One input's run with its failure told in words: the status it ends with.
int runOne(const Options& o, const std::optional<std::string>& input) {
  // Turns every standard exception of run into a message and a status: 0 done, 2 usage, 1 anything
  // else. That lets runMany go on to the other inputs after a failure. The narrower handlers stand
  // first because the one for std::exception would also take std::bad_alloc.
  try {
    return run(o, input);
  } catch (const UsageError& e) {
    return usageFailure(e);
  } catch (const std::bad_alloc&) {
    // Whatever step ran out (reading, normalising, the picture, writing), the
    // temporary outputs went with the unwinding.
    const auto folder = input ? std::nullopt : kora::platform::toolsFixedFolder(o.dir);
    // Names the file the run was reading: the INPUT given, else F.txt in the fixed folder, else
    // the bare name when there is no such folder to be found.
    std::cerr << "kora-normalise: " << input.value_or(folder ? *folder + "/F.txt" : "F.txt")
              << ": out of memory\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "kora-normalise: " << e.what() << "\n";
    return 1;
  }
}

// Several inputs: the continuum's file read and every output compared with
// every file of the run before anything is written; then the inputs through
// --jobs worker processes, one input at a time in each (cfitsio keeps its
// error messages for the whole process), each input's summary and messages
// printed in the order given.
int runMany(const Options& o) {
  // The result is thrown away: this reading is a check, so that a missing or malformed continuum
  // file is told once and not again for every input. Each input's run reads the file for itself.
  if (o.anchors)
    ix::readAnchorFile(*o.anchors);
  else if (!o.autoAnchors && !o.iterative)
    kora::fit::ReadCoefficientFile(continuumFile(o));
  std::vector<InputTargets> inputs;
  for (const std::string& input : o.inputs) {
    // The output's form as the input's run will find it, from its first bytes.
    const std::optional<bool> fitsInput = ix::holdsFits(input);
    // Stays empty when holdsFits gives no answer. The input is then kept in the list without
    // targets, and its own run later tells what is wrong with it.
    std::optional<Targets> to;
    if (fitsInput)
      to = targetsFor(o, input, ix::normalisedOutputIsFits(o.output, o.format, *fitsInput));
    inputs.push_back({input, to});
  }
  refuseOneFileTwice(o, continuumFile(o), inputs);
  ix::prepareFits();
  // The first function is one input's whole run and gives its status; the second puts a reason
  // reported for input i into a line that reads like the tool's other messages. statuses holds the
  // results that decide the exit code.
  const std::vector<int> statuses = ix::runInWorkers(
      o.inputs.size(), o.jobs, [&o](std::size_t i) { return runOne(o, o.inputs[i]); },
      [&o](std::size_t i, const std::string& why) {
        return "kora-normalise: " + o.inputs[i] + ": " + why + "\n";
      });
  // A single failure makes the whole run end with 1, whatever its own status was: 0, 2, 0 gives 1,
  // because 2 is kept for errors in the command line as a whole.
  return std::ranges::all_of(statuses, [](int status) { return status == 0; }) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = kora::platform::answerHelpOrVersion(argc, argv, "kora-normalise", kUsage))
    return *code;
  // Lives outside the try block because the run of a single input, after it, still uses the
  // options.
  Options options;
  try {
    options = parse(argc, argv);
    // runMany stays inside the try block, since its checks of the continuum file and of the names
    // throw; runOne below needs none, as it handles its own failures.
    if (options.inputs.size() > 1)
      return runMany(options);
  } catch (const UsageError& e) {
    return usageFailure(e);
  } catch (const std::exception& e) {
    std::cerr << "kora-normalise: " << e.what() << "\n";
    return 1;
  }
  // No value stands for F.txt in the fixed folder, which run looks up itself, so a named INPUT
  // does not depend on that folder.
  return runOne(options, options.inputs.empty() ? std::nullopt
                                                : std::optional<std::string>(options.inputs[0]));
}
