// kora-normalise against the files of its run: an output that is another
// file of the run under another name, outputs that fail after the first is
// complete, and inputs that are pipes. A failed run leaves every file as it
// was.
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
  std::string err;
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
  // `shell` goes before the run (a ulimit, say).
  Outcome normalise(const std::vector<std::string>& args, const std::string& shell = "") const {
    std::string command = "env KORA_DIR='" + path("K") + "' '" KORA_NORMALISE "'";
    for (const auto& a : args)
      command += " '" + (a.rfind('@', 0) == 0 ? path(a.substr(1)) : a) + "'";
    // A pipe that blocks the open would hang the test: no reader waits longer.
    command =
        shell + "timeout 60 " + command + " </dev/null >/dev/null 2>'" + path("err.txt") + "'";
    const int status = std::system(command.c_str());
    Outcome r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = readWholeFile(path("err.txt"));
    fs::remove(path("err.txt"));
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
};

TEST(KoraNormaliseFiles, APipeAsInputIsRefusedWithoutWaiting) {
  const PipeInput cases[] = {
      {"INPUT", "pipe.txt", {"@pipe.txt"}},
      {"the folder's F.txt", "K/F.txt", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormaliseRun n;
    fs::remove(n.path(c.pipe));
    ASSERT_EQ(::mkfifo(n.path(c.pipe).c_str(), 0644), 0);
    const Outcome r = n.normalise(c.args);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_EQ(r.err, "kora-normalise: " + n.path(c.pipe) + ": is not a regular file\n");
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
    const Outcome r = n.normalise(c.args, "ulimit -v 300000 && ");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "kora-normalise: " + c.input + ": out of memory\n");
    EXPECT_EQ(n.files(), before);
  }
}

}  // namespace
