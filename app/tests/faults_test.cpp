// Faults of the machine around the program, each met by one event: one
// failure box (or, where the system reports nothing, none), the window still
// running, and the spectrum file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session.h"

namespace kora::app::testing {
namespace {

// MaxFlux 40 over an axis from 4000 to 6000 on columns 40 to 780: column
// 40 + 370k reads 4000 + 1000k, and row 410 - 10v reads the value v.
constexpr char kAxis[] = "4000 10\r\n5000 40\r\n5999 20\r\n";

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::to_string(4000 + i) + ' ' + std::to_string(1 + i % 7) + "\r\n";
  return text;
}

// Read-only for everyone: the permission bits, and for root, whom they do not
// stop, the immutable flag (which needs the capability to set it). Lifted
// again when the guard goes.
class ReadOnly {
 public:
  explicit ReadOnly(fs::path path)
      : path_(std::move(path)), mode_(fs::status(path_).permissions()) {
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
    immutable_ = ::geteuid() == 0 && chattr("+i");
  }
  ~ReadOnly() {
    if (immutable_)
      chattr("-i");
    fs::permissions(path_, mode_);
  }
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;

  bool holds() const { return ::geteuid() != 0 || immutable_; }

 private:
  bool chattr(const char* change) const {
    const std::string command =
        std::string("chattr ") + change + " '" + path_.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  fs::path path_;
  fs::perms mode_;
  bool immutable_ = false;
};

// The faults a case applies to its fixed folder, all undone when it goes.
class Faults {
 public:
  explicit Faults(const Workspace& workspace) : workspace_(workspace) {}
  ~Faults() {
    unlock();
    readOnly_.clear();
    if (mounted_)
      ::umount2(workspace_.folder().c_str(), MNT_DETACH);
  }
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;

  const Workspace& workspace() const { return workspace_; }

  // The fixed folder on a small file system of its own, which a test can
  // fill; only where this process may mount one (root with the capability).
  void mountSmallDisk() {
    mounted_ = ::mount("tmpfs", workspace_.folder().c_str(), "tmpfs", 0, "size=8m") == 0;
    ::testing::Test::RecordProperty("fullDisk", mounted_ ? "tmpfs" : "diskspace");
  }

  // Fills the small file system up to `slack` bytes. Without one, the runner
  // is told to let only `slack` more bytes reach its files, so the next write
  // fails likewise.
  void fillDisk(long slack) {
    if (!mounted_) {
      command_ = "diskspace " + std::to_string(slack);
      return;
    }
    const fs::path filler = workspace_.file("filler");
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    static const char zeros[65536] = {};
    long size = 0;
    for (ssize_t n; (n = ::write(fd, zeros, sizeof zeros)) > 0;)
      size += n;
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(::ftruncate(fd, size > slack ? size - slack : 0), 0);
    ::close(fd);
  }

  // A command for the runner that the fault needs before the step, once.
  std::string takeCommand() { return std::exchange(command_, {}); }

  bool makeReadOnly(const char* name) {
    readOnly_.push_back(std::make_unique<ReadOnly>(workspace_.file(name)));
    return readOnly_.back()->holds();
  }

  // Another program holds the file for writing.
  void lock(const char* name) {
    lockFd_ = ::open(workspace_.file(name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lockFd_, 0);
    ASSERT_EQ(::flock(lockFd_, LOCK_EX), 0);
  }
  void unlock() {
    if (lockFd_ >= 0)
      ::close(lockFd_);
    lockFd_ = -1;
  }

 private:
  const Workspace& workspace_;
  bool mounted_ = false;
  std::string command_;
  std::vector<std::unique_ptr<ReadOnly>> readOnly_;
  int lockFd_ = -1;
};

struct Step {
  void (*before)(Faults&);  // the fault, applied right before the command
  std::string command;
  std::vector<std::string> events;  // "%DIR%" stands for the fixed folder
  std::vector<std::string> facts = {};
};

struct FaultCase {
  const char* name;
  std::string spectrum;
  bool smallDisk = false;
  bool background = true;
  // Before the start; false when the fault cannot be made for this user.
  bool (*prepare)(Faults&) = nullptr;
  std::vector<Step> steps = {};
  // Files of the fixed folder afterwards; a null content: no such file.
  std::vector<std::pair<const char*, const char*>> files = {};
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
  return out << c.name;
}

constexpr char kExit[] = "exit: 0";
constexpr char kHelpFile[] = "c:\\KORA\\TARNELL.hlp";

// Slot 1 takes (5000, 18) from the press at (410, 230), slot 2 (6000, 27)
// from (780, 140): "2 points" gives B = 9 and A = -27.
const std::vector<Step> kTwoSlots = {
    {nullptr, "press 410 230", {}},
    {nullptr, "click Button13", {}},
    {nullptr, "press 780 140", {}},
    {nullptr, "click Button14", {}},
};

std::vector<Step> steps(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

const FaultCase kCases[] = {
    // The snapshot is there already, so the start-up writes it in place.
    {"readOnlyFolderRefusesTheCoefficientFile",
     kAxis,
     false,
     true,
     [](Faults& f) {
       fs::copy_file(f.workspace().file("initialBMP.bmp"), f.workspace().file("initialBMPX.bmp"));
       return f.makeReadOnly("");
     },
     steps({{{nullptr, "start", {}}},
            kTwoSlots,
            {{nullptr,
              "click Button20",
              {"failure: File access denied."},
              {"StaticText6.Caption=A=-27", "StaticText7.Caption=B=9", "A=-27", "B=9"}},
             {nullptr, "press 40 300", {}, {"Image1.Picture=800x480", "CursorLine=1"}},
             {nullptr, "close", {kExit}}}}),
     {{"CZ.txt", nullptr}}},
    {"readOnlyCoefficientFileKeepsItsContent",
     kAxis,
     false,
     true,
     [](Faults& f) {
       writeFile(f.workspace().file("CZ.txt"), "earlier coefficients\r\n");
       return f.makeReadOnly("CZ.txt");
     },
     steps({{{nullptr, "start", {}}},
            kTwoSlots,
            {{nullptr, "click Button20", {"failure: File access denied."}, {"A=-27", "B=9"}},
             {nullptr, "press 40 300", {}},
             {nullptr, "close", {kExit}}}}),
     {{"CZ.txt", "earlier coefficients\r\n"}}},
    // The new content goes beside the spectrum file and fails part-way.
    {"fullDiskDuringTheCropKeepsTheSpectrum",
     lines(10000),
     true,
     true,
     nullptr,
     {{nullptr, "start", {}, {"PointCount=10000"}},
      {[](Faults& f) { f.fillDisk(16384); },
       "invoke Button2Click",
       {"failure: Disk full."},
       {"PointCount=10000", "LineBufferReserved=1"}},
      {nullptr, "press 410 230", {}},
      {nullptr, "close", {kExit}}},
     {{"F.txt.crop", nullptr}}},
    {"fullDiskDuringTheCoefficientOutput", kAxis, true, true, nullptr,
     steps({{{nullptr, "start", {}}},
            kTwoSlots,
            {{[](Faults& f) { f.fillDisk(0); },
              "click Button20",
              {"failure: Disk full."},
              {"StaticText6.Caption=A=-27", "StaticText7.Caption=B=9", "AnchorX[2]=6", "A=-27"}},
             {nullptr, "press 40 300", {}},
             {nullptr, "close", {kExit}}}})},
    // The new snapshot goes to a temporary file first: the previous one stays
    // whole, and the next press reloads it.
    {"fullDiskWhileTheSnapshotIsWrittenKeepsThePreviousOne",
     kAxis,
     true,
     true,
     nullptr,
     {{nullptr, "start", {}},
      {[](Faults& f) { f.fillDisk(4096); },
       "invoke Button11Click",
       {"failure: Cannot create file %DIR%/initialBMPX.bmp."},
       {"Image1.Picture=800x480", "ScaleMode=3"}},
      {nullptr, "press 410 230", {}, {"Image1.Picture=800x480"}},
      {nullptr, "press 780 140", {}},
      {nullptr, "close", {kExit}}}},
    // The render resets the column map before its load fails: the old plot
    // stays, and a press reads line 1 until a render completes.
    {"spectrumHeldByAnotherProgramAtARescale",
     kAxis,
     false,
     true,
     nullptr,
     {{nullptr, "start", {}},
      {[](Faults& f) { f.lock("F.txt"); },
       "invoke Button11Click",
       {"failure: I/O error 32."},
       {"Image1.Picture=800x480", "PointCount=3", "ScaleMode=3"}},
      {nullptr, "press 410 230", {}, {"CursorLine=1"}},
      {[](Faults& f) { f.unlock(); }, "invoke Button11Click", {}},
      {nullptr, "press 410 230", {}, {"CursorLine=2"}},
      {nullptr, "close", {kExit}}}},
    {"spectrumHeldByAnotherProgramAtTheCrop",
     kAxis,
     false,
     true,
     nullptr,
     {{nullptr, "start", {}},
      {[](Faults& f) { f.lock("F.txt"); },
       "invoke Button2Click",
       {"failure: I/O error 32."},
       {"LineBufferReserved=1"}},
      {[](Faults& f) { f.unlock(); }, "press 410 230", {}},
      {nullptr, "close", {kExit}}}},
    {"missingBackgroundAtStartUp",
     kAxis,
     false,
     false,
     nullptr,
     {{nullptr,
       "start",
       {"failure: Cannot open file %DIR%/initialBMP.bmp."},
       {"Image1.Picture=none", "PointCount=3"}},
      {nullptr, "click Button19", {}, {"StaticText6.Caption=A=0"}},
      {nullptr, "close", {kExit}}},
     {{"initialBMPX.bmp", nullptr}}},
    // The earlier plot and its snapshot stay. The render stopped with the
    // column map reset and the data span (1999) where the axis span (2000)
    // was, so a press on the old plot reads those until a render completes.
    {"backgroundNotABitmapAtARescale",
     kAxis,
     false,
     true,
     nullptr,
     {{nullptr, "start", {}},
      {[](Faults& f) { writeFile(f.workspace().file("initialBMP.bmp"), "BM not a bitmap"); },
       "invoke Button11Click",
       {"failure: Bitmap image is not valid."},
       {"Image1.Picture=800x480", "WavelengthSpan=1999", "ScaleMode=3"}},
      {nullptr,
       "press 410 230",
       {},
       {"StaticText1.Caption=WAVE LENGTH=4999.5", "StaticText2.Caption=NUMBER OF LINE IN FILE=1"}},
      {nullptr, "close", {kExit}}}},
    // The readout is shown before the reload fails; a render makes a new one.
    {"snapshotMissingAtAPress",
     kAxis,
     false,
     true,
     nullptr,
     {{nullptr, "start", {}},
      {[](Faults& f) { fs::remove(f.workspace().file("initialBMPX.bmp")); },
       "press 410 230",
       {"failure: Cannot open file %DIR%/initialBMPX.bmp."},
       {"Image1.Picture=800x480", "StaticText1.Caption=WAVE LENGTH=5000"}},
      {nullptr, "invoke Button11Click", {}},
      {nullptr, "press 410 230", {}},
      {nullptr, "close", {kExit}}}},
    // Starting a companion is not checked: the hand-off completes and ends.
    {"missingCropCompanionIsNotReported",
     kAxis,
     false,
     true,
     nullptr,
     {{nullptr, "start", {}},
      {nullptr, "invoke Button2Click", {"exec: C:\\KORA\\BRENDIX.exe 1", kExit}}}},
    {"missingExportCompanionIsNotReported",
     kAxis,
     false,
     true,
     nullptr,
     {{nullptr, "start", {}},
      {nullptr, "invoke Button5Click", {"exec: C:\\KORA\\VOR.EXE xsx 1", kExit}}}},
    // The viewer says so in its own window; no failure box.
    {"missingHelpFileIsToldInTheViewer",
     kAxis,
     false,
     true,
     nullptr,
     {{nullptr, "start", {}},
      {nullptr, "click Button6", {std::string("help: 3 0 ") + kHelpFile}},
      {nullptr, "press 410 230", {}},
      {nullptr, "close", {std::string("help: 2 0 ") + kHelpFile, kExit}}}},
};

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, oneBoxThenTheWindowRunsOnAndKeepsTheSpectrum) {
  const FaultCase& c = GetParam();
  Workspace workspace;
  Faults faults(workspace);
  if (c.smallDisk)
    faults.mountSmallDisk();
  if (c.background)
    workspace.addBackground();
  writeFile(workspace.file("F.txt"), c.spectrum);
  if (c.prepare != nullptr && !c.prepare(faults))
    GTEST_SKIP() << "this user cannot be kept from writing the fixed folder";

  Session session(workspace);
  for (const Step& step : c.steps) {
    if (step.before != nullptr)
      step.before(faults);
    if (const std::string command = faults.takeCommand(); !command.empty()) {
      EXPECT_EQ(session.step(command), std::vector<std::string>{}) << command;
    }
    std::vector<std::string> expected;
    for (const std::string& event : step.events)
      expected.push_back(workspace.withFolder(event));
    EXPECT_EQ(session.step(step.command), expected) << step.command;
    expectFacts(session.state(), step.facts);
  }
  const int status = session.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(workspace.errors());

  EXPECT_EQ(readFile(workspace.file("F.txt")), c.spectrum);
  for (const auto& [name, content] : c.files) {
    if (content == nullptr)
      EXPECT_FALSE(fs::exists(fs::symlink_status(workspace.file(name)))) << name;
    else
      EXPECT_EQ(readFile(workspace.file(name)), content) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Machine, Fault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kora::app::testing
