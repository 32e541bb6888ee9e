// The crop through the real window, where it would lose lines: a spectrum
// changed on disk since it was read, lines longer than a crop keeps, links
// under the names it writes. Refused crops leave F.txt as it is and the window
// running; the others end the program as a crop does.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "session.h"

namespace kora::app::testing {
namespace {

// MaxFlux 40 over an axis from 4000 to 6000: a press in column 410 reads line 2.
constexpr char kAxis[] = "4000 10\r\n5000 40\r\n5999 20\r\n";
constexpr char kExit[] = "exit: 0";
constexpr char kCropped[] = "exec: C:\\KORA\\BRENDIX.exe 1";
const std::string kChanged =
    "failure: %DIR%/F.txt has changed on disk since kora read it: start kora again to load the "
    "file as it is now; the file is left as it is.";

std::string cutLine(int line) {
  return "failure: Line " + std::to_string(line) +
         " of %DIR%/F.txt has more than the 80 characters a crop keeps (a line ends at a "
         "carriage return): the file is left as it is.";
}

// A save a moment later than the load, also where whole seconds are kept.
void saveLater(const fs::path& path, const std::string& content) {
  writeFile(path, content);
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(2));
}

std::string lineFeedsOnly(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::to_string(4000 + i) + " 1.5\n";
  return text;
}

struct Step {
  std::function<void(const Workspace&)> before;
  std::string command;
  std::vector<std::string> events;
};

struct CropCase {
  const char* name;
  std::string spectrum;
  std::vector<Step> steps;
  std::string afterwards;  // F.txt at the end
  std::function<void(const Workspace&)> check = {};
};

std::ostream& operator<<(std::ostream& out, const CropCase& c) {
  return out << c.name;
}

const std::string kAppended = std::string(kAxis) + "6000 30\r\n";
const std::string kRewritten = "4000 10\r\n4000,5 40\r\n";
const std::string kLong = "4000 10\r\n5000 40 " + std::string(73, 'x') + "\r\n5999 20\r\n";  // 81

const CropCase kCases[] = {
    {"linesAppendedSinceTheLoadAreKept",
     kAxis,
     {{nullptr, "start", {}},
      {[](const Workspace& w) { saveLater(w.file("F.txt"), kAppended); },
       "invoke Button2Click",
       {kChanged}},
      {nullptr, "close", {kExit}}},
     kAppended},
    // The rescale refuses the rewritten file; LineBuffer still holds the lines
    // of the start-up's load.
    {"fileRewrittenSinceIsKeptAfterTheRescaleRefusedIt",
     kAxis,
     {{nullptr, "start", {}},
      {[](const Workspace& w) { saveLater(w.file("F.txt"), kRewritten); },
       "invoke Button11Click",
       {"failure: Invalid numeric input."}},
      {nullptr, "invoke Button2Click", {kChanged}},
      {nullptr, "close", {kExit}}},
     kRewritten},
    {"keptLineOver80CharactersIsRefused",
     kLong,
     {{nullptr, "start", {}},
      {nullptr, "invoke Button2Click", {cutLine(2)}},
      {nullptr, "close", {kExit}}},
     kLong},
    {"longLineBeforeTheCropStartIsNotKept",
     kLong,
     {{nullptr, "start", {}},
      {nullptr, "press 780 140", {}},
      {nullptr, "invoke Button3Click", {}},
      {nullptr, "invoke Button2Click", {kCropped, kExit}}},
     "5999 20\r\n"},
    // Line feeds alone end no line: the whole file is line 1.
    {"fileOfLineFeedsAloneIsOneLineAndRefused",
     lineFeedsOnly(200),
     {{nullptr, "start", {}},
      {nullptr, "invoke Button2Click", {cutLine(1)}},
      {nullptr, "close", {kExit}}},
     lineFeedsOnly(200)},
    {"linkPlantedOnTheOldTemporaryNameIsNotFollowed",
     kAxis,
     {{nullptr, "start", {}},
      {[](const Workspace& w) {
         writeFile(w.folder().parent_path() / "victim.txt", "kept");
         fs::create_symlink(w.folder().parent_path() / "victim.txt", w.file("F.txt.crop"));
       },
       "invoke Button2Click",
       {kCropped, kExit}}},
     kAxis,
     [](const Workspace& w) {
       EXPECT_EQ(readFile(w.folder().parent_path() / "victim.txt"), "kept");
       EXPECT_EQ(fs::symlink_status(w.file("F.txt")).type(), fs::file_type::regular);
     }},
    {"linkedSpectrumIsCroppedAtItsTargetAndTheLinkKept",
     "",
     {{[](const Workspace& w) {
         writeFile(w.folder().parent_path() / "star.txt", kAxis);
         fs::remove(w.file("F.txt"));
         fs::create_symlink(w.folder().parent_path() / "star.txt", w.file("F.txt"));
       },
       "start",
       {}},
      {nullptr, "press 410 230", {}},
      {nullptr, "invoke Button3Click", {}},
      {nullptr, "invoke Button2Click", {kCropped, kExit}}},
     "5000 40\r\n5999 20\r\n",
     [](const Workspace& w) {
       EXPECT_TRUE(fs::is_symlink(w.file("F.txt")));
       EXPECT_EQ(readFile(w.folder().parent_path() / "star.txt"), "5000 40\r\n5999 20\r\n");
     }},
};

class Crop : public ::testing::TestWithParam<CropCase> {};

TEST_P(Crop, writesOnlyWhatTheFileHeldAndKeepsLinksElsewhere) {
  const CropCase& c = GetParam();
  Workspace workspace;
  workspace.addBackground();
  writeFile(workspace.file("F.txt"), c.spectrum);
  Session session(workspace);
  for (const Step& step : c.steps) {
    if (step.before)
      step.before(workspace);
    std::vector<std::string> expected;
    for (const std::string& event : step.events)
      expected.push_back(workspace.withFolder(event));
    EXPECT_EQ(session.step(step.command), expected) << step.command;
  }
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(workspace.errors());
  EXPECT_EQ(readFile(workspace.file("F.txt")), c.afterwards);
  if (c.check)
    c.check(workspace);
}

INSTANTIATE_TEST_SUITE_P(Window, Crop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kora::app::testing
