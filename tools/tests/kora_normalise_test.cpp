// kora-normalise against the files of its run: an output that is another
// file of the run under another name, outputs that fail after the first is
// complete, outputs and inputs that are pipes or devices, standard output,
// and the output's form chosen by its name. A failed run leaves every file as
// it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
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
    std::string message = c.message;
    for (auto at = message.find('@'); at != std::string::npos; at = message.find('@'))
      message.replace(at, 1, n.path("") + (n.path("").back() == '/' ? "" : "/"));
    const auto before = n.files();
    const Outcome r = n.normalise(c.args);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_EQ(r.err, "kora-normalise: " + message + "\nTry 'kora-normalise --help'.\n");
    EXPECT_EQ(n.files(), before);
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
      {"a folder", "@K"},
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

}  // namespace
