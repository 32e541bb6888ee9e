// The outputs of a run put in place all or none: a rename that fails after
// others succeeded takes those back.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "interchange/errors/errors.h"
#include "interchange/output/output_file.h"
#include "testsupport/scratch_folder.h"

namespace kora::interchange {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> all;
  for (const auto& entry : fs::directory_iterator(folder))
    all.insert(entry.path().filename().string());
  return all;
}

struct LateFailure {
  const char* name;
  bool force;
  bool firstExists;     // the first output replaces a file
  bool secondIsFolder;  // else a file: only --force would replace it
};

// What stands under the second name changes between the writes and the
// renames: a folder (no rename replaces it, not even for root) or, without
// --force, a file.
TEST(RunOutputs, ARenameThatFailsTakesBackTheOnesBeforeIt) {
  const LateFailure cases[] = {
      {"a new first output removed", true, false, true},
      {"a replaced first output restored", true, true, true},
      {"without --force, a file that appeared", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch("kora-run-outputs");
    if (c.firstExists)
      scratch.write("a.txt", "old");
    const auto before = names(scratch.root());
    {
      RunOutputs outputs(c.force);
      outputs.write(scratch.path("a.txt"), "new a");
      outputs.write(scratch.path("b.png"), "new b");
      if (c.secondIsFolder)
        fs::create_directory(scratch.path("b.png"));
      else
        scratch.write("b.png", "appeared");
      try {
        outputs.putAllInPlace();
        ADD_FAILURE() << "the second rename succeeded";
      } catch (const ToolError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Output);
        EXPECT_EQ(std::string(e.what()).rfind(scratch.path("b.png") + ": ", 0), 0u) << e.what();
      }
    }
    EXPECT_EQ(scratch.read("a.txt"), c.firstExists ? "old" : "");
    auto after = before;
    after.insert("b.png");
    EXPECT_EQ(names(scratch.root()), after);
  }
}

TEST(RunOutputs, AllInPlaceLeaveNothingAside) {
  testing::ScratchFolder scratch("kora-run-outputs");
  scratch.write("a.txt", "old a");
  scratch.write("b.png", "old b");
  RunOutputs outputs(true);
  outputs.write(scratch.path("a.txt"), "new a");
  outputs.write(scratch.path("b.png"), "new b");
  outputs.putAllInPlace();
  EXPECT_EQ(scratch.read("a.txt"), "new a");
  EXPECT_EQ(scratch.read("b.png"), "new b");
  EXPECT_EQ(names(scratch.root()), (std::set<std::string>{"a.txt", "b.png"}));
}

// An output given in pieces lands whole; one whose producer fails leaves no
// temporary file behind and puts nothing in place.
TEST(RunOutputs, AnOutputWrittenInPieces) {
  testing::ScratchFolder scratch("kora-run-outputs");
  scratch.write("b.png", "old b");
  {
    RunOutputs outputs(true);
    outputs.write(scratch.path("a.txt"), "new a");
    EXPECT_THROW(outputs.write(scratch.path("b.png"),
                               [](OutputWriter& out) {
                                 out.write("half");
                                 throw ToolError(ErrorKind::Content, "no more");
                               }),
                 ToolError);
  }
  EXPECT_EQ(names(scratch.root()), (std::set<std::string>{"b.png"}));
  EXPECT_EQ(scratch.read("b.png"), "old b");

  RunOutputs outputs(true);
  outputs.write(scratch.path("b.png"), [](OutputWriter& out) {
    for (const char* piece : {"one ", "", "two ", "three"})
      out.write(piece);
  });
  outputs.putAllInPlace();
  EXPECT_EQ(scratch.read("b.png"), "one two three");
  EXPECT_EQ(names(scratch.root()), (std::set<std::string>{"b.png"}));
}

}  // namespace
}  // namespace kora::interchange
