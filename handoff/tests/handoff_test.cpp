// The hand-off work: the crop of the spectrum file, the export image, the
// plot-geometry file and the full scale of rescale selection 2.
#include "handoff/handoff.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_file.h"
#include "pointer/tests/picture_support.h"
#include "spectrum/tests/test_support.h"

namespace kora::handoff {
namespace {

namespace fs = std::filesystem;
using testing::failureOf;
using testing::TempFolder;

constexpr char kNoCropStart[] =
    "No crop start: press on the plot at the first line to keep, then mark it";
constexpr char kCropStartBeyondEnd[] =
    "The crop start lies beyond the last line of the spectrum: press on the plot at the first "
    "line to keep, then mark it";

// The state the crop works on, as the window module owns it, over a fresh
// fixed folder.
class CropTest : public ::testing::Test {
 protected:
  CropTest() { spectrum::ReserveLineBuffer(table); }

  void load(const std::string& text) {
    folder.write("F.txt", text);
    spectrum::LoadSpectrum(table, crop, DataFile, std::nullopt);
  }
  void markAt(int line) {
    pointer::PointerState pointer;
    pointer.CursorLine = line;
    MarkCropStart(crop, pointer);
  }
  void cropFile() { WriteCroppedSpectrum(table, crop, DataFile); }
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path("")))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TempFolder folder;
  spectrum::SpectrumTable table;
  spectrum::CropRange crop;
  textio::TextFile DataFile;
};

const std::string kLong = "4003 4 " + std::string(83, 'x');

TEST_F(CropTest, WritesTheRangeBackCrLfEach) {
  const struct {
    const char* name;
    std::string file;
    std::optional<int> mark;
    std::string cropped;
  } cases[] = {
      {"noMarkWritesEveryLineBack", "4000 1\r\n4001  2\r4002\t3", std::nullopt,
       "4000 1\r\n4001  2\r\n4002\t3\r\n"},
      {"markedLineStartsTheFile", "4000 1\r\n4001 2\r\n4002 3\r\n", 2, "4001 2\r\n4002 3\r\n"},
      {"markOnLastLine", "4000 1\r\n4001 2\r\n4002 3\r\n", 3, "4002 3\r\n"},
      {"markPastTheLastLineWritesNothing", "4000 1\r\n4001 2\r\n", 3, ""},
      {"emptyLoadRewritesTheFileEmpty", "", std::nullopt, ""},
      {"lineComesBackAsItsFirst80Characters", "4000 1\r\n" + kLong + "\r\n", std::nullopt,
       "4000 1\r\n" + kLong.substr(0, 80) + "\r\n"},
  };
  for (const auto& c : cases) {
    load(c.file);
    if (c.mark)
      markAt(*c.mark);
    cropFile();
    EXPECT_EQ(folder.read("F.txt"), c.cropped) << c.name;
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"F.txt"}) << c.name;
  }
}

TEST_F(CropTest, ReplacedFileKeepsItsPermissions) {
  load("4000 1\r\n4001 2\r\n");
  fs::permissions(folder.path("F.txt"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  markAt(2);
  cropFile();
  EXPECT_EQ(folder.read("F.txt"), "4001 2\r\n");
  EXPECT_EQ(fs::status(folder.path("F.txt")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(CropTest, FileRemovedSinceTheLoadIsCreatedAgain) {
  load("4000 1\r\n4001 2\r\n");
  fs::remove(folder.path("F.txt"));
  cropFile();
  EXPECT_EQ(folder.read("F.txt"), "4000 1\r\n4001 2\r\n");
}

TEST_F(CropTest, StartOutsideTheLinesIsRefusedAndTheFileKept) {
  const std::string file = "4000 1\r\n4001 2\r\n";
  for (const auto& [mark, message] : {std::pair{0, kNoCropStart}, std::pair{-4, kNoCropStart},
                                      std::pair{4, kCropStartBeyondEnd}}) {
    load(file);
    markAt(mark);
    EXPECT_EQ(failureOf([&] { cropFile(); }), message) << mark;
    EXPECT_EQ(folder.read("F.txt"), file) << mark;
  }
}

TEST_F(CropTest, NoPressBeforeTheMarkIsRefused) {
  load("4000 1\r\n");
  MarkCropStart(crop, pointer::PointerState{});
  EXPECT_EQ(failureOf([&] { cropFile(); }), kNoCropStart);
  EXPECT_EQ(folder.read("F.txt"), "4000 1\r\n");
}

// The new content goes through a file beside F.txt; a full device under that
// name fails the write part-way (the buffer is passed on long before the end).
TEST_F(CropTest, WriteFailingHalfWayLeavesTheOldFile) {
  const std::string file = testing::spectrumLines(10000);
  load(file);
  fs::create_symlink("/dev/full", folder.path("F.txt.crop"));
  EXPECT_EQ(failureOf([&] { cropFile(); }), "Disk full");
  EXPECT_EQ(folder.read("F.txt"), file);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"F.txt"});
  EXPECT_EQ(textio::ioResult(), 0);
}

TEST_F(CropTest, FileHeldByAnotherProgramIsRefused) {
  const std::string file = "4000 1\r\n4001 2\r\n";
  load(file);
  platform::HostFile reader;
  ASSERT_EQ(reader.openRead(folder.path("F.txt")), 0);
  EXPECT_EQ(failureOf([&] { cropFile(); }), "I/O error 32");
  reader.close();
  EXPECT_EQ(folder.read("F.txt"), file);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"F.txt"});
}

// Read-only for everyone, root included: the permission bits, and under root
// the immutable flag, lifted again when the guard goes.
class ReadOnly {
 public:
  explicit ReadOnly(std::string path) : path_(std::move(path)) {
    mode_ = fs::status(path_).permissions();
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() == 0)
      immutable_ = setImmutable(true);
  }
  ~ReadOnly() {
    if (immutable_)
      setImmutable(false);
    fs::permissions(path_, mode_);
  }
  // Whether the path is now read-only even to this process.
  bool holds() const { return ::geteuid() != 0 || immutable_; }

 private:
  bool setImmutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
      return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  std::string path_;
  fs::perms mode_;
  bool immutable_ = false;
};

TEST_F(CropTest, ReadOnlyFileOrFolderIsAccessDenied) {
  const std::string file = "4000 1\r\n4001 2\r\n";
  for (const char* which : {"F.txt", ""}) {
    load(file);
    ReadOnly readOnly(folder.path(which));
    if (!readOnly.holds())
      GTEST_SKIP() << "cannot make " << folder.path(which) << " read-only for this user";
    EXPECT_EQ(failureOf([&] { cropFile(); }), "File access denied") << which;
    EXPECT_EQ(folder.read("F.txt"), file) << which;
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"F.txt"}) << which;
  }
}

TEST(SaveExportImage, WritesThePictureAsShown) {
  TempFolder folder;
  testing::writeWhiteBitmap(folder.path("plain.bmp"), 30, 20);
  platform::Picture picture;
  picture.loadFromFile("C:\\KORA\\plain.bmp");
  picture.setPixel(7, 3, platform::clBlue);
  SaveExportImage(picture);
  platform::Picture saved;
  saved.loadFromFile(kExportImage);
  EXPECT_EQ(saved.width(), 30);
  EXPECT_EQ(saved.height(), 20);
  EXPECT_EQ(saved.pixel(7, 3), platform::clBlue);
  EXPECT_EQ(saved.pixel(8, 3), platform::clWhite);

  fs::remove(folder.path("xxxx.bmp"));
  fs::create_directory(folder.path("xxxx.bmp"));
  EXPECT_EQ(failureOf([&] { SaveExportImage(picture); }),
            "Cannot create file " + folder.path("xxxx.bmp"));
}

TEST(WritePlotGeometry, ElevenLinesValuesThenPixels) {
  TempFolder folder;
  plot::PlotScale scale;
  scale.FirstTickLabel = 4000;
  scale.LastTickLabel = 5000;
  scale.FullScale = -0.4;
  scale.FirstTickX = 40;
  scale.LastTickX = 790;
  WritePlotGeometry(scale, 4);
  EXPECT_EQ(folder.read("CCCC.TXT"),
            "2\r\n"
            "C:\\KORA\\xxxx.bmp\r\n"
            " 4.00000000000000E+0003\r\n"
            " 5.00000000000000E+0003\r\n"
            "0\r\n"
            "-4.00000000000000E-0001\r\n"
            "40\r\n"
            "790\r\n"
            "410\r\n"
            "10\r\n"
            "4\r\n");

  fs::remove(folder.path("CCCC.TXT"));
  fs::create_directory(folder.path("CCCC.TXT"));
  EXPECT_EQ(failureOf([&] { WritePlotGeometry(scale, 1); }), "File access denied");
}

TEST(Selection2FullScale, ValueOfThePressedRowWhenPositiveElseMaxFlux) {
  const struct {
    const char* name;
    double clickScale;
    int row;
    double fullScale;
    double expected;
  } cases[] = {
      {"pressedHeightBecomesTheTop", 2, 210, 3, 1.5},
      {"pressAtTheTopKeepsTheScale", 1, 10, 3, 3},
      {"beforeAnyPress", 0, 0, 3, 7},
      {"onlyBaselinePresses", 0, 410, 3, 7},
      {"pressOnTheBaseline", 2, 410, 3, 7},
      {"pressBelowTheBaseline", -40, 420, 3, 7},
      {"negativeAxisAfterSelection4", 2, 210, -3, 7},
  };
  for (const auto& c : cases) {
    pointer::PointerState pointer;
    pointer.ClickScale = c.clickScale;
    pointer.LastClickY = c.row;
    plot::PlotScale scale;
    scale.FullScale = c.fullScale;
    EXPECT_EQ(Selection2FullScale(pointer, scale, 7), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kora::handoff
