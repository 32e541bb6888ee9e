// The real window driven headless: each case runs kora-scenario on a script in
// a temporary fixed folder and compares what it prints (and the files it
// leaves) with what a user of the window would see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session.h"

namespace {

namespace fs = std::filesystem;

using kora::app::testing::expectFacts;
using kora::app::testing::isEvent;
using kora::app::testing::readFile;
using kora::app::testing::writeFile;

// A temporary folder holding the fixed folder KORA (with the background
// bitmap) and, beside it, the script and what the runner wrote to stderr.
class Workspace {
 public:
  Workspace() : scratch_("kora-app"), root_(scratch_.root()) {
    fs::create_directory(folder());
    fs::copy_file(KORA_BACKGROUND_BMP, folder() / "initialBMP.bmp");
  }

  fs::path folder() const { return root_ / "KORA"; }
  fs::path root() const { return root_; }

  // Runs the script; returns stdout's lines. `exitCode` is what
  // kora-scenario must end with.
  std::vector<std::string> run(const std::string& script, const std::string& env = "",
                               const fs::path& dir = {}, int exitCode = 0) {
    writeFile(root_ / "script.txt", script);
    const std::string command = "env " + env + " '" KORA_SCENARIO "' --dir '" +
                                (dir.empty() ? folder() : dir).string() + "' '" +
                                (root_ / "script.txt").string() + "' 2>'" + errors().string() + "'";
    int status = -1;
    std::vector<std::string> lines = kora::app::testing::outputLines(command, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == exitCode)
        << "kora-scenario ended with status " << status << ":\n"
        << readFile(errors());
    return lines;
  }

  fs::path errors() const { return root_ / "stderr.txt"; }

 private:
  kora::testing::ScratchFolder scratch_;
  fs::path root_;
};

std::vector<std::string> eventsOf(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    if (isEvent(line))
      events.push_back(line);
  }
  return events;
}

// The replacements of "%DIR%" in expected file contents.
std::string withFolder(std::string text, const fs::path& folder) {
  for (std::size_t at; (at = text.find("%DIR%")) != std::string::npos;)
    text.replace(at, 5, folder.string());
  return text;
}

// A companion stand-in: records its working folder and its arguments.
void writeStubCompanion(const fs::path& path) {
  writeFile(
      path,
      "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > started.tmp\nmv started.tmp started.txt\n");
  fs::permissions(path, fs::perms::owner_all);
}

// A detached companion writes its record a moment later.
std::string waitForFile(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return readFile(path);
}

// Three points, MaxFlux 2.
constexpr char kThreeLines[] = "4000 1.0\r\n4001 2.0\r\n4002 0.5\r\n";
// MaxFlux 40 over an axis from 4000 to 6000 on columns 40 to 780: column
// 40 + 370k reads 4000 + 1000k, and row 410 - 10v reads the value v.
constexpr char kAxis[] = "4000 10\r\n5000 40\r\n5999 20\r\n";

// The controls as the layout leaves them, in dump order, after Image1.
const std::vector<std::string> kInitialControls = {
    "StaticText1.Caption=WAVE LENGTH",
    "StaticText2.Caption=NUMBER OF LINE IN FILE",
    "Button6.Caption=HELP",
    "Panel2.Caption=",
    "StaticText6.Caption=StaticText6",
    "StaticText7.Caption=StaticText7",
    "StaticText8.Caption=StaticText8",
    "StaticText9.Caption=StaticText9",
    "Button19.Caption=1 point",
    "Button20.Caption=2 points",
    "Button17.Caption=3 points",
    "Button18.Caption=4 points",
    "Button13.Caption=>",
    "Edit4.Text=Edit4",
    "Edit5.Text=Edit5",
    "Button14.Caption=>",
    "Edit6.Text=Edit6",
    "Edit7.Text=Edit7",
    "Button15.Caption=>",
    "Edit8.Text=Edit8",
    "Edit9.Text=Edit9",
    "Button16.Caption=>",
    "Edit10.Text=Edit10",
    "Edit11.Text=Edit11",
};

std::vector<std::string> startUpFacts(const std::string& picture,
                                      const std::vector<std::string>& state) {
  std::vector<std::string> facts = {"Form1.Caption=Form1", "Image1.Picture=" + picture};
  facts.insert(facts.end(), kInitialControls.begin(), kInitialControls.end());
  facts.insert(facts.end(), state.begin(), state.end());
  return facts;
}

constexpr char kHelpContents[] = "help: 3 0 c:\\KORA\\TARNELL.hlp";
constexpr char kHelpQuit[] = "help: 2 0 c:\\KORA\\TARNELL.hlp";

struct ScenarioCase {
  const char* name;
  const char* spectrum;  // F.txt, or null for none
  std::string script;
  std::vector<std::string> events;  // every event line, in order
  std::vector<std::string> facts;   // dump lines that must appear, in order
  // Files of the fixed folder afterwards; "%DIR%" stands for the folder.
  std::vector<std::pair<std::string, std::string>> files = {};
  const char* stubCompanion = nullptr;     // made executable in the folder
  std::vector<std::string> blockers = {};  // folders standing where files go
  const char* env = "";
};

std::ostream& operator<<(std::ostream& out, const ScenarioCase& c) {
  return out << c.name;
}

class Scenario : public testing::TestWithParam<ScenarioCase> {};

TEST_P(Scenario, printsWhatTheWindowShows) {
  const ScenarioCase& c = GetParam();
  Workspace workspace;
  if (c.spectrum != nullptr)
    writeFile(workspace.folder() / "F.txt", c.spectrum);
  if (c.stubCompanion != nullptr)
    writeStubCompanion(workspace.folder() / c.stubCompanion);
  for (const std::string& blocker : c.blockers)
    fs::create_directory(workspace.folder() / blocker);

  const std::vector<std::string> lines = workspace.run(c.script, c.env);
  EXPECT_EQ(eventsOf(lines), c.events);
  expectFacts(lines, c.facts);
  for (const auto& [name, content] : c.files) {
    const fs::path path = workspace.folder() / name;
    const std::string actual = name == "started.txt" ? waitForFile(path) : readFile(path);
    EXPECT_EQ(actual, withFolder(content, workspace.folder())) << name;
  }
}

const ScenarioCase kCases[] = {
    {"normalStartUpThenCloseAsksNoHelp",
     kThreeLines,
     "start\ndump\nclose\n",
     {"exit: 0"},
     startUpFacts("800x480", {"PointCount=3", "MaxFlux=2", "FullScale=2", "CropStartLine=1",
                              "CropEndLine=3", "ScaleMode=1", "LineBufferReserved=1"})},
    {"missingSpectrumShowsItsBoxThenTheWindowWithoutPicture",
     nullptr,
     "start\ndump\nclose\n",
     {"failure: File not found.", "exit: 0"},
     startUpFacts("none", {"PointCount=0", "ScaleMode=1", "LineBufferReserved=1"})},
    {"malformedNumberStopsTheLoadAfterItsLine",
     "4000 1.0\r\n4000,5 1.0\r\n4002 0.5\r\n",
     "start\ndump\nclose\n",
     {"failure: Invalid numeric input.", "exit: 0"},
     {"Image1.Picture=none", "PointCount=1", "MaxFlux=0", "CropEndLine=0"}},
    {"allFluxesZeroFailAtTheDivision",
     "4000 0\r\n4001 0\r\n",
     "start\ndump\nclose\n",
     {"failure: Invalid floating point operation.", "exit: 0"},
     {"Image1.Picture=none", "PointCount=2", "MaxFlux=0", "CropEndLine=2"}},
    {"helpTwiceAsksTwiceAndClosesOnce",
     kThreeLines,
     "start\nclick Button6\nclick Button6\nclose\n",
     {kHelpContents, kHelpContents, kHelpQuit, "exit: 0"},
     {}},
    {"failedHandlerLeavesTheWindowRunning",
     nullptr,
     "start\nclick Button17\nclick Button6\ndump\nclose\n",
     {"failure: File not found.", "failure: Invalid floating point operation.", kHelpContents,
      kHelpQuit, "exit: 0"},
     {"StaticText6.Caption=StaticText6", "A=0"}},
    {"typedTextChangesNothingUntilACapture",
     kAxis,
     "start\ntype Edit4 123\nclick Button19\ndump\npress 40 409\nclick Button13\ndump\nclose\n",
     {"exit: 0"},
     {"StaticText6.Caption=A=0", "Edit4.Text=123Edit4", "AnchorY[1]=0", "A=0",
      "StaticText1.Caption=WAVE LENGTH=4000", "Edit4.Text=4000", "Edit5.Text=0.1",
      "AnchorY[1]=0.1"}},
    {"everyPressReadsItsOwnPixelWhateverTheButton",
     kAxis,
     "start\npress 0 0\ndump\npress 410 10 right shift ctrl alt\ndump\npress 780 410 middle\n"
     "dump\nclose\n",
     {"exit: 0"},
     {"StaticText2.Caption=NUMBER OF LINE IN FILE=1", "LastClickX=0", "LastClickY=0",
      "ClickScale=0.975609756097561", "CursorLine=1", "StaticText1.Caption=WAVE LENGTH=5000",
      "StaticText2.Caption=NUMBER OF LINE IN FILE=2", "LastClickX=410", "LastClickY=10",
      "ClickScale=1", "CursorLine=2", "StaticText1.Caption=WAVE LENGTH=6000", "LastClickY=410",
      "ClickScale=1", "CursorLine=3"}},
    {"tablesAndEscapedLineTexts",
     "4000\t1.0 a\\b\r\n4001 2.0\r\n",
     "start\ndump Wavelength 1 2\ndump Flux 1 2\ndump LineBuffer 1 2\ndump XPix 1 1\n"
     "dump YPix 2 2\ndump ColumnLine 1 1\nclose\n",
     {"exit: 0"},
     {"Wavelength[1]=4000", "Wavelength[2]=4001", "Flux[1]=0.5", "Flux[2]=1",
      "LineBuffer[1]=4000\\x091.0 a\\x5Cb", "LineBuffer[2]=4001 2.0", "XPix[1]=40", "YPix[2]=10",
      "ColumnLine[1]=1"}},
    // Three anchors of value 1: the bracketed sum of B is +0, negated.
    {"negativeZeroCoefficient",
     kAxis,
     "start\npress 40 400\nclick Button13\npress 410 400\nclick Button14\npress 780 400\n"
     "click Button15\nclick Button17\ndump\nclose\n",
     {"exit: 0"},
     {"StaticText6.Caption=A=1", "StaticText7.Caption=B=0", "StaticText8.Caption=C=0", "A=1",
      "B=-0", "C=0"},
     {{"CZ.txt",
       " 1.00000000000000E+0000\r\n-0.00000000000000E+0000\r\n"
       " 0.00000000000000E+0000\r\n 0.00000000000000E+0000\r\n"}}},
    {"readoutsUseTheLocalesDecimalSeparator",
     kAxis,
     "start\npress 40 409\nclick Button13\ndump\nclose\n",
     {"exit: 0"},
     {"Edit4.Text=4000", "Edit5.Text=0,1"},
     {},
     nullptr,
     {},
     "LC_ALL=de_DE.UTF-8"},
    // A scale selection first, so that selection 1 would show; a press whose
    // line would become the crop start; then every control of the window.
    {"noControlReachesTheUnboundCommands",
     kThreeLines,
     "start\ninvoke Button11Click\npress 700 100\n"
     "click Image1\nclick StaticText1\nclick StaticText2\nclick Button6\nclick Panel2\n"
     "click StaticText6\nclick StaticText7\nclick StaticText8\nclick StaticText9\n"
     "click Button19\nclick Button20\nclick Button17\nclick Button18\n"
     "click Button13\nclick Edit4\nclick Edit5\nclick Button14\nclick Edit6\nclick Edit7\n"
     "click Button15\nclick Edit8\nclick Edit9\nclick Button16\nclick Edit10\nclick Edit11\n"
     "dump\nclose\n",
     {kHelpContents, "failure: Invalid floating point operation.",
      "failure: Invalid floating point operation.", "failure: Invalid floating point operation.",
      kHelpQuit, "exit: 0"},
     {"CursorLine=3", "CropStartLine=1", "ScaleMode=3", "LineBufferReserved=1"}},
    {"threePointsCapturedRightToLeft",
     kAxis,
     "start\npress 780 140\nclick Button13\npress 410 230\nclick Button14\n"
     "press 40 300\nclick Button15\nclick Button17\ndump\nclose\n",
     {"exit: 0"},
     {"StaticText6.Caption=A=3",
      "StaticText7.Caption=B=-2",
      "StaticText8.Caption=C=1",
      "StaticText9.Caption=D=0",
      "Edit4.Text=6000",
      "Edit5.Text=27",
      "Edit6.Text=5000",
      "Edit7.Text=18",
      "Edit8.Text=4000",
      "Edit9.Text=11",
      "AnchorPixelX[1]=40",
      "AnchorPixelY[1]=300",
      "AnchorX[1]=6",
      "AnchorY[1]=27",
      "AnchorPixelX[2]=410",
      "AnchorPixelY[2]=230",
      "AnchorX[2]=5",
      "AnchorY[2]=18",
      "AnchorPixelX[3]=780",
      "AnchorPixelY[3]=140",
      "AnchorX[3]=4",
      "AnchorY[3]=11",
      "A=3",
      "B=-2",
      "C=1",
      "D=0"},
     {{"CZ.txt",
       " 3.00000000000000E+0000\r\n-2.00000000000000E+0000\r\n"
       " 1.00000000000000E+0000\r\n 0.00000000000000E+0000\r\n"}}},
    // Selection 4 before any press has ClickScale 0; after a press on row
    // 210 it is 2; selection 2 then takes that press's value, 1; a render
    // resets the crop start that Button3Click set.
    {"rescaleSelections",
     kAxis,
     "start\ninvoke Button11Click\ndump\ninvoke Button12Click\ndump\n"
     "press 780 210\ninvoke Button3Click\ndump\ninvoke Button12Click\ndump\n"
     "invoke Button10Click\ndump\ninvoke Button9Click\ndump\nclose\n",
     {"exit: 0"},
     {"FullScale=40", "ScaleMode=3", "FullScale=0", "ScaleMode=4", "ClickScale=2",
      "CropStartLine=3", "FullScale=2", "CropStartLine=1", "ScaleMode=4", "FullScale=1",
      "ScaleMode=2", "FullScale=1", "ScaleMode=1"}},
    {"cropHandsTheLinesFromThePressOnToItsCompanion",
     kAxis,
     "start\npress 410 230\ninvoke Button3Click\ninvoke Button2Click\ndump\n",
     {"exec: C:\\KORA\\BRENDIX.exe 1", "exit: 0"},
     {},
     {{"F.txt", "5000 40\r\n5999 20\r\n"}, {"started.txt", "%DIR%\n"}},
     "BRENDIX.exe"},
    {"exportHandsTheImageAndGeometryToItsCompanion",
     kAxis,
     "start\ninvoke Button5Click\n",
     {"exec: C:\\KORA\\VOR.EXE xsx 1", "exit: 0"},
     {},
     {{"CCCC.TXT",
       "2\r\nC:\\KORA\\xxxx.bmp\r\n 4.00000000000000E+0003\r\n 6.00000000000000E+0003\r\n"
       "0\r\n 4.00000000000000E+0001\r\n40\r\n780\r\n410\r\n10\r\n1\r\n"},
      {"started.txt", "%DIR%\nxsx\n"}},
     "VOR.EXE"},
    // Selection 4 relabels the axis from ClickScale: 400 / (410 - 210) = 2.
    {"exportAfterSelection4WritesClickScaleAndMode4",
     kAxis,
     "start\npress 100 210\ninvoke Button12Click\ninvoke Button5Click\n",
     {"exec: C:\\KORA\\VOR.EXE xsx 1", "exit: 0"},
     {},
     {{"CCCC.TXT",
       "2\r\nC:\\KORA\\xxxx.bmp\r\n 4.00000000000000E+0003\r\n 6.00000000000000E+0003\r\n"
       "0\r\n 2.00000000000000E+0000\r\n40\r\n780\r\n410\r\n10\r\n4\r\n"}},
     "VOR.EXE"},
    // A press below the baseline gives a negative full scale; selection 1
    // afterwards changes the mode only, so the geometry is the selection-4
    // render's.
    {"exportAfterSelection1KeepsTheEarlierRendersNegativeScale",
     kAxis,
     "start\npress 100 450\ninvoke Button12Click\ninvoke Button9Click\ndump\n"
     "invoke Button5Click\n",
     {"exec: C:\\KORA\\VOR.EXE xsx 1", "exit: 0"},
     {"FullScale=-10", "ClickScale=-10", "ScaleMode=1"},
     {{"CCCC.TXT",
       "2\r\nC:\\KORA\\xxxx.bmp\r\n 4.00000000000000E+0003\r\n 6.00000000000000E+0003\r\n"
       "0\r\n-1.00000000000000E+0001\r\n40\r\n780\r\n410\r\n10\r\n1\r\n"}},
     "VOR.EXE"},
    // Before any press selection 2 has no pressed height to zoom to.
    {"selection2BeforeAnyPressTakesMaxFlux",
     kAxis,
     "start\ninvoke Button10Click\ndump\nclose\n",
     {"exit: 0"},
     {"FullScale=40", "ScaleMode=2"}},
    // The geometry file cannot be written: LineBuffer stays, so the window
    // goes on loading spectra.
    {"failedExportKeepsTheWindowAndItsLineBuffer",
     kAxis,
     "start\ninvoke Button5Click\ndump\ninvoke Button11Click\ndump\nclose\n",
     {"failure: File access denied.", "exit: 0"},
     {"LineBufferReserved=1", "ScaleMode=3", "LineBufferReserved=1"},
     {},
     nullptr,
     {"CCCC.TXT"}},
    {"missingCompanionIsNoFailure",
     kAxis,
     "start\ninvoke Button2Click\n",
     {"exec: C:\\KORA\\BRENDIX.exe 1", "exit: 0"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Window, Scenario, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioFolder, missingFixedFolderIsAnInvalidFilename) {
  Workspace workspace;
  const auto lines = workspace.run("start\ndump\nclose\n", "", workspace.root() / "missing");
  EXPECT_EQ(eventsOf(lines), (std::vector<std::string>{"failure: Invalid filename.", "exit: 0"}));
  expectFacts(lines, {"Image1.Picture=none", "ScaleMode=1", "LineBufferReserved=1"});
}

// A relative folder is made absolute at the start: the export's companion,
// started in the folder, is found there and told where it runs.
TEST(ScenarioFolder, relativeFolderStartsTheCompanionInIt) {
  Workspace workspace;
  writeFile(workspace.folder() / "F.txt", kAxis);
  writeStubCompanion(workspace.folder() / "VOR.EXE");
  const auto lines = workspace.run("start\ninvoke Button5Click\n",
                                   "-C '" + workspace.root().string() + "'", "KORA");
  EXPECT_EQ(eventsOf(lines),
            (std::vector<std::string>{"exec: C:\\KORA\\VOR.EXE xsx 1", "exit: 0"}));
  EXPECT_EQ(waitForFile(workspace.folder() / "started.txt"),
            workspace.folder().string() + "\nxsx\n");
}

// A folder name that is not UTF-8: every file is opened by its bytes, and the
// companion started by them.
TEST(ScenarioFolder, folderNameThatIsNotUtf8WorksThroughout) {
  Workspace workspace;
  const fs::path folder = workspace.root() / "bad\xff\xfe";
  fs::create_directory(folder);
  fs::copy_file(workspace.folder() / "initialBMP.bmp", folder / "initialBMP.bmp");
  writeFile(folder / "F.txt", kAxis);
  writeStubCompanion(folder / "VOR.EXE");
  const auto lines = workspace.run(
      "start\ndump\npress 410 230\nclick Button13\nclick Button19\ninvoke Button5Click\n", "",
      folder);
  EXPECT_EQ(eventsOf(lines),
            (std::vector<std::string>{"exec: C:\\KORA\\VOR.EXE xsx 1", "exit: 0"}));
  expectFacts(lines, {"Image1.Picture=800x480", "PointCount=3"});
  EXPECT_EQ(readFile(folder / "CZ.txt").size(), 4u * 25u);
  EXPECT_TRUE(fs::exists(folder / "xxxx.bmp"));
  EXPECT_EQ(waitForFile(folder / "started.txt"), folder.string() + "\nxsx\n");
}

TEST(ScenarioFolder, spectrumHeldByAnotherProgramIsIoError32) {
  Workspace workspace;
  writeFile(workspace.folder() / "F.txt", kThreeLines);
  const int fd = ::open((workspace.folder() / "F.txt").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto lines = workspace.run("start\ndump\nclose\n");
  ::close(fd);
  EXPECT_EQ(eventsOf(lines), (std::vector<std::string>{"failure: I/O error 32.", "exit: 0"}));
  expectFacts(lines, {"Image1.Picture=none", "PointCount=0"});
}

TEST(ScenarioScript, aMalformedCommandStopsTheRunnerWithItsLine) {
  const char* const scripts[] = {
      "dump\n",
      "start\nfrobnicate\n",
      "start\npress 1\n",
      "start\npress 1 2 sideways\n",
      "start\nclick NoSuchControl\n",
      "start\ninvoke CL\n",
      "start\ndump Flux 0 10001\n",
      "start\ndump Pixels 1 2\n",
      "start\nstart\n",
  };
  for (const char* script : scripts) {
    Workspace workspace;
    writeFile(workspace.folder() / "F.txt", kThreeLines);
    workspace.run(script, "", {}, 2);
    const std::string errors = readFile(workspace.errors());
    const std::string lastLine =
        "line " + std::to_string(std::count(script, script + std::strlen(script), '\n'));
    EXPECT_NE(errors.find(lastLine), std::string::npos) << script << errors;
  }
}

}  // namespace
