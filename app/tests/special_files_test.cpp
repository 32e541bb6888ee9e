// Files that are not what they seem, under every name the system opens: a
// pipe, a folder, a link to a device. Each run ends with one box naming the
// file (or, for the help file, the viewer's own word), the window running on
// and the thing under the name left as it was. A run that hangs is killed,
// which fails its case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "session.h"

namespace kora::app::testing {
namespace {

// MaxFlux 40 over an axis from 4000 to 6000.
constexpr char kAxis[] = "4000 10\r\n5000 40\r\n5999 20\r\n";

// Runs the script under a time bound; the event lines it printed, and "killed"
// when the bound ended it.
std::vector<std::string> runBounded(const Workspace& workspace, const std::string& script) {
  const fs::path scriptFile = workspace.folder().parent_path() / "script.txt";
  writeFile(scriptFile, script);
  const std::string command = "timeout -s KILL 60 '" KORA_SCENARIO "' --dir '" +
                              workspace.folder().string() + "' '" + scriptFile.string() + "' 2>'" +
                              workspace.errors().string() + "'";
  int status = -1;
  std::vector<std::string> events;
  for (const std::string& line : outputLines(command, status)) {
    if (isEvent(line))
      events.push_back(line);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    events.push_back("killed or failed: " + std::to_string(status) + ' ' +
                     readFile(workspace.errors()));
  return events;
}

enum class Kind { Pipe, Folder, DeviceLink };

struct NameCase {
  const char* name;    // the file of the fixed folder
  const char* device;  // what a link leads to: a device that never ends or is full
  const char* script;  // what makes the system open it
  // The events for a pipe or device link, and for a folder; "%P" stands for
  // the file's host path, "%DIR%" for the folder.
  std::vector<std::string> notRegular;
  std::vector<std::string> folder;
};

constexpr char kExit[] = "exit: 0";
const std::string kNotRegular = "failure: %P is not a regular file.";

const NameCase kNames[] = {
    {"F.txt",
     "/dev/zero",
     "start\nclose\n",
     {kNotRegular, kExit},
     {"failure: File access denied.", kExit}},
    {"initialBMP.bmp",
     "/dev/zero",
     "start\nclose\n",
     {kNotRegular, kExit},
     {"failure: Cannot open file %P.", kExit}},
    // Written by the render, read by the press.
    {"initialBMPX.bmp",
     "/dev/full",
     "start\npress 410 230\nclose\n",
     {kNotRegular, kNotRegular, kExit},
     {"failure: Cannot create file %P.", "failure: Cannot open file %P.", kExit}},
    {"CZ.txt",
     "/dev/full",
     "start\npress 410 230\nclick Button13\nclick Button19\nclose\n",
     {kNotRegular, kExit},
     {"failure: File access denied.", kExit}},
    {"xxxx.bmp",
     "/dev/full",
     "start\ninvoke Button5Click\nclose\n",
     {kNotRegular, kExit},
     {"failure: Cannot create file %P.", kExit}},
    {"CCCC.TXT",
     "/dev/full",
     "start\ninvoke Button5Click\nclose\n",
     {kNotRegular, kExit},
     {"failure: File access denied.", kExit}},
    // The viewer tells it in its own window; the system shows no box.
    {"TARNELL.hlp",
     "/dev/zero",
     "start\nclick Button6\nclose\n",
     {"help: 3 0 c:\\KORA\\TARNELL.hlp", "help: 2 0 c:\\KORA\\TARNELL.hlp", kExit},
     {"help: 3 0 c:\\KORA\\TARNELL.hlp", "help: 2 0 c:\\KORA\\TARNELL.hlp", kExit}},
    // The crop's temporary file once had this name; it now has a fresh one.
    {"F.txt.crop",
     "/dev/full",
     "start\ninvoke Button2Click\n",
     {"exec: C:\\KORA\\BRENDIX.exe 1", kExit},
     {"exec: C:\\KORA\\BRENDIX.exe 1", kExit}},
};

struct SpecialCase {
  NameCase name;
  Kind kind;
};

std::ostream& operator<<(std::ostream& out, const SpecialCase& c) {
  return out << c.name.name;
}

std::vector<SpecialCase> allCases() {
  std::vector<SpecialCase> cases;
  for (const NameCase& name : kNames) {
    for (Kind kind : {Kind::Pipe, Kind::Folder, Kind::DeviceLink})
      cases.push_back({name, kind});
  }
  return cases;
}

fs::file_type typeOf(const fs::path& path) {
  return fs::symlink_status(path).type();
}

class SpecialFile : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialFile, isRefusedWithoutWaitingAndLeftAsItWas) {
  const SpecialCase& c = GetParam();
  Workspace workspace;
  workspace.addBackground();
  writeFile(workspace.file("F.txt"), kAxis);
  const fs::path path = workspace.file(c.name.name);
  fs::remove(path);
  switch (c.kind) {
    case Kind::Pipe:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case Kind::Folder:
      fs::create_directory(path);
      break;
    case Kind::DeviceLink:
      fs::create_symlink(c.name.device, path);
      break;
  }
  const fs::file_type before = typeOf(path);

  std::vector<std::string> expected;
  for (std::string event : c.kind == Kind::Folder ? c.name.folder : c.name.notRegular) {
    if (const auto at = event.find("%P"); at != std::string::npos)
      event.replace(at, 2, path.string());
    expected.push_back(event);
  }
  EXPECT_EQ(runBounded(workspace, workspace.withFolder(c.name.script)), expected);
  EXPECT_EQ(typeOf(path), before);
  if (c.kind == Kind::DeviceLink) {
    EXPECT_EQ(fs::read_symlink(path), c.name.device);
  }
}

std::string caseName(const ::testing::TestParamInfo<SpecialCase>& info) {
  std::string name = info.param.name.name;
  for (char& ch : name) {
    if (ch == '.')
      ch = '_';
  }
  static const char* const kKinds[] = {"Pipe", "Folder", "DeviceLink"};
  return name + "_" + kKinds[static_cast<int>(info.param.kind)];
}

INSTANTIATE_TEST_SUITE_P(Names, SpecialFile, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace kora::app::testing
