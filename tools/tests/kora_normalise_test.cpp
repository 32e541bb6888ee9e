// kora-normalise against the files of its run: an output that is another
// file of the run under another name, outputs that fail after the first is
// complete, outputs and inputs that are pipes or devices, standard output,
// and the output's form chosen by its name. A failed run leaves every file as
// it was. --anchors from the command line: its refusals, the summary,
// --save-anchors given back, a .norm.fits given back (the same bytes), and
// fitsverify on what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using kora::testing::readWholeFile;

struct Outcome {
  int exit = -1;
  std::string out, err;
};

const std::string kSpectrum = "4000 1\n4001 2\n4002 3\n";
// A continuum of 1 everywhere.
const std::string kCoefficients = "1\r\n0\r\n0\r\n0\r\n";

// A fixed folder K with CZ.txt and F.txt, a spectrum in.txt beside it and a
// link alias leading to the scratch folder.
class NormaliseRun {
 public:
  NormaliseRun() : scratch_("kora-normalise-tool") {
    fs::create_directory(path("K"));
    scratch_.write("K/CZ.txt", kCoefficients);
    scratch_.write("K/F.txt", kSpectrum);
    scratch_.write("in.txt", kSpectrum);
    fs::create_directory_symlink(scratch_.root(), path("alias"));
  }
  std::string path(const std::string& name) const { return scratch_.path(name); }
  void write(const std::string& name, const std::string& bytes) const {
    scratch_.write(name, bytes);
  }
  std::string read(const std::string& name) const { return readWholeFile(path(name)); }

  // Each argument: "@NAME" for a file of the scratch folder, else as it is.
  // Standard output goes to `stdoutTo` when it is given; `shell` goes before
  // the run (a ulimit, say).
  Outcome normalise(const std::vector<std::string>& args, const std::string& stdoutTo = {},
                    const std::string& shell = "") const {
    std::string command = "env KORA_DIR='" + path("K") + "' '" KORA_NORMALISE "'";
    for (const auto& a : args)
      command += " '" + (a.rfind('@', 0) == 0 ? path(a.substr(1)) : a) + "'";
    // A pipe that blocks the open would hang the test: no reader waits longer.
    const std::string out = stdoutTo.empty() ? path("out.log") : stdoutTo;
    // Run in the scratch folder, where a relative name lands.
    command = "cd '" + path("") + "' && " + shell + "timeout 60 " + command + " </dev/null >'" +
              out + "' 2>'" + path("err.log") + "'";
    const int status = std::system(command.c_str());
    Outcome r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = readWholeFile(path("err.log"));
    fs::remove(path("err.log"));
    if (stdoutTo.empty()) {
      r.out = readWholeFile(out);
      fs::remove(out);
    }
    return r;
  }

  // Every file of the scratch folder (links not followed): its size and first
  // bytes, enough to tell a picture from a spectrum and a new one from an old.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(scratch_.root());
         it != fs::recursive_directory_iterator(); ++it) {
      const auto name = fs::relative(it->path(), scratch_.root()).string();
      if (it->is_symlink() || !it->is_regular_file()) {
        all[name] = "";
        continue;
      }
      const std::string bytes = readWholeFile(it->path());
      all[name] = std::to_string(bytes.size()) + " bytes: " + bytes.substr(0, 24);
    }
    return all;
  }

 private:
  kora::testing::ScratchFolder scratch_;
};

// `message` with each "@" made the scratch folder's path and a slash.
std::string withPaths(const NormaliseRun& n, std::string message) {
  const std::string root = n.path("") + (n.path("").back() == '/' ? "" : "/");
  for (auto at = message.find('@'); at != std::string::npos; at = message.find('@', at + 1))
    message.replace(at, 1, root);
  return message;
}

// A refused run: its exit code, all of standard error ("kora-normalise: "
// and `message`, then the pointer to --help for a usage error, exit 2),
// nothing on standard output, and no file made or changed.
void expectRefused(NormaliseRun& n, const std::vector<std::string>& args, int exit,
                   const std::string& message) {
  const auto before = n.files();
  const Outcome r = n.normalise(args);
  EXPECT_EQ(r.exit, exit) << r.err;
  EXPECT_EQ(r.err,
            "kora-normalise: " + message + (exit == 2 ? "\nTry 'kora-normalise --help'.\n" : ""));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(n.files(), before);
}

struct SameFile {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // "@NAME" for a file of the scratch folder
};

TEST(KoraNormaliseFiles, AnOutputThatIsAnotherFileOfTheRunIsAUsageErrorAndNothingIsWritten) {
  const SameFile cases[] = {
      {"the picture over the output through ./",
       {"--force", "--output", "@x.txt", "--plot", "@./x.txt", "@in.txt"},
       "--output @x.txt and --plot @./x.txt are one file"},
      {"the picture over the output through a link",
       {"--force", "--output", "@x.txt", "--plot", "@alias/x.txt", "@in.txt"},
       "--output @x.txt and --plot @alias/x.txt are one file"},
      {"the output over the input",
       {"--force", "--output", "@in.txt", "@in.txt"},
       "INPUT @in.txt and --output @in.txt are one file"},
      {"the output over the coefficient file",
       {"--force", "--output", "@K/CZ.txt", "@in.txt"},
       "the coefficient file @K/CZ.txt and --output @K/CZ.txt are one file"},
      {"the picture over the folder's F.txt through a link",
       {"--force", "--plot", "@alias/K/F.txt", "@in.txt"},
       "the folder's F.txt @K/F.txt and --plot @alias/K/F.txt are one file"},
      {"the output over the default input",
       {"--force", "--output", "@K/./F.txt"},
       "the folder's F.txt @K/F.txt and --output @K/./F.txt are one file"},
      {"the same name twice",
       {"--output", "@new.txt", "--plot", "@new.txt", "@in.txt"},
       "--output @new.txt and --plot @new.txt are one file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    expectRefused(n, c.args, 2, withPaths(n, c.message));
  }
}

struct FailingPicture {
  const char* name;
  std::string plot;
};

// The spectrum is complete before the picture fails: neither may stay, and a
// spectrum replaced with --force keeps its old content.
TEST(KoraNormaliseFiles, APictureThatCannotBeWrittenLeavesNoSpectrumBehind) {
  const FailingPicture cases[] = {
      {"a file in a folder that does not exist", "@nowhere/in.png"},
      {"a device", "/dev/full"},
      {"a name too long for its temporary file", "@" + std::string(NAME_MAX - 4, 'p') + ".png"},
  };
  for (const auto& c : cases) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (replacing ? ", replacing" : ""));
      NormaliseRun n;
      if (replacing)
        fs::copy_file(n.path("in.txt"), n.path("in.norm.txt"));
      const auto before = n.files();
      const Outcome r = n.normalise({"--force", "--plot", c.plot, "@in.txt"});
      EXPECT_EQ(r.exit, 1) << r.err;
      const std::string plot = c.plot[0] == '@' ? n.path(c.plot.substr(1)) : c.plot;
      EXPECT_EQ(r.err.rfind("kora-normalise: " + plot + ": ", 0), 0u) << r.err;
      EXPECT_EQ(n.files(), before);
    }
  }
}

struct PipeInput {
  const char* name;
  const char* pipe;  // made a pipe
  std::vector<std::string> args;
  const char* role = "";  // before the file's name in the message
};

TEST(KoraNormaliseFiles, APipeAsInputIsRefusedWithoutWaiting) {
  const PipeInput cases[] = {
      {"INPUT", "pipe.txt", {"@pipe.txt"}},
      {"the folder's F.txt", "K/F.txt", {}},
      {"the folder's CZ.txt", "K/CZ.txt", {"@in.txt"}, "coefficient file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    fs::remove(n.path(c.pipe));
    ASSERT_EQ(::mkfifo(n.path(c.pipe).c_str(), 0644), 0);
    const Outcome r = n.normalise(c.args);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_EQ(r.err, "kora-normalise: " + std::string(c.role) + n.path(c.pipe) +
                         ": is not a regular file\n");
  }
}

struct SpecialOutput {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // after "kora-normalise: "; "@NAME" for a file of the scratch folder
};

// Only what works is advised: text can go to standard output, FITS and the
// picture cannot; --force is no cure for a pipe.
TEST(KoraNormaliseFiles, AnOutputThatIsNotARegularFileIsRefusedWithAdviceThatWorks) {
  const SpecialOutput cases[] = {
      {"text to a pipe",
       {"--output", "@pipe", "@in.txt"},
       "@pipe: is not a regular file; refused (write to standard output with --output -)"},
      {"text to a pipe, --force",
       {"--force", "--output", "@pipe", "@in.txt"},
       "@pipe: is not a regular file; refused (write to standard output with --output -)"},
      {"FITS to a device",
       {"--force", "--format", "fits", "--output", "/dev/null", "@in.txt"},
       "/dev/null: is not a regular file; refused (FITS goes to a regular file; --output - "
       "writes the text to standard output)"},
      {"the picture to a device",
       {"--plot", "/dev/null", "@in.txt"},
       "/dev/null: is not a regular file; refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    ASSERT_EQ(::mkfifo(n.path("pipe").c_str(), 0644), 0);
    const auto before = n.files();
    const Outcome r = n.normalise(c.args);
    EXPECT_EQ(r.exit, 1) << r.err;
    std::string message = c.message;
    if (message[0] == '@')
      message = n.path(message.substr(1));
    EXPECT_EQ(r.err, "kora-normalise: " + message + "\n");
    EXPECT_EQ(n.files(), before);
  }
}

// --force replaces a read-only output and its picture, and each keeps its
// permission bits.
TEST(KoraNormaliseFiles, ForceOverReadOnlyOutputsKeepsTheirBits) {
  NormaliseRun n;
  for (const char* name : {"out.fits", "p.png"}) {
    ASSERT_EQ(std::system(("echo old > '" + n.path(name) + "'").c_str()), 0);
    fs::permissions(n.path(name),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  const Outcome r = n.normalise(
      {"--force", "--format", "fits", "--output", "@out.fits", "--plot", "@p.png", "@in.txt"});
  ASSERT_EQ(r.exit, 0) << r.err;
  for (const char* name : {"out.fits", "p.png"}) {
    struct stat st;
    ASSERT_EQ(::stat(n.path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << name;
    EXPECT_NE(readWholeFile(n.path(name)), "old\n") << name;
  }
}

// "--" ends the options: what follows is INPUT.
TEST(KoraNormaliseOptions, DoubleDashEndsTheOptions) {
  NormaliseRun n;
  const Outcome r = n.normalise({"--", "@in.txt"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(fs::exists(n.path("in.norm.txt")));
  const Outcome named = n.normalise({"--", "--force"});
  EXPECT_EQ(named.exit, 1);
  EXPECT_EQ(named.err, "kora-normalise: --force: No such file or directory\n");
}

// Run out of memory while reading (25 million points, under a 300 MB address
// space): said in words, the folder's F.txt named when INPUT is not given,
// and nothing written.
TEST(KoraNormaliseFiles, OutOfMemoryIsToldInWordsAndNothingIsWritten) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
#endif
  NormaliseRun n;
  const std::string many = n.path("many.txt.gz");
  ASSERT_EQ(std::system(("yes '4000 1' | head -n 25000000 | gzip -1 > '" + many + "'").c_str()), 0);
  fs::copy_file(many, n.path("K/F.txt"), fs::copy_options::overwrite_existing);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"INPUT", {"@many.txt.gz"}, many},
      {"the folder's F.txt", {"--plot", "@p.png"}, n.path("K/F.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = n.files();
    const Outcome r = n.normalise(c.args, {}, "ulimit -v 300000 && ");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "kora-normalise: " + c.input + ": out of memory\n");
    EXPECT_EQ(n.files(), before);
  }
}

// "-" is standard output, for text: the summary moves to standard error, and
// the picture still goes where --plot says, once the text is out whole.
TEST(KoraNormaliseFiles, TheTextGoesToStandardOutputWithADash) {
  NormaliseRun n;
  const std::string tail =
      ": 3 points written, 0 set aside, to standard output (text); continuum "
      "A=1 B=0 C=0 D=0 from " +
      n.path("K/CZ.txt") + "\n";
  const Outcome text = n.normalise({"--output", "-", "@in.txt"});
  EXPECT_EQ(text.exit, 0) << text.err;
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
            "# kora-normalise: " + n.path("in.txt") + " divided by its continuum");
  EXPECT_NE(text.out.find("\n4000 1 1\n4001 2 1\n4002 3 1\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.err, "kora-normalise: " + n.path("in.txt") + " (text, columns 1,2)" + tail);
  EXPECT_EQ(n.files().count("-"), 0u);

  // A FITS input gives text there too; the picture is written.
  ASSERT_EQ(n.normalise({"--output", "@x.fits", "@in.txt"}).exit, 0);
  const Outcome fits = n.normalise({"--output", "-", "--plot", "@p.png", "@x.fits"});
  EXPECT_EQ(fits.exit, 0) << fits.err;
  std::string sameText = text.out;
  sameText.replace(sameText.find(n.path("in.txt")), n.path("in.txt").size(), n.path("x.fits"));
  EXPECT_EQ(fits.out, sameText);
  EXPECT_NE(fits.err.find(" (text), picture " + n.path("p.png") + ";"), std::string::npos)
      << fits.err;
  EXPECT_EQ(readWholeFile(n.path("p.png")).substr(1, 3), "PNG");

  // FITS cannot go there; text that cannot be written leaves no picture.
  const auto before = n.files();
  const Outcome asked = n.normalise({"--format", "fits", "--output", "-", "@in.txt"});
  EXPECT_EQ(asked.exit, 2);
  EXPECT_EQ(asked.err,
            "kora-normalise: --output - writes text to standard output; FITS goes to a file: give "
            "--output FILE.fits\nTry 'kora-normalise --help'.\n");
  const Outcome full = n.normalise({"--output", "-", "--plot", "@q.png", "@in.txt"}, "/dev/full");
  EXPECT_EQ(full.exit, 1);
  EXPECT_EQ(full.err, "kora-normalise: standard output: cannot write: No space left on device\n");
  EXPECT_EQ(n.files(), before);
}

// A .fits, .fit or .fts name is written as FITS, a .txt, .dat or .csv name as
// text, whatever the input; --format may only agree.
TEST(KoraNormaliseFiles, TheOutputsFormFollowsItsName) {
  NormaliseRun n;
  const auto startOf = [&n](const std::string& name) {
    const std::string bytes = readWholeFile(n.path(name));
    return bytes.substr(0, 9);
  };
  const Outcome fits = n.normalise({"--output", "@x.FITS", "@in.txt"});
  EXPECT_EQ(fits.exit, 0) << fits.err;
  EXPECT_EQ(startOf("x.FITS"), "SIMPLE  =");
  EXPECT_NE(fits.out.find("to " + n.path("x.FITS") + " (FITS)"), std::string::npos) << fits.out;
  const Outcome text = n.normalise({"--output", "@y.dat", "@x.FITS"});
  EXPECT_EQ(text.exit, 0) << text.err;
  EXPECT_EQ(startOf("y.dat"), "# kora-no");
  EXPECT_NE(text.out.find("to " + n.path("y.dat") + " (text)"), std::string::npos) << text.out;

  const auto before = n.files();
  const Outcome contradicted = n.normalise({"--format", "text", "--output", "@z.fts", "@in.txt"});
  EXPECT_EQ(contradicted.exit, 2);
  EXPECT_EQ(contradicted.err, "kora-normalise: --format text contradicts --output " +
                                  n.path("z.fts") +
                                  " (a .fts name means FITS): leave out --format, or end the "
                                  "name in .txt, .dat or .csv\nTry 'kora-normalise --help'.\n");
  EXPECT_EQ(n.files(), before);
}

// --- --anchors ----------------------------------------------------------------

std::string shortest(double v) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

// 2001 points from 4000 to 6000 Angstrom: a sloping continuum, two
// absorption lines and a fixed uniform noise (SD about 0.006), with a
// constant error column when asked for (read with --columns 1,2,3).
std::string syntheticSpectrum(bool withError) {
  std::string text;
  std::uint32_t state = 20231;
  for (int i = 0; i <= 2000; ++i) {
    const double w = 4000 + i;
    state = state * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 0.02;
    const double lines =
        0.5 * std::exp(-std::pow((w - 4861) / 4, 2)) + 0.3 * std::exp(-std::pow((w - 5890) / 3, 2));
    const double flux = (1 + 0.0003 * (w - 4000)) * (1 - lines) + noise;
    text += shortest(w) + " " + shortest(flux) + (withError ? " 0.006\n" : "\n");
  }
  return text;
}

// The data lines of a normalised text (its "#" header left out).
std::string dataLines(const std::string& text) {
  std::string data;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (text[at] != '#')
      data += text.substr(at, end + 1 - at);
    at = end + 1;
  }
  return data;
}

// fitsverify's report on `path`; empty when it accepts the file.
std::string fitsverifyRefusal(const std::string& path) {
  const std::string report = path + ".verify";
  const std::string command = "fitsverify -q -e '" + path + "' >'" + report + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = readWholeFile(report);
  fs::remove(report);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return {};
  return "fitsverify (Debian package fitsverify) refuses " + path + ": " + said;
}

struct AnchorRefusal {
  const char* name;
  std::vector<std::string> args;
  int exit;
  const char* message;  // all of standard error; "@" for the scratch folder
};

// A run the anchors stop exits 1 (2 for a command line that cannot be used),
// says why, naming the file and its line, or the anchor and the input's
// span, and writes nothing.
TEST(KoraNormaliseAnchors, EveryRefusalReachesTheUserAndNothingIsWritten) {
  std::vector<AnchorRefusal> cases = {
      {"a pipe", {"--anchors", "@pipe.anchors"}, 1, "@pipe.anchors: is not a regular file\n"},
      {"a folder", {"--anchors", "@K"}, 1, "@K: File access denied\n"},
      {"no such file", {"--anchors", "@none.anchors"}, 1, "@none.anchors: File not found\n"},
      {"a line that is not an anchor",
       {"--anchors", "@bad.anchors"},
       1,
       "@bad.anchors: line 3 \"4001 x\" is not an anchor: wavelength [height [error]], a "
       "wavelength above 0 in Angstrom, an error of 0 or more, finite numbers\n"},
      {"wavelengths out of order",
       {"--anchors", "@order.anchors"},
       1,
       "@order.anchors: line 2: the wavelength 4000 is not above 4001 on line 1: anchors go by "
       "increasing wavelength\n"},
      {"an anchor outside the input",
       {"--anchors", "@wide.anchors"},
       1,
       "@in.txt: the anchor at 3999.5 Angstrom (line 1) is outside the spectrum's wavelengths, "
       "4000 to 4002 Angstrom\n"},
      {"an anchor of a table outside the input",
       {"--anchors", "@wide.norm.fits"},
       1,
       "@in.txt: the anchor at 3995 Angstrom (row 1) is outside the spectrum's wavelengths, "
       "4000 to 4002 Angstrom\n"},
      {"a polynomial beyond the double range",
       {"--anchors", "@huge.anchors"},
       1,
       "@in.txt: the polynomial through the 4 anchors cannot be formed: Floating point "
       "overflow\n"},
      {"a normalised FITS file without anchors",
       {"--anchors", "@plain.norm.fits"},
       1,
       "@plain.norm.fits: holds no ANCHORS table (a normalised FITS file holds one when its "
       "continuum came through --anchors)\n"},
      {"an existing --save-anchors",
       {"--anchors", "@ok.anchors", "--save-anchors", "@saved.anchors"},
       1,
       "@saved.anchors: exists; give --force to replace it\n"},
      {"an even --anchor-points",
       {"--anchors", "@ok.anchors", "--anchor-points", "4"},
       2,
       "--anchor-points needs an odd whole number from 1 to 1001, not 4"},
      {"--anchor-points beyond 1001",
       {"--anchors", "@ok.anchors", "--anchor-points", "1003"},
       2,
       "--anchor-points needs an odd whole number from 1 to 1001, not 1003"},
      {"--anchors and --coefficients",
       {"--anchors", "@ok.anchors", "--coefficients", "@K/CZ.txt"},
       2,
       "--anchors and --coefficients: give one continuum"},
      {"--save-anchors without --anchors",
       {"--save-anchors", "@new.anchors"},
       2,
       "--save-anchors needs --anchors or --auto"},
      {"--save-anchors over the input",
       {"--anchors", "@ok.anchors", "--save-anchors", "@in.txt"},
       2,
       "INPUT @in.txt and --save-anchors @in.txt are one file"},
      {"the output over the anchor file",
       {"--force", "--anchors", "@ok.anchors", "--output", "@ok.anchors"},
       2,
       "--anchors @ok.anchors and --output @ok.anchors are one file"},
  };
  // root reads a file whatever its mode.
  if (::geteuid() != 0) {
    cases.push_back({"an unreadable file",
                     {"--anchors", "@locked.anchors"},
                     1,
                     "@locked.anchors: File access denied\n"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    ASSERT_EQ(::mkfifo(n.path("pipe.anchors").c_str(), 0644), 0);
    n.write("bad.anchors", "# a recipe\n4000\n4001 x\n");
    n.write("order.anchors", "4001\n4000\n");
    n.write("wide.anchors", "3999.5\n4001\n");
    n.write("huge.anchors", "4000 1e308\n4000.000001 -1e308\n4000.000002 1e308\n4000.000003 1\n");
    n.write("ok.anchors", "4000\n4002\n");
    n.write("saved.anchors", "4000 1\n");
    n.write("locked.anchors", "4000\n");
    ::chmod(n.path("locked.anchors").c_str(), 0);
    n.write("wide.txt", "3990 1\n3995 1\n4000 1\n4005 1\n4010 1\n");
    n.write("wide-table.anchors", "3995\n4005 1\n");
    ASSERT_EQ(n.normalise(
                   {"--anchors", "@wide-table.anchors", "--output", "@wide.norm.fits", "@wide.txt"})
                  .exit,
              0);
    ASSERT_EQ(n.normalise({"--output", "@plain.norm.fits", "@in.txt"}).exit, 0);
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "--output") == args.end())
      args.insert(args.end(), {"--output", "@out.txt"});
    args.push_back("@in.txt");
    expectRefused(n, args, c.exit, withPaths(n, c.message));
  }
}

// The summary names the anchors, how many were measured and their file (the
// outputs do not); --save-anchors is named beside the other outputs.
TEST(KoraNormaliseAnchors, TheSummaryEndsWithTheAnchorsAndTheirFile) {
  NormaliseRun n;
  n.write("a.anchors", "4000\n4001.5 2\n4002\n");
  const Outcome r = n.normalise(
      {"--anchors", "@a.anchors", "--save-anchors", "@s.anchors", "--output", "@x.txt", "@in.txt"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, withPaths(n,
                             "kora-normalise: @in.txt (text, columns 1,2): 3 points written, 0 "
                             "set aside, to @x.txt (text), anchors @s.anchors; continuum through 3 "
                             "anchors (2 measured) from @a.anchors\n"));
  // The text names the anchors, not their file.
  const std::string text = n.read("x.txt");
  EXPECT_EQ(text.substr(0, text.find("\n# A = ")),
            withPaths(n,
                      "# kora-normalise: @in.txt divided by its continuum\n"
                      "# continuum through 3 anchors (2 measured)\n"
                      "# continuum = A + B*x + C*x^2 + D*x^3, x = wavelength / 1000"));

  const Outcome fits = n.normalise({"--anchors", "@a.anchors", "@in.txt", "--output", "@x.fits"});
  ASSERT_EQ(fits.exit, 0) << fits.err;
  const Outcome table = n.normalise({"--anchors", "@x.fits", "--output", "-", "@in.txt"});
  EXPECT_EQ(table.exit, 0) << table.err;
  EXPECT_EQ(table.err, withPaths(n,
                                 "kora-normalise: @in.txt (text, columns 1,2): 3 points written, 0 "
                                 "set aside, to standard output (text); continuum through 3 "
                                 "anchors (2 measured) from @x.fits\n"));
  EXPECT_EQ(table.out, n.read("x.txt"));

  // The picture names no anchor file either.
  ASSERT_EQ(
      n.normalise({"--anchors", "@a.anchors", "--plot", "@a.png", "--output", "-", "@in.txt"}).exit,
      0);
  ASSERT_EQ(
      n.normalise({"--anchors", "@x.fits", "--plot", "@x.png", "--output", "-", "@in.txt"}).exit,
      0);
  EXPECT_FALSE(n.read("a.png").empty());
  EXPECT_TRUE(n.read("a.png") == n.read("x.png")) << "the pictures differ";
}

struct SavedAnchors {
  const char* name;
  const char* input;
  std::vector<std::string> options;
  std::string anchors;
};

// --save-anchors writes every height and error as the shortest decimal that
// reads back to the same double: given back to --anchors, the continuum, the
// normalised flux and both errors come out as the same doubles (the text
// output writes each the same way, so equal text is equal bits).
TEST(KoraNormaliseAnchors, SavedAnchorsGivenBackGiveTheSameContinuumBitForBit) {
  const SavedAnchors cases[] = {
      {"three anchors, one given, errors from the input",
       "syn.txt",
       {"--columns", "1,2,3"},
       "4100\n5000 1.3\n5900\n"},
      {"seven anchors (Akima), errors from the input",
       "syn.txt",
       {"--columns", "1,2,3"},
       "4100\n4400\n4700 1.21 0.004\n5100\n5400\n5700\n5950\n"},
      {"six anchors measured on 5 points each, no error column (DER_SNR)",
       "plain.txt",
       {"--anchor-points", "5"},
       "4100\n4400\n4700\n5100\n5500\n5900\n"},
      {"one anchor measured", "plain.txt", {}, "5000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    n.write("syn.txt", syntheticSpectrum(true));
    n.write("plain.txt", syntheticSpectrum(false));
    n.write("a.anchors", c.anchors);
    const std::string input = std::string("@") + c.input;
    std::vector<std::string> first = c.options;
    first.insert(first.end(), {"--anchors", "@a.anchors", "--save-anchors", "@s.anchors",
                               "--output", "@one.txt", input});
    const Outcome r1 = n.normalise(first);
    ASSERT_EQ(r1.exit, 0) << r1.err;
    const std::string saved = n.read("s.anchors");
    EXPECT_EQ(saved.rfind(withPaths(n, "# kora-normalise anchors for " + input + "\n"), 0), 0u)
        << saved;
    EXPECT_NE(saved.find("a measured height is the median flux of the "), std::string::npos);
    std::vector<std::string> second = c.options;
    second.insert(second.end(), {"--anchors", "@s.anchors", "--output", "@two.txt", input});
    const Outcome r2 = n.normalise(second);
    ASSERT_EQ(r2.exit, 0) << r2.err;
    const std::string one = n.read("one.txt"), two = n.read("two.txt");
    EXPECT_GT(dataLines(one).size(), 2000u * 20);
    EXPECT_TRUE(dataLines(one) == dataLines(two)) << "the columns differ";
    // Given back, nothing is measured.
    EXPECT_NE(two.find(" (0 measured)\n"), std::string::npos);
  }
}

// --- --auto -------------------------------------------------------------------

// Each option --auto cannot go with, and a scale that is not one, is a usage
// error that names it; nothing is written.
TEST(KoraNormaliseAuto, OptionsThatDoNotGoWithItAreUsageErrors) {
  const AnchorRefusal cases[] = {
      {"--auto and --anchors",
       {"--auto", "--anchors", "@a.anchors"},
       2,
       "--auto and --anchors: give one continuum"},
      {"--auto and --iterative",
       {"--auto", "--iterative"},
       2,
       "--auto and --iterative: give one continuum"},
      {"--auto and --coefficients",
       {"--auto", "--coefficients", "@K/CZ.txt"},
       2,
       "--auto and --coefficients: give one continuum"},
      {"--auto and --anchor-points",
       {"--auto", "--anchor-points", "7"},
       2,
       "--anchor-points measures the heights of --anchors; --auto places its own"},
      {"--auto-scale without --auto", {"--auto-scale", "50"}, 2, "--auto-scale needs --auto"},
      {"--auto-scale of 0",
       {"--auto", "--auto-scale", "0"},
       2,
       "--auto-scale needs a wavelength in Angstrom above 0, not 0"},
      {"--auto-scale below 0",
       {"--auto", "--auto-scale", "-5"},
       2,
       "--auto-scale needs a wavelength in Angstrom above 0, not -5"},
      {"--auto-scale not a number",
       {"--auto", "--auto-scale", "wide"},
       2,
       "--auto-scale needs a wavelength in Angstrom above 0, not wide"},
      {"--auto-scale infinite",
       {"--auto", "--auto-scale", "inf"},
       2,
       "--auto-scale needs a wavelength in Angstrom above 0, not inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    n.write("a.anchors", "4000\n");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", "@out.txt", "@in.txt"});
    expectRefused(n, args, c.exit, withPaths(n, c.message));
  }
}

// The anchors --auto placed, saved and given back to --anchors (as text, or
// as the .norm.fits it wrote), make the same continuum, normalised flux and
// errors to the bit; the summary and the FITS header say the anchors were
// placed; the picture is drawn with them.
TEST(KoraNormaliseAuto, SavedAnchorsGivenBackGiveTheSameContinuumBitForBit) {
  const struct {
    const char* name;
    const char* input;
    std::vector<std::string> options;  // the input's
    std::vector<std::string> placing;  // --auto and its own
  } cases[] = {
      {"errors from the input", "syn.txt", {"--columns", "1,2,3"}, {"--auto"}},
      {"no error column (noise from the flux), a scale given",
       "plain.txt",
       {},
       {"--auto", "--auto-scale", "150"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    n.write("syn.txt", syntheticSpectrum(true));
    n.write("plain.txt", syntheticSpectrum(false));
    const std::string input = std::string("@") + c.input;
    std::vector<std::string> first = c.options;
    first.insert(first.end(), c.placing.begin(), c.placing.end());
    std::vector<std::string> fits = first;
    first.insert(first.end(), {"--save-anchors", "@s.anchors", "--output", "@one.txt", "--plot",
                               "@one.png", input});
    const Outcome r1 = n.normalise(first);
    ASSERT_EQ(r1.exit, 0) << r1.err;
    const std::string saved = n.read("s.anchors");
    const long placed = std::count(saved.begin(), saved.end(), '\n') - 2;
    EXPECT_GE(placed, 5) << saved;
    EXPECT_EQ(r1.out, withPaths(n, "kora-normalise: " + input + " (text, columns " +
                                       (c.options.empty() ? "1,2" : "1,2,3") +
                                       "): 2001 points written, 0 set aside, to @one.txt (text), "
                                       "picture @one.png, anchors @s.anchors; continuum through " +
                                       std::to_string(placed) + " anchors placed by --auto\n"));
    EXPECT_EQ(n.read("one.png").substr(1, 3), "PNG");
    fits.insert(fits.end(), {"--output", "@one.norm.fits", input});
    ASSERT_EQ(n.normalise(fits).exit, 0);
    EXPECT_NE(n.read("one.norm.fits").find("KORA_APL= 'AUTO    '"), std::string::npos);
    for (const char* given : {"@s.anchors", "@one.norm.fits"}) {
      std::vector<std::string> second = c.options;
      second.insert(second.end(), {"--anchors", given, "--output", "@two.txt", "--force", input});
      const Outcome r2 = n.normalise(second);
      ASSERT_EQ(r2.exit, 0) << r2.err;
      const std::string one = n.read("one.txt"), two = n.read("two.txt");
      EXPECT_GT(dataLines(one).size(), 2000u * 20);
      EXPECT_TRUE(dataLines(one) == dataLines(two)) << given << ": the columns differ";
      EXPECT_NE(two.find(" (0 measured)\n"), std::string::npos);
    }
  }
}

// Several inputs: anchors placed on each, the same outputs for any --jobs.
TEST(KoraNormaliseAuto, EachOfManyInputsGetsItsOwnAnchors) {
  NormaliseRun n;
  n.write("syn.txt", syntheticSpectrum(true));
  n.write("plain.txt", syntheticSpectrum(false));
  fs::create_directory(n.path("one"));
  fs::create_directory(n.path("two"));
  const Outcome r1 = n.normalise({"--auto", "--jobs", "1", "--output-dir", "@one", "--save-anchors",
                                  "@one/", "@syn.txt", "@plain.txt"});
  const Outcome r2 = n.normalise({"--auto", "--jobs", "2", "--output-dir", "@two", "--save-anchors",
                                  "@two/", "@syn.txt", "@plain.txt"});
  ASSERT_EQ(r1.exit, 0) << r1.err;
  ASSERT_EQ(r2.exit, 0) << r2.err;
  for (const char* name :
       {"syn.norm.txt", "plain.norm.txt", "syn.anchors.txt", "plain.anchors.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(n.read(std::string("one/") + name), n.read(std::string("two/") + name));
  }
  EXPECT_NE(n.read("one/syn.anchors.txt"), n.read("one/plain.anchors.txt"));
}

// A real cool star's template (fs2temp.fits), whose flux climbs twentyfold
// from its blue end: the window at that end stands out from the others, and
// the curve carried past the anchor after it fell below zero before the end
// (111 points set aside). A continuum stays positive: every point is
// normalised, and no warning.
TEST(KoraNormaliseAuto, ASteepSpectrumsContinuumStaysPositiveToItsEnds) {
  NormaliseRun n;
  fs::copy_file(std::string(KORA_TEST_DATA) + "/fs2temp.fits", n.path("fs2temp.fits"));
  const Outcome r = n.normalise({"--auto", "--output", "@o.txt", "@fs2temp.fits"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(": 4096 points written, 0 set aside,"), std::string::npos) << r.out;
}

struct SameBytes {
  const char* name;
  const char* input;
  std::vector<std::string> options;
  std::string anchors;
  bool continuumError;  // every anchor has an error
};

// The same input gives the same bytes, whether the anchors come from their
// text or from a .norm.fits written through it: the given heights are kept,
// the measured ones measured again, and no output names the anchor file.
// Every FITS output passes fitsverify: images and tables in, anchors with and
// without errors.
TEST(KoraNormaliseAnchors, ANormalisedFitsGivesTheSameBytesAsTheAnchorsItWasWrittenWith) {
  const SameBytes cases[] = {
      {"four anchors, given with and without an error and measured, a text with errors",
       "syn.txt",
       {"--columns", "1,2,3"},
       "4100\n4500 1.05\n5200 1.12 0.004\n5800\n",
       false},
      {"six anchors (Akima), every error known",
       "syn.txt",
       {"--columns", "1,2,3"},
       "4100\n4400 1.04 0.003\n4700\n5100\n5500 1.15 0\n5900\n",
       true},
      {"measured on 3 points each, a text without errors (DER_SNR)",
       "plain.txt",
       {"--anchor-points", "3"},
       "4100\n5000\n5900\n",
       true},
      {"given only, no error anywhere", "plain.txt", {}, "4200 1.02\n5000 1.1\n5700 1.17\n", false},
      {"an image (G2.fits), given and measured",
       "G2.fits",
       {},
       "3700\n4200 30000\n4600\n5000 75000 300\n5300\n",
       false},
      {"a compressed image (sdssAstar.fits.gz), every anchor measured",
       "sdssAstar.fits.gz",
       {},
       "3900\n4600\n5500\n6600\n8000\n9000\n",
       true},
      {"a table (g13831.dat) with its third column as the error",
       "g13831.dat",
       {"--columns", "1,2,3"},
       "3300\n4140 16.43 0.02\n5460 16.07 0.05\n8102\n",
       true},
      {"a table without errors, an anchor given without one",
       "g13831.dat",
       {},
       "3300 17\n5460\n8760 16 0.1\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    n.write("syn.txt", syntheticSpectrum(true));
    n.write("plain.txt", syntheticSpectrum(false));
    for (const char* data : {"G2.fits", "sdssAstar.fits.gz", "g13831.dat"})
      fs::copy_file(std::string(KORA_TEST_DATA) + "/" + data, n.path(data));
    n.write("recipe.anchors", c.anchors);
    const std::string input = std::string("@") + c.input;
    const auto run = [&](const std::string& anchors, const std::string& output) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"--anchors", anchors, "--output", output, input});
      const Outcome r = n.normalise(args);
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.err, "");
      return n.read(output.substr(1));
    };
    const std::string one = run("@recipe.anchors", "@one.norm.fits");
    ASSERT_EQ(one.substr(0, 9), "SIMPLE  =");
    EXPECT_EQ(fitsverifyRefusal(n.path("one.norm.fits")), "");
    EXPECT_NE(one.find("KORA_CTY= 'ANCHORS '"), std::string::npos);
    EXPECT_NE(one.find("EXTNAME = 'ANCHORS '"), std::string::npos);
    EXPECT_EQ(one.find("CONTINUUM_ERROR") != std::string::npos, c.continuumError);
    EXPECT_EQ(one.find("recipe"), std::string::npos) << "the anchor file is named";

    const std::string two = run("@one.norm.fits", "@two.norm.fits");
    EXPECT_TRUE(one == two) << "a .norm.fits as the anchors gives other bytes";
    EXPECT_TRUE(run("@two.norm.fits", "@three.norm.fits") == one) << "and again";
    EXPECT_TRUE(run("@recipe.anchors", "@one.txt") == run("@two.norm.fits", "@two.txt"))
        << "the text differs";
    EXPECT_EQ(n.read("one.txt").find("recipe"), std::string::npos) << "the anchor file is named";
  }
}

struct Pinned {
  std::vector<std::string> args;  // names as they are, relative to the scratch folder
  const char* output;
  const char* sha256;
};

// A run without the new options writes the bytes it wrote before --anchors
// came (recorded from the build of main at 83f071d, on Debian 12's cfitsio).
// Relative names, so that the HISTORY card names the same input each time.
TEST(KoraNormaliseFiles, ARunWithoutAnchorsWritesTheBytesItWroteBefore) {
  const Pinned cases[] = {
      {{"--output", "o1.fits", "in.txt"},
       "o1.fits",
       "2e3fe2928a4236be58d3b2d6d9a9d9315fe35755c693464b3551436ae10aad2f"},
      {{"--columns", "1,2,3", "--output", "o2.txt", "err.txt"},
       "o2.txt",
       "6f8fc31efb052e9808a2ac892012b7ea27864082ae5c3134934b0a41fa1c5528"},
      {{"--columns", "1,2,3", "--output", "o3.fits", "err.txt"},
       "o3.fits",
       "fe585fbe1a0720f893d6635a7031fa57c7abcc35ed6ec810468707b7b1d9b3bf"},
      {{"--coefficients", "g2cz.txt", "G2.fits"},
       "G2.norm.fits",
       "c24c351d3b70036c7c110b2c8180554f9e01d63c27040e6914f7e6c6cc3d1697"},
      {{"--coefficients", "g2cz.txt", "--output", "o4.txt", "G2.fits"},
       "o4.txt",
       "4fc878e25aef765c00b2ad242fda088ff18f7066d123a28d655b120e369649f6"},
  };
  NormaliseRun n;
  n.write("err.txt", "4000 1 0.1\n4001 2 0.2\n4002 3 0.3\n");
  n.write("g2cz.txt", "4.17\r\n-1.5\r\n0.3\r\n-0.01\r\n");
  fs::copy_file(std::string(KORA_TEST_DATA) + "/G2.fits", n.path("G2.fits"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const Outcome r = n.normalise(c.args);
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string sum = n.path("sum");
    ASSERT_EQ(std::system(("sha256sum '" + n.path(c.output) + "' >'" + sum + "'").c_str()), 0);
    EXPECT_EQ(readWholeFile(sum).substr(0, 64), c.sha256);
    fs::remove(sum);
  }
}

// Several inputs, one recipe: five spectra through two anchors measured on
// each. One is missing, one lies outside an anchor, one's output exists
// (without --force); the two others are written. Everything printed and
// written is the same for any --jobs. Relative names, so that runs in
// different folders can be compared byte for byte.
TEST(KoraNormaliseMany, AFailedInputIsToldInOrderAndTheOthersAreWrittenTheSameForAnyJobs) {
  const std::string wide = "4000 1\n4001 2\n4002 3\n4003 4\n4004 5\n4005 4\n4006 3\n";
  struct Result {
    Outcome outcome;
    std::map<std::string, std::string> files;  // every file, whole
  };
  const auto runWith = [&](const std::string& jobs) {
    NormaliseRun n;
    n.write("a.txt", wide);
    n.write("c.txt", kSpectrum);  // ends before the second anchor
    n.write("d.txt", wide);
    n.write("d.norm.fits", "old\n");
    n.write("e.txt", "4000 2\n4001 2\n4002 4\n4003 8\n4004 8\n4005 8\n4006 6\n");
    n.write("two.anchors", "4001\n4005\n");
    fs::create_directory(n.path("saved"));
    Result r{n.normalise({"--jobs", jobs, "--format", "fits", "--anchors", "two.anchors",
                          "--save-anchors", "saved/", "a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}),
             {}};
    for (const auto& [name, shown] : n.files()) {
      if (fs::is_regular_file(n.path(name)) && name.rfind("K/", 0) != 0)
        r.files[name] = n.read(name);
    }
    return r;
  };
  const Result one = runWith("1");
  EXPECT_EQ(one.outcome.exit, 1);
  const std::string tail = " points written, 0 set aside, to ";
  const auto lines = [](const std::string& text) {
    std::vector<std::string> all;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      all.push_back(text.substr(at, end - at));
    return all;
  };
  const std::vector<std::string> out = lines(one.outcome.out), err = lines(one.outcome.err);
  ASSERT_EQ(out.size(), 2u) << one.outcome.out;
  EXPECT_EQ(out[0].rfind("kora-normalise: a.txt (text, columns 1,2): 7" + tail + "a.norm.fits", 0),
            0u)
      << out[0];
  EXPECT_EQ(out[1].rfind("kora-normalise: e.txt (text, columns 1,2): 7" + tail + "e.norm.fits", 0),
            0u)
      << out[1];
  for (const std::string& line : out) {
    EXPECT_TRUE(line.ends_with("; continuum through 2 anchors (2 measured) from two.anchors"))
        << line;
  }
  ASSERT_EQ(err.size(), 3u) << one.outcome.err;
  EXPECT_EQ(err[0], "kora-normalise: b.txt: No such file or directory");
  EXPECT_EQ(err[1],
            "kora-normalise: c.txt: the anchor at 4005 Angstrom (line 2) is outside the "
            "spectrum's wavelengths, 4000 to 4002 Angstrom");
  EXPECT_EQ(err[2], "kora-normalise: d.norm.fits: exists; give --force to replace it");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : one.files)
    names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.norm.fits", "a.txt", "c.txt", "d.norm.fits", "d.txt",
                                      "e.norm.fits", "e.txt", "in.txt", "saved/a.anchors.txt",
                                      "saved/e.anchors.txt", "two.anchors"}));
  EXPECT_EQ(one.files.at("d.norm.fits"), "old\n");
  EXPECT_NE(one.files.at("a.norm.fits"), one.files.at("e.norm.fits"));
  for (const char* jobs : {"2", "5"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const Result other = runWith(jobs);
    EXPECT_EQ(other.outcome.exit, 1);
    EXPECT_EQ(other.outcome.out, one.outcome.out);
    EXPECT_EQ(other.outcome.err, one.outcome.err);
    EXPECT_EQ(other.files, one.files);
  }
}

// cfitsio keeps its error messages for the whole process, and one worker
// runs many inputs: each FITS input that fails is told as it is when run
// alone, whatever failed or was read before it in the same worker, and a good
// one among them is written as alone.
TEST(KoraNormaliseMany, AFitsInputAfterFailedOnesInOneWorkerIsToldAsAlone) {
  NormaliseRun n;
  const std::string g2 = readWholeFile(std::string(KORA_TEST_DATA) + "/G2.fits");
  std::string bitpix = g2;
  bitpix.replace(bitpix.find("BITPIX  =") + 10, 20, std::string(18, ' ') + "17");
  n.write("G2.fits", g2);
  n.write("cut.fits", g2.substr(0, g2.size() - 2880));  // the pixels' last block missing
  n.write("header.fits", g2.substr(0, 2880));           // the header without its END
  n.write("zero.fits", "SIMPLE  =                    T" + std::string(2849, '\0'));
  n.write("bitpix.fits", bitpix);
  const std::vector<std::string> inputs = {"cut.fits", "G2.fits", "zero.fits", "bitpix.fits",
                                           "header.fits"};
  std::string out, err;
  for (const std::string& input : inputs) {
    const Outcome alone = n.normalise({"--force", input});
    EXPECT_EQ(alone.exit, input == "G2.fits" ? 0 : 1) << input;
    out += alone.out;
    err += alone.err;
  }
  // Each with cfitsio's own detail, from its stack of messages.
  ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
  for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_EQ(err[end - 1], ')') << err.substr(at, end - at);
  const std::string written = n.read("G2.norm.fits");
  std::vector<std::string> args = {"--jobs", "1", "--force"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const Outcome many = n.normalise(args);
  EXPECT_EQ(many.exit, 1);
  EXPECT_EQ(many.err, err);
  EXPECT_EQ(many.out, out);
  EXPECT_TRUE(n.read("G2.norm.fits") == written);
}

struct Collision {
  const char* name;
  std::vector<std::string> args;  // names relative to the scratch folder
  const char* message;
};

// Two outputs that are one file, or an output that is an input, are refused
// before anything is written, the good input first in line included.
TEST(KoraNormaliseMany, OutputsThatAreOneFileAreRefusedBeforeAnythingIsWritten) {
  const Collision cases[] = {
      {"a FITS file and its gzip copy",
       {"in.txt", "s.fits", "s.fits.gz"},
       "s.fits's output s.norm.fits and s.fits.gz's output s.norm.fits are one file"},
      {"one name in two folders, with --output-dir",
       {"--output-dir", "out", "in.txt", "x/in.txt", "y/in.txt"},
       "in.txt's output out/in.norm.txt and x/in.txt's output out/in.norm.txt are one file"},
      {"an output that is an input",
       {"--force", "in.txt", "in.norm.txt", "s.fits"},
       "INPUT in.norm.txt and in.txt's output in.norm.txt are one file"},
      {"one input twice, through a link",
       {"s.fits", "in.txt", "alias/in.txt"},
       "in.txt's output in.norm.txt and alias/in.txt's output alias/in.norm.txt are one file"},
      {"two pictures in one folder",
       {"--plot", "p/", "in.txt", "in.fits"},
       "in.txt's picture p/in.png and in.fits's picture p/in.png are one file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    for (const char* folder : {"out", "x", "y", "p"})
      fs::create_directory(n.path(folder));
    n.write("x/in.txt", kSpectrum);
    n.write("y/in.txt", kSpectrum);
    n.write("in.norm.txt", kSpectrum);
    ASSERT_EQ(n.normalise({"--output", "s.fits", "in.txt"}).exit, 0);
    fs::copy_file(n.path("s.fits"), n.path("in.fits"));
    ASSERT_EQ(
        std::system(("gzip -c '" + n.path("s.fits") + "' >'" + n.path("s.fits.gz") + "'").c_str()),
        0);
    expectRefused(n, c.args, 2, c.message);
  }
}

// --output-dir, and --plot and --save-anchors as folders, for several inputs
// (a gzip-compressed one among them): each file named after its output.
TEST(KoraNormaliseMany, OutputsGoIntoTheFoldersNamedAfterEachOutput) {
  NormaliseRun n;
  for (const char* folder : {"x", "out", "pics"})
    fs::create_directory(n.path(folder));
  n.write("x/in.txt", kSpectrum);
  ASSERT_EQ(std::system(
                ("gzip -c '" + n.path("in.txt") + "' >'" + n.path("x/other.dat.gz") + "'").c_str()),
            0);
  n.write("one.anchors", "4001 2\n");
  for (const char* plot : {"pics/", "pics"}) {
    SCOPED_TRACE(plot);
    const Outcome r =
        n.normalise({"--force", "--output-dir", "out", "--plot", plot, "--anchors", "one.anchors",
                     "--save-anchors", "pics/", "x/in.txt", "x/other.dat.gz"});
    EXPECT_EQ(r.exit, 0) << r.err;
    const std::string folder = std::string(plot).ends_with('/') ? plot : std::string(plot) + "/";
    EXPECT_EQ(r.out,
              "kora-normalise: x/in.txt (text, columns 1,2): 3 points written, 0 set aside, to "
              "out/in.norm.txt (text), picture " +
                  folder +
                  "in.png, anchors pics/in.anchors.txt; continuum through 1 anchor (0 measured) "
                  "from one.anchors\n"
                  "kora-normalise: x/other.dat.gz (text, columns 1,2): 3 points written, 0 set "
                  "aside, to out/other.norm.txt (text), picture " +
                  folder +
                  "other.png, anchors pics/other.anchors.txt; continuum through 1 anchor (0 "
                  "measured) from one.anchors\n");
    for (const char* name : {"pics/in.png", "pics/other.png"})
      EXPECT_EQ(n.read(name).substr(1, 3), "PNG") << name;
    for (const char* name : {"out/in.norm.txt", "out/other.norm.txt"})
      EXPECT_NE(n.read(name).find("\n4000 0.5 2\n4001 1 2\n4002 1.5 2\n"), std::string::npos)
          << name;
    EXPECT_NE(n.read("pics/other.anchors.txt").find("\n4001 2\n"), std::string::npos);
  }
  // An existing folder is a folder for one input too.
  const Outcome one = n.normalise({"--force", "--plot", "out", "x/in.txt"});
  EXPECT_EQ(one.exit, 0) << one.err;
  EXPECT_EQ(n.read("out/in.png").substr(1, 3), "PNG");
}

struct ManyRefusal {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

// What names one file cannot serve several inputs.
TEST(KoraNormaliseMany, OptionsForOneInputAreRefusedWithSeveral) {
  const ManyRefusal cases[] = {
      {"--output",
       {"--output", "o.txt", "in.txt", "K/F.txt"},
       "--output names the output of one INPUT; with 2 give --output-dir or neither"},
      {"--output -",
       {"--output", "-", "in.txt", "K/F.txt"},
       "--output names the output of one INPUT; with 2 give --output-dir or neither"},
      {"--plot FILE",
       {"--plot", "p.png", "in.txt", "K/F.txt"},
       "--plot p.png is a file, for one INPUT; with 2 give a folder (a name ending in /)"},
      {"--save-anchors FILE",
       {"--anchors", "a.txt", "--save-anchors", "s.txt", "in.txt", "K/F.txt"},
       "--save-anchors s.txt is a file, for one INPUT; with 2 give a folder (a name ending in /)"},
      {"--output and --output-dir",
       {"--output", "o.txt", "--output-dir", "K", "in.txt"},
       "--output and --output-dir: give one"},
      {"--jobs 0",
       {"--jobs", "0", "in.txt", "K/F.txt"},
       "--jobs needs a whole number from 1 to 1024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    expectRefused(n, c.args, 2, c.message);
  }
}

// --- --iterative ---------------------------------------------------------------

struct IterativeRefusal {
  std::vector<std::string> args;
  int exit;
  const char* message;  // "@" for the scratch folder
};

// Options that cannot be used are told before anything is read, a spectrum
// too short to fit after it is read; nothing is written.
TEST(KoraNormaliseIterative, EveryRefusalReachesTheUserAndNothingIsWritten) {
  std::vector<IterativeRefusal> cases = {
      {{"--iterative", "--anchors", "@a.anchors"},
       2,
       "--iterative and --anchors: give one continuum"},
      {{"--iterative", "--coefficients", "@K/CZ.txt"},
       2,
       "--iterative and --coefficients: give one continuum"},
      {{"--iterative", "--function", "cubic"},
       2,
       "--function needs spline3 or legendre, not cubic"},
      {{"--iterative", "--order", "0"}, 2, "--order needs a whole number from 1 to 10000, not 0"},
      {{"--iterative", "--function", "legendre", "--order", "101"},
       2,
       "--order of a legendre fit needs a whole number from 1 to 100, not 101"},
      {{"--iterative", "--low-reject", "-1"},
       2,
       "--low-reject needs a number of sigma, 0 or more, not -1"},
      {{"--iterative", "--high-reject", "inf"},
       2,
       "--high-reject needs a number of sigma, 0 or more, not inf"},
      {{"--iterative", "--niterate", "2.5"},
       2,
       "--niterate needs a whole number 0 or more, not 2.5"},
      {{"--iterative", "--grow", "-1"}, 2, "--grow needs a whole number 0 or more, not -1"},
      {{"--iterative"},
       1,
       "@in.txt: cannot fit a spline3 of 1 piece to 3 points: at least 5 are needed"},
  };
  // Each of the fit's options alone.
  for (const auto& [option, value] : {std::pair{"--function", "legendre"},
                                      {"--order", "2"},
                                      {"--low-reject", "3"},
                                      {"--high-reject", "3"},
                                      {"--niterate", "1"},
                                      {"--grow", "0"}}) {
    cases.push_back({{option, value}, 2, ""});
  }
  for (const auto& c : cases) {
    const std::string expected =
        *c.message ? std::string(c.message) : c.args[0] + " needs --iterative";
    SCOPED_TRACE(expected);
    NormaliseRun n;
    n.write("a.anchors", "4000\n4002\n");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", "@out.txt", "--plot", "@out.png", "@in.txt"});
    expectRefused(n, args, c.exit, withPaths(n, expected) + (c.exit == 2 ? "" : "\n"));
  }
}

// 200 points at 1, from 4000 Angstrom by 0.5, with dips to 0.3 five points
// wide at the points 50, 120 and 160.
std::string flatWithDips(double level) {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    const bool dip = std::abs(i - 50) <= 2 || std::abs(i - 120) <= 2 || std::abs(i - 160) <= 2;
    text += shortest(4000 + 0.5 * i) + " " + shortest(level * (dip ? 0.3 : 1)) + "\n";
  }
  return text;
}

struct FlatFit {
  std::vector<std::string> options;
  const char* ending;              // of the summary line, after "; continuum "
  std::vector<const char*> cards;  // in the FITS header
  int rows;
};

// The dips are rejected (and, with --grow 1, a point either side), the
// continuum is 1, the normalised flux 1 outside the dips and 0.3 in them;
// the summary, the text's header and the FITS header tell the fit and its
// outcome; the picture is drawn. The fit's numbers are tested on their own.
TEST(KoraNormaliseIterative, AFlatSpectrumWithDipsIsFittedAtOneWithTheDipsRejected) {
  const FlatFit cases[] = {
      {{},
       "iterative spline3 of 1 piece, 21 of 200 points rejected in 1 pass",
       {"KORA_CTY= 'ITERATIVE'", "CONTFUNC= 'spline3 '", "CONTORDR=                    1",
        "CONTLREJ=                   2.", "CONTHREJ=                   0.",
        "CONTNITE=                   10", "CONTGROW=                    1",
        "CONTPASS=                    1", "CONTNFIT=                  200",
        "CONTNREJ=                   21"},
       200},
      {{"--function", "legendre", "--order", "3", "--grow", "0", "--high-reject", "2.5",
        "--niterate", "1"},
       "iterative legendre of 3 terms, 15 of 200 points rejected in 1 pass",
       {"CONTFUNC= 'legendre'", "CONTORDR=                    3", "CONTHREJ=                  2.5",
        "CONTNITE=                    1", "CONTGROW=                    0",
        "CONTNREJ=                   15"},
       200},
      {{"--order", "2", "--range", "4000:4070"},
       "iterative spline3 of 2 pieces, 14 of 141 points rejected in 1 pass",
       {"CONTORDR=                    2", "CONTNFIT=                  141"},
       141},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    NormaliseRun n;
    n.write("flat.txt", flatWithDips(1));
    fs::remove(n.path("K/CZ.txt"));  // no coefficient file needed
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), "--iterative");
    const auto run = [&](const std::string& output, bool plot) {
      std::vector<std::string> all = args;
      all.insert(all.end(), {"--output", output, "@flat.txt"});
      if (plot)
        all.insert(all.end(), {"--plot", "@flat.png"});
      const Outcome r = n.normalise(all);
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.err, "");
      return r.out;
    };
    EXPECT_EQ(
        run("@flat.txt.norm.txt", true),
        withPaths(n, "kora-normalise: @flat.txt (text, columns 1,2): " + std::to_string(c.rows) +
                         " points written, 0 set aside, to "
                         "@flat.txt.norm.txt (text), picture @flat.png; continuum " +
                         c.ending + "\n"));
    EXPECT_EQ(n.read("flat.png").substr(0, 8), "\x89PNG\r\n\x1a\n");

    const std::string text = n.read("flat.txt.norm.txt");
    EXPECT_NE(text.find("\n# continuum " + std::string(c.ending) + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("continuum error\n"), std::string::npos) << "no continuum error column";
    std::istringstream lines(dataLines(text));
    int rows = 0;
    for (double w, normalised, continuum, error, continuumError;
         lines >> w >> normalised >> continuum >> error >> continuumError; ++rows) {
      const int i = static_cast<int>((w - 4000) * 2);
      const bool dip = std::abs(i - 50) <= 2 || std::abs(i - 120) <= 2 || std::abs(i - 160) <= 2;
      EXPECT_NEAR(continuum, 1, 1e-12) << w;
      EXPECT_NEAR(normalised, dip ? 0.3 : 1, 1e-12) << w;
      EXPECT_LT(continuumError, 1e-12) << w;
    }
    EXPECT_EQ(rows, c.rows);

    run("@flat.norm.fits", false);
    const std::string fits = n.read("flat.norm.fits");
    EXPECT_EQ(fitsverifyRefusal(n.path("flat.norm.fits")), "");
    EXPECT_EQ(fits.find("KORA_A"), std::string::npos);
    EXPECT_NE(fits.find("CONTINUUM_ERROR"), std::string::npos);
    for (const char* card : c.cards)
      EXPECT_NE(fits.find(card), std::string::npos) << card;
  }
}

// Several inputs, each fitted on its own (one at 1, one at 2), for any
// --jobs; no coefficient file is read.
TEST(KoraNormaliseMany, EachInputIsFittedOnItsOwn) {
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    NormaliseRun n;
    fs::remove(n.path("K/CZ.txt"));
    n.write("one.txt", flatWithDips(1));
    n.write("two.txt", flatWithDips(2));
    const Outcome r = n.normalise({"--iterative", "--jobs", jobs, "one.txt", "two.txt"});
    EXPECT_EQ(r.exit, 0) << r.err;
    const std::string ending =
        " (text, columns 1,2): 200 points written, 0 set aside, to {}.norm.txt (text); continuum "
        "iterative spline3 of 1 piece, 21 of 200 points rejected in 1 pass\n";
    std::string expected;
    for (const std::string name : {"one", "two"}) {
      std::string line = "kora-normalise: " + name + ".txt" + ending;
      line.replace(line.find("{}"), 2, name);
      expected += line;
    }
    EXPECT_EQ(r.out, expected);
    for (const auto& [name, level] : {std::pair{"one", 1.0}, {"two", 2.0}}) {
      std::istringstream lines(dataLines(n.read(std::string(name) + ".norm.txt")));
      double w, normalised, continuum;
      ASSERT_TRUE(lines >> w >> normalised >> continuum);
      EXPECT_NEAR(continuum, level, 1e-12) << name;
    }
  }
}

// A run without a picture loads no Qt library. The run writes its text to a
// pipe that is not read until it is full, so the process waits there, all its
// work done but the rest of the writing, while its memory map is read.
TEST(KoraNormaliseLibraries, NoQtIsMappedWithoutAPicture) {
  NormaliseRun n;
  std::string spectrum;
  for (int i = 0; i < 20000; ++i)
    spectrum += std::to_string(4000 + i) + " 1\n";
  n.write("long.txt", spectrum);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("KORA_DIR", n.path("K").c_str(), 1);
    ::execl(KORA_NORMALISE, KORA_NORMALISE, "--output", "-", n.path("long.txt").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);
  int pending = 0;
  for (int waited = 0; waited < 6000 && pending < capacity; ++waited) {
    ::usleep(10000);
    ASSERT_EQ(::ioctl(out[0], FIONREAD, &pending), 0);
  }
  ASSERT_EQ(pending, capacity) << "the run never filled its standard output";
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
  char drain[1 << 16];
  while (::read(out[0], drain, sizeof drain) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(mapped.find("libstdc++"), std::string::npos) << mapped;
  EXPECT_EQ(mapped.find("libQt"), std::string::npos) << mapped;
}

}  // namespace
