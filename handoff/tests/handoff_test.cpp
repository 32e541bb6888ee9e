// The hand-off work: the crop of the spectrum file, the export image, the
// plot-geometry file and the full scale of rescale selection 2.
#include "handoff/handoff.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// The expected messages are spelled out here because handoff.cpp keeps its own in an unnamed
// namespace; a change of wording has to be made in both places.
constexpr char kNoCropStart[] =
    "No crop start: press on the plot at the first line to keep, then mark it";
constexpr char kCropStartBeyondEnd[] =
    "The crop start lies beyond the last line of the spectrum: press on the plot at the first "
    "line to keep, then mark it";

// The state the crop works on, as the window module owns it, over a fresh
// fixed folder.
class CropTest : public ::testing::Test {
 protected:
  // Reserved once for all loads of a test: checkCropRange refuses a range that has lines when the
  // table holds no LineBuffer.
  CropTest() { spectrum::ReserveLineBuffer(table); }

  // Each load sets the crop range anew: below, cases without a mark follow marked ones and still
  // get every line back.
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
  std::string changedOnDisk() const {
    return folder.path("F.txt") +
           " has changed on disk since kora read it: start kora again to load the file as it is "
           "now; the file is left as it is";
  }
  // Shows whether a crop left a temporary file behind. The directory order is unspecified, which
  // does no harm while the expected list has a single name.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path("")))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Declared first and so destroyed last: DataFile and the table are gone before the folder is.
  TempFolder folder;
  spectrum::SpectrumTable table;
  spectrum::CropRange crop;
  textio::TextFile DataFile;
};

// "4003 4 " has 7 characters, so 73 more make exactly the 80 that a line slot keeps; kLine81 is
// the shortest line that gets cut.
const std::string kLine80 = "4003 4 " + std::string(73, 'x');
const std::string kLine81 = kLine80 + 'x';

TEST_F(CropTest, WritesTheRangeBackCrLfEach) {
  // The edge of the range is start = end + 1. With two lines and the mark at 3, 3 > 2 + 1 is
  // false, so the crop goes ahead, its loop never runs and the file is replaced by an empty one.
  // The long line before the mark passes because checkNoLineCut begins at the start line. In the
  // first case the last line has no line end in the input and gains one.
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
      {"lineOf80CharactersComesBackWhole", "4000 1\r\n" + kLine80 + "\r\n", std::nullopt,
       "4000 1\r\n" + kLine80 + "\r\n"},
      {"longLineBeforeTheStartIsNotKept", kLine81 + "\r\n4001 2\r\n", 2, "4001 2\r\n"},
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
  // The replacement is a new file, so the mode has to be carried over to it. Setting the mode
  // between load and crop also shows that this alone does not count as a change of the file.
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
  // With no file under the name, identity() has no value and checkUnchanged lets the crop pass.
  fs::remove(folder.path("F.txt"));
  cropFile();
  EXPECT_EQ(folder.read("F.txt"), "4000 1\r\n4001 2\r\n");
}

TEST_F(CropTest, StartOutsideTheLinesIsRefusedAndTheFileKept) {
  const std::string file = "4000 1\r\n4001 2\r\n";
  // Two lines give an end of 2, so 3 would still be accepted and 4 is the first start beyond it. 0
  // and -4 fail the earlier check for a start below 1.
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
  // A default PointerState stands for a window without a press; its CursorLine is below 1, and the
  // mark copies it unchecked, so the refusal comes only at the crop.
  MarkCropStart(crop, pointer::PointerState{});
  EXPECT_EQ(failureOf([&] { cropFile(); }), kNoCropStart);
  EXPECT_EQ(folder.read("F.txt"), "4000 1\r\n");
}

// A kept line that LineBuffer holds only in part would come back cut: the
// crop is refused naming the line, the file untouched.
TEST_F(CropTest, KeptLineCutTo80CharactersIsRefused) {
  // Twenty lines of 7 characters make 140 without one carriage return, so the loader sees a single
  // line well over 80.
  std::string lfOnly;
  for (int i = 0; i < 20; ++i)
    lfOnly += std::to_string(4000 + i) + " 1\n";
  const struct {
    const char* name;
    std::string file;
    int line;
  } cases[] = {
      {"lineOf81Characters", "4000 1\r\n" + kLine81 + "\r\n4002 3\r\n", 2},
      {"lastLineWithoutLineEnd", "4000 1\r\n" + kLine81, 2},
      {"lineFeedsAloneMakeTheFileOneLine", lfOnly, 1},
  };
  for (const auto& c : cases) {
    load(c.file);
    EXPECT_EQ(failureOf([&] { cropFile(); }),
              "Line " + std::to_string(c.line) + " of " + folder.path("F.txt") +
                  " has more than the 80 characters a crop keeps (a line ends at a carriage "
                  "return): the file is left as it is")
        << c.name;
    EXPECT_EQ(folder.read("F.txt"), c.file) << c.name;
  }
}

// The lines go back only over the file they were read from: lines appended
// since, or a file rewritten since, would be lost.
TEST_F(CropTest, FileChangedSinceTheLoadIsRefused) {
  // The second change keeps the size at 16 bytes, so comparing sizes alone would miss it. The
  // third puts another file under the name instead of writing into the one that was loaded.
  const struct {
    const char* name;
    std::string content;
    bool renamedOver;  // else written in place
  } changes[] = {
      {"linesAppended", "4000 1\r\n4001 2\r\n4002 3\r\n", false},
      {"rewrittenSameSize", "4000 1\r\n4001 9\r\n", false},
      {"renamedOver", "7000 1\r\n", true},
  };
  for (const auto& c : changes) {
    load("4000 1\r\n4001 2\r\n");
    const std::string written = c.renamedOver ? "F.new" : "F.txt";
    folder.write(written, c.content);
    // A save a moment later, also where the file system keeps whole seconds.
    fs::last_write_time(folder.path(written),
                        fs::file_time_type::clock::now() + std::chrono::seconds(1));
    if (c.renamedOver)
      fs::rename(folder.path("F.new"), folder.path("F.txt"));
    EXPECT_EQ(failureOf([&] { cropFile(); }), changedOnDisk()) << c.name;
    EXPECT_EQ(folder.read("F.txt"), c.content) << c.name;
    // checkUnchanged runs after openReplace, so this refusal also has to drop the replacement
    // already begun; the destructor of the local handle does that.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"F.txt"}) << c.name;
  }
}

// A later load that failed did not fill LineBuffer: the lines held are still
// those of the earlier load, whose file is no longer there.
TEST_F(CropTest, FileRewrittenIntoAFailingLoadIsRefused) {
  load("4000 1\r\n4001 2\r\n");
  // The comma makes the second line unreadable as a number, so the load stops part-way. LineSource
  // still names the first load's file, and the crop compares the disk with that.
  const std::string rewritten = "4000 1\r\n4000,5 2\r\n4002 3\r\n";
  folder.write("F.txt", rewritten);
  EXPECT_EQ(failureOf([&] { spectrum::LoadSpectrum(table, crop, DataFile, std::nullopt); }),
            "Invalid numeric input");
  EXPECT_EQ(failureOf([&] { cropFile(); }), changedOnDisk());
  EXPECT_EQ(folder.read("F.txt"), rewritten);
}

// The new content goes through a temporary file beside F.txt; a disk that
// fills up fails the write part-way (the buffer is passed on long before the
// end).
TEST_F(CropTest, WriteFailingHalfWayLeavesTheOldFile) {
  // The line ends of 10000 lines alone take 20000 bytes, so the 16384 allowed below run out
  // whatever the lines hold.
  const std::string file = testing::spectrumLines(10000);
  load(file);
  platform::simulateDiskSpace(16384);
  EXPECT_EQ(failureOf([&] { cropFile(); }), "Disk full");
  // Lifts the limit, which would otherwise stay in force for later writes and tests.
  platform::simulateDiskSpace(-1);
  EXPECT_EQ(folder.read("F.txt"), file);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"F.txt"});
  // The failed write must not leave its error behind, or the next ioCheck would report it for an
  // unrelated operation.
  EXPECT_EQ(textio::ioResult(), 0);
}

// A link planted where a temporary name used to be is never followed: the
// file it leads to keeps its content, and F.txt becomes the cropped file.
TEST_F(CropTest, PlantedLinkOnATemporaryNameIsNotFollowed) {
  load("4000 1\r\n4001 2\r\n");
  // With a second folder in play, KORA_DIR is set to the first one explicitly, so that the fixed
  // name leads to this test's F.txt.
  TempFolder elsewhere;
  const std::string victim = elsewhere.path("victim.txt");
  std::ofstream(victim) << "kept";
  ::setenv("KORA_DIR", folder.path("").c_str(), 1);
  fs::create_symlink(victim, folder.path("F.txt.crop"));
  markAt(2);
  cropFile();
  EXPECT_EQ(folder.read("F.txt"), "4001 2\r\n");
  // F.txt must be a plain file of its own: had the link been used as the temporary file, renaming
  // it would have left F.txt a link to the victim.
  EXPECT_FALSE(fs::is_symlink(folder.path("F.txt")));
  EXPECT_EQ(elsewhere.read("victim.txt"), "kept");
}

// F.txt a link to the user's data: the data file is replaced and the link
// kept. A link to anything but a regular file is refused.
TEST_F(CropTest, LinkedSpectrumIsReplacedAtItsTarget) {
  TempFolder data;
  const std::string target = data.path("star.txt");
  // The unnamed stream is destroyed at the end of the statement, so the text is on disk before the
  // load reads it.
  std::ofstream(target, std::ios::binary) << "4000 1\r\n4001 2\r\n";
  ::setenv("KORA_DIR", folder.path("").c_str(), 1);
  fs::create_symlink(target, folder.path("F.txt"));
  spectrum::LoadSpectrum(table, crop, DataFile, std::nullopt);
  markAt(2);
  cropFile();
  EXPECT_TRUE(fs::is_symlink(folder.path("F.txt")));
  EXPECT_EQ(data.read("star.txt"), "4001 2\r\n");
  EXPECT_EQ(folder.read("F.txt"), "4001 2\r\n");

  // The lines are still held and DataFile is still bound, so only the kind of the link's target is
  // new. The message shows that this is refused before checkUnchanged compares identities.
  fs::remove(folder.path("F.txt"));
  fs::create_symlink("/dev/null", folder.path("F.txt"));
  EXPECT_EQ(failureOf([&] { cropFile(); }), folder.path("F.txt") + " is not a regular file");
  EXPECT_EQ(fs::read_symlink(folder.path("F.txt")), "/dev/null");
}

TEST_F(CropTest, FileHeldByAnotherProgramIsRefused) {
  const std::string file = "4000 1\r\n4001 2\r\n";
  load(file);
  platform::HostFile reader;
  // An open reader holds the file against replacement even inside the same process, so no second
  // program is needed.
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
    // The execute bit stays so that a folder can still be entered: the test reads F.txt and lists
    // the folder while the guard is in force.
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
    // Root passes over permission bits, so only the immutable flag can stop it.
    if (::geteuid() == 0)
      immutable_ = setImmutable(true);
  }
  ~ReadOnly() {
    // The flag goes first, since the mode of an immutable file cannot be changed.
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
    // The flags are read first so that the others are kept. If reading fails, the && skips the
    // second ioctl and the zero in flags is never written.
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
  // The empty name stands for the folder itself, where no replacement can be created. The load
  // comes before the guard because it writes F.txt; the guard ends with each turn, so the next
  // load can write again.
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
  // The pixel is changed in memory only, so finding it in the saved file proves that the picture
  // was written and not the loaded bitmap copied.
  picture.setPixel(7, 3, platform::clBlue);
  SaveExportImage(picture);
  platform::Picture saved;
  saved.loadFromFile(kExportImage);
  EXPECT_EQ(saved.width(), 30);
  EXPECT_EQ(saved.height(), 20);
  EXPECT_EQ(saved.pixel(7, 3), platform::clBlue);
  EXPECT_EQ(saved.pixel(8, 3), platform::clWhite);

  fs::remove(folder.path("xxxx.bmp"));
  // A directory under the name makes creating the file fail for every user, root included.
  fs::create_directory(folder.path("xxxx.bmp"));
  EXPECT_EQ(failureOf([&] { SaveExportImage(picture); }),
            "Cannot create file " + folder.path("xxxx.bmp"));
}

TEST(WritePlotGeometry, ElevenLinesValuesThenPixels) {
  TempFolder folder;
  plot::PlotScale scale;
  scale.FirstTickLabel = 4000;
  scale.LastTickLabel = 5000;
  // A negative value shows the sign column: positive reals have a blank there.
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
  // The axis runs from 0 at row 410 to FullScale at row 10, so row 210 of a scale of 3 gives 200 /
  // 400 * 3 = 1.5. Row 420 gives -0.075 and falls back to 7. Row 0 before any press would give
  // 3.075, so that case shows ClickScale is tested before the row.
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
