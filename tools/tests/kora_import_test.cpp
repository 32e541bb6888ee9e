// kora-import as scripts and the launcher call it: options, exit codes, the
// summary line, what is (not) written; and real spectra from Debian packages
// brought in and loaded by the real window through kora-scenario, with the
// point count the summary reports and wavelengths worked out independently.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using kora::testing::readWholeFile;

std::string readFile(const fs::path& path) {
  return readWholeFile(path);
}

struct Run {
  int exit = -1;
  std::string out, err;
};

class Workspace {
 public:
  Workspace() : scratch_("kora-import-tool"), root_(scratch_.root()) {}
  fs::path path(const std::string& name) const { return root_ / name; }
  fs::path write(const std::string& name, const std::string& bytes) const {
    return scratch_.write(name, bytes);
  }
  // Runs a program with `args` (each quoted for the shell), KORA_DIR set to
  // `koraDir` (or unset when empty).
  Run run(const std::string& program, const std::vector<std::string>& args,
          const std::string& koraDir = "", const std::string& input = "") const {
    std::string command = koraDir.empty() ? "env -u KORA_DIR " : "env KORA_DIR='" + koraDir + "' ";
    command += "HOME='" + root_.string() + "' '" + program + "'";
    for (const auto& a : args)
      command += " '" + a + "'";
    if (!input.empty())
      command += " < '" + write("stdin.txt", input).string() + "'";
    command += " > '" + path("out.txt").string() + "' 2> '" + path("err.txt").string() + "'";
    const int status = std::system(command.c_str());
    Run r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(path("out.txt"));
    r.err = readFile(path("err.txt"));
    return r;
  }
  Run import(const std::vector<std::string>& args, const std::string& koraDir = "") const {
    return run(KORA_IMPORT, args, koraDir);
  }

 private:
  kora::testing::ScratchFolder scratch_;
  fs::path root_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

const std::string kThree = "# three points\nwave flux\n4002 3\n4000 1\n4001 2\n";

TEST(KoraImportOptions, UsageErrorsExitTwoAndNeedNoDisplay) {
  Workspace w;
  const auto input = w.write("s.txt", kThree).string();
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"--bogus", input},
      {input, input},
      {"--max-points", "10001", input},
      {"--max-points", "0", input},
      {"--wave-unit", "furlong", input},
      {"--range", "5:1", input},
      {"--range", "5", input},
      {"--columns", "1", input},
      {"--row", "0", input},
      {"--hdu", "-1", input},
      {"--dir"},
  };
  for (const auto& args : usage) {
    const auto r = w.import(args);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_EQ(r.err.rfind("kora-import: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const auto help = w.run(KORA_IMPORT, {"--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.out.find("--max-points N"), std::string::npos);
  EXPECT_NE(help.out.find("the normalising step reads the full-resolution file"),
            std::string::npos);
  const auto version = w.run(KORA_IMPORT, {"--version"});
  EXPECT_EQ(version.exit, 0);
  EXPECT_EQ(version.out, std::string("kora-import (kora) ") + KORA_VERSION + "\n");
}

TEST(KoraImportOutput, TheFixedFolderIsCreatedAndAnExistingFileReplacedOnlyWithForce) {
  Workspace w;
  const auto input = w.write("s.txt", kThree).string();
  const auto folder = w.path("deep/KORA").string();
  const auto first = w.import({input}, folder);
  ASSERT_EQ(first.exit, 0) << first.err;
  EXPECT_EQ(readFile(folder + "/F.txt"), "4000 1\r\n4001 2\r\n4002 3\r\n");
  EXPECT_EQ(first.out, "kora-import: 3 points, 4000 to 4002 Angstrom, written to " + folder +
                           "/F.txt; read " + input +
                           ": text, columns wave,flux; dropped 0; sorted (the wavelengths were not "
                           "in order)\n");
  EXPECT_EQ(first.err, "");

  w.write("t.txt", "5000 1\n5001 2\n");
  const auto again = w.import({w.path("t.txt").string()}, folder);
  EXPECT_EQ(again.exit, 1);
  EXPECT_EQ(again.err, "kora-import: " + folder + "/F.txt: exists; give --force to replace it\n");
  EXPECT_EQ(readFile(folder + "/F.txt"), "4000 1\r\n4001 2\r\n4002 3\r\n");
  EXPECT_EQ(w.import({"--force", "--dir", folder, w.path("t.txt").string()}).exit, 0);
  EXPECT_EQ(readFile(folder + "/F.txt"), "5000 1\r\n5001 2\r\n");

  // Without --dir and KORA_DIR: ~/KORA.
  EXPECT_EQ(w.import({input}).exit, 0);
  EXPECT_TRUE(fs::exists(w.path("KORA/F.txt")));
  // A failed run writes nothing.
  const auto bad = w.import(
      {"--output", w.path("out/F.txt").string(), w.write("bad.txt", "4000 1\n4001 x\n").string()});
  EXPECT_EQ(bad.exit, 1);
  EXPECT_EQ(bad.err,
            "kora-import: " + w.path("bad.txt").string() + ": line 2: 'x' is not a number\n");
  EXPECT_FALSE(fs::exists(w.path("out")));
}

TEST(KoraImportOutput, StandardOutputCarriesOnlyTheDataAndTheSummaryGoesToStandardError) {
  Workspace w;
  const auto r =
      w.import({"--output", "-", "--range", "4000.5:5000", w.write("s.txt", kThree).string()});
  ASSERT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "4001 2\r\n4002 3\r\n");
  EXPECT_NE(r.err.find("2 points, 4001 to 4002 Angstrom, written to standard output"),
            std::string::npos);
  EXPECT_NE(r.err.find("dropped 1 (1 outside the range)"), std::string::npos);
  const auto none = w.import({"--output", "-", w.path("missing.txt").string()});
  EXPECT_EQ(none.exit, 1);
  EXPECT_EQ(none.out, "");
}

// A pipe is refused at once, not waited on; "-" is a file's name, never
// standard input.
TEST(KoraImportInput, APipeIsRefusedAndStandardInputIsNeverRead) {
  Workspace w;
  const auto pipe = w.path("pipe.txt").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const auto piped = w.run("timeout", {"60", KORA_IMPORT, "--output", "-", pipe});
  EXPECT_EQ(piped.exit, 1);
  EXPECT_EQ(piped.err, "kora-import: " + pipe + ": is not a regular file\n");
  const auto dash = w.run(KORA_IMPORT, {"--output", "-", "-"}, "", kThree);
  EXPECT_EQ(dash.exit, 1);
  EXPECT_EQ(dash.out, "");
  EXPECT_EQ(dash.err, "kora-import: -: No such file or directory\n");
}

// Text as the window reads it (an F.txt ends at its Ctrl-Z), with a first
// line that is data unless the columns read hold words, and a header whose
// names reach the summary only on one line and cut.
TEST(KoraImportInput, TextIsReadAsWrittenAndItsHeaderShownSafely) {
  const struct {
    const char* name;
    std::string text;
    std::string columns;
  } cases[] = {
      {"fTxtEndingInCtrlZ", "4000 1\r\n4001 2\r\n\x1a", "1,2"},
      {"byteOrderMark",
       "\xEF\xBB\xBF"
       "4000 1\n4001 2\n",
       "1,2"},
      {"wordsInAThirdColumn", "4000 1 ok\n4001 2 bad\n", "1,2"},
      {"csvWithAQualityColumn", "4000,1,good\n4001,2,bad\n", "1,2 (comma-separated)"},
      {"headerThatSetsTheTitleAndClearsTheScreen", "\x1b]0;pwned\x07\x1b[2J flux\n4000 1\n4001 2\n",
       "\\x1B]0;pwned\\x07\\x1B[2J,flux"},
      {"headerFieldOfAnyLength", std::string(1000, 'w') + " flux\n4000 1\n4001 2\n",
       std::string(80, 'w') + "\xE2\x80\xA6,flux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    const auto input = w.write("s.txt", c.text).string();
    const auto r = w.import({"--output", "-", input});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out, "4000 1\r\n4001 2\r\n");
    EXPECT_EQ(r.err,
              "kora-import: 2 points, 4000 to 4001 Angstrom, written to standard output; "
              "read " +
                  input + ": text, columns " + c.columns + "; dropped 0\n");
  }
}

// A header field of tens of megabytes is held once, as the file's own bytes:
// the run fits in an address space that a few copies of it would overflow.
TEST(KoraImportInput, AHugeHeaderFieldIsNotCopied) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
#endif
  Workspace w;
  const auto input = w.write("s.txt", "wave " + std::string(64 << 20, 'x') + "\n4000 1\n").string();
  const auto r = w.run(
      "sh", {"-c", "ulimit -v 320000 && exec \"$0\" \"$@\"", KORA_IMPORT, "--output", "-", input});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.err.find("text, columns wave," + std::string(80, 'x') + "\xE2\x80\xA6; dropped 0"),
            std::string::npos);
}

// "--" ends the options: what follows is INPUT, even a name like an option.
TEST(KoraImportOptions, DoubleDashEndsTheOptions) {
  Workspace w;
  const auto input = w.write("s.txt", kThree).string();
  const auto r = w.import({"--output", "-", "--", input});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "4000 1\r\n4001 2\r\n4002 3\r\n");
  const auto named = w.import({"--output", "-", "--", "--help"});
  EXPECT_EQ(named.exit, 1);
  EXPECT_EQ(named.err, "kora-import: --help: No such file or directory\n");
  const auto two = w.import({"--output", "-", "--", input, "--"});
  EXPECT_EQ(two.exit, 2);
  EXPECT_EQ(two.err.rfind("kora-import: one INPUT only (also got --)\n", 0), 0u) << two.err;
}

// Run out of memory (here while reading: 25 million points, under a 300 MB
// address space), a tool says so in its words and leaves nothing behind.
TEST(KoraImportOutput, OutOfMemoryIsToldInWordsAndNothingIsWritten) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
#endif
  Workspace w;
  const auto input = w.path("many.txt.gz").string();
  ASSERT_EQ(std::system(("yes '4000 1' | head -n 25000000 | gzip -1 > '" + input + "'").c_str()),
            0);
  fs::create_directory(w.path("K"));
  const auto r = w.run("sh", {"-c", "ulimit -v 300000 && exec \"$0\" \"$@\"", KORA_IMPORT, "--dir",
                              w.path("K").string(), input});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "kora-import: " + input + ": out of memory\n");
  EXPECT_TRUE(fs::is_empty(w.path("K")));
}

struct SameFile {
  const char* name;
  std::vector<std::string> args;  // "@NAME": a file of the workspace
  std::string message;            // "@" as above
};

TEST(KoraImportOutput, AnOutputThatIsTheInputIsAUsageErrorAndLeavesIt) {
  const SameFile cases[] = {
      {"--output through a link",
       {"--force", "--output", "@alias/s.txt", "@s.txt"},
       "INPUT @s.txt and --output @alias/s.txt are one file"},
      {"the folder's F.txt as INPUT",
       {"--force", "--dir", "@K", "@K/F.txt"},
       "INPUT @K/F.txt and the folder's F.txt @K/F.txt are one file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    fs::create_directory(w.path("K"));
    w.write("K/F.txt", kThree);
    w.write("s.txt", kThree);
    fs::create_directory_symlink(w.path(""), w.path("alias"));
    const auto at = [&w](std::string text) {
      for (auto i = text.find('@'); i != std::string::npos; i = text.find('@'))
        text.replace(i, 1, w.path("x").parent_path().string() + "/");
      return text;
    };
    std::vector<std::string> args;
    for (const auto& a : c.args)
      args.push_back(at(a));
    const auto r = w.import(args);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_EQ(r.err, "kora-import: " + at(c.message) + "\nTry 'kora-import --help'.\n");
    EXPECT_EQ(readFile(w.path("s.txt")), kThree);
    EXPECT_EQ(readFile(w.path("K/F.txt")), kThree);
  }
}

TEST(KoraImportOutput, MoreThanTenThousandPointsNeedMaxPointsAndAreBinnedToExactlyN) {
  Workspace w;
  std::string text;
  for (int i = 0; i < 30000; ++i)
    text += std::to_string(3000 + i) + " 1\n";
  const auto input = w.write("long.txt", text).string();
  const auto refused = w.import({"--output", w.path("F.txt").string(), input});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.err.find("30000 points, more than the window's 10000; give --max-points"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(w.path("F.txt")));
  const auto binned =
      w.import({"--output", w.path("F.txt").string(), "--max-points", "10000", input});
  ASSERT_EQ(binned.exit, 0) << binned.err;
  const auto written = lines(readFile(w.path("F.txt")));
  ASSERT_EQ(written.size(), 10000u);
  EXPECT_EQ(written.front(), "3001 1\r");  // mean of 3000, 3001, 3002
  EXPECT_NE(binned.out.find("binned 30000 points into 10000"), std::string::npos);
}

// A one-dimensional FITS image of doubles with `cards` between NAXIS1 and END.
std::string fitsImage(const std::vector<std::string>& cards, const std::vector<double>& pixels) {
  std::vector<std::string> header = {"SIMPLE  = T", "BITPIX  = -64", "NAXIS   = 1",
                                     "NAXIS1  = " + std::to_string(pixels.size())};
  header.insert(header.end(), cards.begin(), cards.end());
  header.push_back("END");
  std::string bytes;
  for (auto card : header) {
    card.resize(80, ' ');
    bytes += card;
  }
  bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
  for (const double p : pixels) {
    unsigned char raw[8];
    std::memcpy(raw, &p, 8);
    for (int i = 7; i >= 0; --i)
      bytes += static_cast<char>(raw[i]);
  }
  bytes.resize((bytes.size() + 2879) / 2880 * 2880, '\0');
  return bytes;
}

struct Unusable {
  const char* name;
  std::string file, bytes, reason;
};

// What the window would fail on at start, or at every press, is refused
// before any output is written: F.txt in the folder (kept as it was even with
// --force), --output FILE and --output -.
TEST(KoraImportOutput, AnFTxtTheWindowCannotUseIsRefusedAndNothingWritten) {
  const std::vector<std::string> linear = {"CRVAL1  = 4000", "CDELT1  = 1", "CRPIX1  = 1"};
  auto withCard = [&](const std::string& card) {
    auto cards = linear;
    cards.push_back(card);
    return cards;
  };
  const Unusable cases[] = {
      {"fluxesAllZero", "zero.txt", "4000 0\n4001 0\n",
       "the largest flux is 0: the window cannot scale it"},
      {"largestFluxZero", "negative.txt", "4000 -2\n4001 0\n4002 -1\n",
       "the largest flux is 0: the window cannot scale it"},
      {"bscaleZero", "bscale.fits", fitsImage(withCard("BSCALE  = 0"), {1, 2, 3}),
       "the largest flux is 0: the window cannot scale it"},
      {"fluxRatioBeyondDoubles", "ratio.txt", "4000 -1e300\n4001 1e-300\n",
       "fluxes from -1e+300 to 1e-300: scaled to the largest, they leave the window's flux axis"},
      {"fluxRowBeyondIntegers", "deep.txt", "4000 -1e10\n4001 1\n",
       "fluxes from -1e+10 to 1: scaled to the largest, they leave the window's flux axis"},
      {"waveWithoutUnitReadAsMetres", "wave.fits",
       fitsImage(withCard("CTYPE1  = 'WAVE'"), {1, 2, 3}),
       "wavelengths of 4.002e+13 Angstrom: was CUNIT1 missing?"},
      {"referencePixelBeyondReach", "crpix.fits",
       fitsImage({"CRVAL1  = 4000", "CDELT1  = 1", "CRPIX1  = 1E300"}, {1, 2, 3}),
       "wavelengths of -1e+300 Angstrom: the window's axis cannot draw them"},
      {"wavelengthLabelsBeyondIntegers", "far.txt", "1e10 1\n1.00000001e10 2\n",
       "wavelengths of 10000000100 Angstrom: was CUNIT1 missing?"},
      {"spanWiderThanTheAxis", "wide.txt", "4000 1\n204000 2\n",
       "the wavelengths span 2e+05 Angstrom, more than the window's axis can draw: cut with "
       "--range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    const auto input = w.write(c.file, c.bytes).string();
    const std::string expected = "kora-import: " + input + ": " + c.reason + "\n";
    const auto piped = w.import({"--output", "-", input});
    EXPECT_EQ(piped.exit, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, expected);
    const auto named = w.import({"--output", w.path("out.F.txt").string(), input});
    EXPECT_EQ(named.exit, 1);
    EXPECT_EQ(named.err, expected);
    EXPECT_FALSE(fs::exists(w.path("out.F.txt")));
    const auto folder = w.path("KORA");
    fs::create_directory(folder);
    w.write("KORA/F.txt", "4000 1\r\n");
    const auto forced = w.import({"--force", input}, folder.string());
    EXPECT_EQ(forced.exit, 1);
    EXPECT_EQ(forced.err, expected);
    EXPECT_EQ(readFile(folder / "F.txt"), "4000 1\r\n");
  }
}

// Without CRPIX1 the reference pixel is 0 (astropy's WCS gives 4002, 4004 ...
// for these cards), and the summary says it was taken so; infinite pixels are
// counted apart from blank ones.
TEST(KoraImportSummary, AMissingCrpix1AndInfinitePixelsAreSaid) {
  Workspace w;
  const double inf = std::numeric_limits<double>::infinity();
  const auto input =
      w.write("s.fits", fitsImage({"CRVAL1  = 4000", "CDELT1  = 2"}, {1, inf, std::nan(""), 4}))
          .string();
  const auto r = w.import({"--output", "-", input});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "4002 1\r\n4008 4\r\n");
  EXPECT_EQ(r.err,
            "kora-import: 2 points, 4002 to 4008 Angstrom, written to standard output; read " +
                input +
                ": HDU 0, linear (CRVAL1/CDELT1), CRPIX1 missing, taken as 0; dropped 2 (1 "
                "blank pixel or null value, 1 infinite value)\n");
}

// The window's own reading of what kora-import wrote: start, dump, close.
std::vector<std::string> loadInWindow(const Workspace& w, const fs::path& folder, int points) {
  fs::copy_file(KORA_BACKGROUND_BMP, folder / "initialBMP.bmp",
                fs::copy_options::overwrite_existing);
  const std::string script =
      "start\ndump\ndump Wavelength 1 " + std::to_string(points) + "\nclose\n";
  const auto r = w.run(KORA_SCENARIO, {"--dir", folder.string(), "-"}, "", script);
  EXPECT_EQ(r.exit, 0) << r.err;
  return lines(r.out);
}

struct RealFile {
  const char* file;
  std::vector<std::string> args;
  int points;
  std::string solution;
  // Line number (1-based), wavelength and flux worked out independently
  // (python3 on the raw header cards and big-endian pixels).
  std::vector<std::tuple<int, double, double>> expected;
};

TEST(KoraImportRealSpectra, TheWindowLoadsThePointsTheSummaryReports) {
  const RealFile files[] = {
      {"G2.fits",
       {},
       2684,
       "HDU 0, linear (CRVAL1/CD1_1)",
       {{1, 3500.0, 1144.8963623046875},
        {1342, 4459.05814585356, 46743.50390625},
        {2684, 5418.831473023939, 85967.96875}}},
      {"fs2temp.fits",
       {},
       4096,
       "HDU 0, log-linear (CRVAL1/CDELT1, DC-FLAG=1)",
       {{1, 3699.999999999958, 28624.453125},
        {2048, 5267.372428448005, 363143.78125},
        {4096, 7499.999999999916, 531537.375}}},
      {"sdssAstar.fits.gz",
       {"--row", "1"},
       3815,
       "HDU 0, row 1, SDSS log-linear (COEFF0/COEFF1)",
       {{1, 3828.2474331682283, 510.0979919433594},
        {1907, 5937.450473021954, 136.07899475097656},
        {3815, 9212.977276685564, 29.34510040283203}}},
      {"qsohw2010.fits.gz",
       {},
       7978,
       "HDU 0, IRAF multispec spec1 pixel array",
       {{1, 1275.26, 8.130999565124512},
        {3989, 3194.48, 2.0209999084472656},
        {7978, 8003.87, 0.5479999780654907}}},
      {"g13831.dat", {}, 70, "text, columns 1,2", {{1, 3220, 17.08}, {70, 9200, 16.10}}},
  };
  for (const auto& real : files) {
    SCOPED_TRACE(real.file);
    Workspace w;
    const auto folder = w.path("KORA");
    std::vector<std::string> args = real.args;
    args.push_back(std::string(KORA_TEST_DATA) + "/" + real.file);
    const auto r = w.import(args, folder.string());
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("kora-import: " + std::to_string(real.points) + " points, ", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find(real.solution), std::string::npos) << r.out;
    const auto written = lines(readFile(folder / "F.txt"));
    ASSERT_EQ(written.size(), static_cast<std::size_t>(real.points));
    for (const auto& [line, wavelength, flux] : real.expected) {
      double w1 = 0, f1 = 0;
      ASSERT_EQ(std::sscanf(written[line - 1].c_str(), "%lf %lf", &w1, &f1), 2);
      EXPECT_NEAR(w1, wavelength, 1e-9 * wavelength) << "line " << line;
      EXPECT_EQ(f1, flux) << "line " << line;
    }
    const auto window = loadInWindow(w, folder, real.points);
    EXPECT_NE(std::find(window.begin(), window.end(), "PointCount=" + std::to_string(real.points)),
              window.end());
    for (int i = 1; i <= real.points; ++i) {
      const std::string prefix = "Wavelength[" + std::to_string(i) + "]=";
      const auto at = std::find_if(window.begin(), window.end(),
                                   [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
      ASSERT_NE(at, window.end()) << prefix;
      EXPECT_EQ(std::strtod(at->c_str() + prefix.size(), nullptr),
                std::strtod(written[i - 1].c_str(), nullptr))
          << prefix;
    }
    for (const auto& l : window)
      EXPECT_EQ(l.rfind("failure:", 0), std::string::npos) << l;
  }
}

// The widest span kora-import lets through is one the window reads a press on;
// one Angstrom more and the window's presses fail.
TEST(KoraImportRealSpectra, TheWidestSpanAcceptedIsTheWidestTheWindowReadsAPressOn) {
  Workspace w;
  const auto folder = w.path("KORA");
  fs::create_directories(folder);
  fs::copy_file(KORA_BACKGROUND_BMP, folder / "initialBMP.bmp");
  auto failures = [&] {
    const auto r =
        w.run(KORA_SCENARIO, {"--dir", folder.string(), "-"}, "", "start\npress 400 200\nclose\n");
    std::vector<std::string> found;
    for (const auto& l : lines(r.out)) {
      if (l.rfind("failure:", 0) == 0)
        found.push_back(l);
    }
    return found;
  };
  const auto accepted =
      w.import({"--force", w.write("fits.txt", "4000 1\n153999 2\n").string()}, folder.string());
  ASSERT_EQ(accepted.exit, 0) << accepted.err;
  EXPECT_EQ(failures(), std::vector<std::string>{});
  const auto refused =
      w.import({"--force", w.write("wide.txt", "4000 1\n154000 2\n").string()}, folder.string());
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.err.find("more than the window's axis can draw"), std::string::npos);
  w.write("KORA/F.txt", "4000 1\r\n154000 2\r\n");
  EXPECT_EQ(failures(), std::vector<std::string>{"failure: Floating point division by zero."});
}

}  // namespace
