// A new content written beside its file and renamed into place, in the
// window's mode and the tools' two.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/host_file.h"

namespace kora::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, and the helpers take names relative to it. Tests
// compare names() with the expected set, so a temporary file left behind fails them even if the
// content is right.
class FileBesideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern must be a writable string, and it
    // is the folder's path only after the call.
    std::string pattern = (fs::temp_directory_path() / "kora-beside-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The bits expected of a new file, 0644, hold only under a known mask. The mask belongs to the
    // whole process, so TearDown puts the old one back.
    oldMask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldMask_);
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& bytes, int bits = 0644) const {
    // The stream is a temporary and closes at the end of this statement, so the bytes are written
    // before the bits change. That order lets a 0444 file be filled, and chmod ignores the mask,
    // so the bits are exact.
    std::ofstream(path(name), std::ios::binary) << bytes;
    ::chmod(path(name).c_str(), static_cast<mode_t>(bits));
  }
  std::string contents(const std::string& name) const {
    // A file that cannot be opened reads as an empty string, which the take-back test uses for a
    // name that is gone.
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int bits(const std::string& name) const {
    struct stat st;
    // stat follows links, so this gives the bits of the file a link leads to. The mask 07777 drops
    // the file type, and -1 means that nothing could be reached.
    return ::stat(path(name).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  std::set<std::string> names() const {
    std::set<std::string> all;
    // Lists one level only and by name, so a dangling link counts too.
    for (const auto& entry : fs::directory_iterator(dir_))
      all.insert(entry.path().filename().string());
    return all;
  }

  fs::path dir_;
  mode_t oldMask_ = 0;
};

// What stands under the name "f" before the write.
enum class Before { Nothing, File, ReadOnlyFile, LinkToFile, DanglingLink, Folder, Pipe, Device };

// Each case builds a new folder, puts one kind of thing under "f", writes "new" over it, then
// checks the result, the names in the folder, the content with its bits, and that a link is still
// a link.
TEST_F(FileBesideTest, EachModeMeetsWhatStandsUnderTheName) {
  struct Case {
    const char* rule;
    Before before;
    BesideMode mode;
    BesideFailure failure;
    // Zero here is not success: the pipe and device cases expect a failure with err 0, so failure
    // and err are compared separately.
    int err;
    // After the write: the bytes and the bits of the file that "f" names (or
    // leads to); nullptr where it is not a file written here.
    const char* content;
    int bits;
    bool needsPermissions;  // a read-only file stops only a user who is not root
  } cases[] = {
      {"newFileGetsTheUmasksBits", Before::Nothing, BesideMode::Create, BesideFailure::None, 0,
       "new", 0644, false},
      {"newFileInReplaceMode", Before::Nothing, BesideMode::Replace, BesideFailure::None, 0, "new",
       0644, false},
      {"newFileWithForce", Before::Nothing, BesideMode::CreateOrReplace, BesideFailure::None, 0,
       "new", 0644, false},
      {"existingKeptWithoutForce", Before::File, BesideMode::Create, BesideFailure::Exists, EEXIST,
       "old", 0640, false},
      {"existingReplacedKeepsItsBits", Before::File, BesideMode::Replace, BesideFailure::None, 0,
       "new", 0640, false},
      {"existingReplacedWithForceKeepsItsBits", Before::File, BesideMode::CreateOrReplace,
       BesideFailure::None, 0, "new", 0640, false},
      {"readOnlyRefusedByTheWindow", Before::ReadOnlyFile, BesideMode::Replace,
       BesideFailure::CannotOpenExisting, EACCES, "old", 0444, true},
      {"readOnlyKeptWithoutForce", Before::ReadOnlyFile, BesideMode::Create, BesideFailure::Exists,
       EEXIST, "old", 0444, false},
      {"readOnlyReplacedWithForceStaysReadOnly", Before::ReadOnlyFile, BesideMode::CreateOrReplace,
       BesideFailure::None, 0, "new", 0444, false},
      {"linkFollowedByTheWindow", Before::LinkToFile, BesideMode::Replace, BesideFailure::None, 0,
       "new", 0640, false},
      {"linkFollowedWithForce", Before::LinkToFile, BesideMode::CreateOrReplace,
       BesideFailure::None, 0, "new", 0640, false},
      {"linkIsAnExistingNameWithoutForce", Before::LinkToFile, BesideMode::Create,
       BesideFailure::Exists, EEXIST, "old", 0640, false},
      {"danglingLinkNotFollowedByTheWindow", Before::DanglingLink, BesideMode::Replace,
       BesideFailure::CannotFollow, ENOENT, nullptr, -1, false},
      {"danglingLinkNotFollowedWithForce", Before::DanglingLink, BesideMode::CreateOrReplace,
       BesideFailure::CannotFollow, ENOENT, nullptr, -1, false},
      {"danglingLinkIsAnExistingName", Before::DanglingLink, BesideMode::Create,
       BesideFailure::Exists, EEXIST, nullptr, -1, false},
      {"folderRefused", Before::Folder, BesideMode::CreateOrReplace, BesideFailure::NotRegularFile,
       EISDIR, nullptr, -1, false},
      {"folderRefusedByTheWindow", Before::Folder, BesideMode::Replace,
       BesideFailure::NotRegularFile, EISDIR, nullptr, -1, false},
      {"pipeRefused", Before::Pipe, BesideMode::CreateOrReplace, BesideFailure::NotRegularFile, 0,
       nullptr, -1, false},
      {"deviceBehindALinkRefused", Before::Device, BesideMode::Replace,
       BesideFailure::NotRegularFile, 0, nullptr, -1, false},
      {"deviceBehindALinkRefusedWithForce", Before::Device, BesideMode::CreateOrReplace,
       BesideFailure::NotRegularFile, 0, nullptr, -1, false},
  };
  // Root opens a 0444 file for writing regardless of its bits, so the refusal expected there would
  // not come.
  const bool permissionsStopUs = ::geteuid() != 0;
  for (const auto& c : cases) {
    if (c.needsPermissions && !permissionsStopUs)
      continue;
    // The case before may have left a folder, pipe or link under "f". Removing a link does not
    // touch what it leads to, so /dev/null stays.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // The name "f"; a link leads to "real".
    std::string written = "f";
    switch (c.before) {
      case Before::Nothing:
        break;
      case Before::File:
        put("f", "old", 0640);
        break;
      case Before::ReadOnlyFile:
        put("f", "old", 0444);
        break;
      case Before::LinkToFile:
        put("real", "old", 0640);
        fs::create_symlink(path("real"), path("f"));
        // The content is read under the target's own name: had the write replaced the link instead
        // of following it, "real" would still hold "old".
        written = "real";
        break;
      case Before::DanglingLink:
        fs::create_symlink(path("nowhere"), path("f"));
        break;
      case Before::Folder:
        fs::create_directory(path("f"));
        break;
      case Before::Pipe:
        // The pipe cases have no content to compare, so contents() does not open the pipe; with no
        // writer at the other end, that open would block.
        ASSERT_EQ(::mkfifo(path("f").c_str(), 0644), 0);
        break;
      case Before::Device:
        fs::create_symlink("/dev/null", path("f"));
        break;
    }
    const std::set<std::string> before = names();
    const BesideResult result = writeFileBeside(path("f"), "new", c.mode, Sync::WhenReplacing);
    EXPECT_EQ(result.failure, c.failure) << c.rule;
    EXPECT_EQ(result.err, c.err) << c.rule;
    std::set<std::string> after = before;
    // Only a successful write where nothing stood may add a name. With a link to a file, for
    // example, the set stays "f" and "real".
    if (c.before == Before::Nothing && result.ok())
      after.insert("f");
    EXPECT_EQ(names(), after) << c.rule << ": no temporary file left, nothing else made";
    if (c.content != nullptr) {
      EXPECT_EQ(contents(written), c.content) << c.rule;
      EXPECT_EQ(bits(written), c.bits) << c.rule;
    }
    if (c.before == Before::LinkToFile || c.before == Before::DanglingLink ||
        c.before == Before::Device) {
      // is_symlink looks at the name itself without following it, so it holds for the dangling
      // link as well.
      EXPECT_TRUE(fs::is_symlink(path("f"))) << c.rule << ": the link is kept";
    }
  }
}

// begin() finds nothing under "f", so in Create mode a check made there would pass. The other file
// arrives after complete(), which leaves putInPlace() to notice it.
TEST_F(FileBesideTest, AFileThatAppearsBeforeTheRenameIsNeverReplacedWithoutForce) {
  for (const BesideMode mode : {BesideMode::Create, BesideMode::CreateOrReplace}) {
    // Does nothing on the first pass; on the second it clears the file left by the first, so that
    // begin() again meets a free name.
    fs::remove(path("f"));
    FileBeside file;
    ASSERT_TRUE(file.begin(path("f"), mode, Sync::WhenReplacing).ok());
    ASSERT_TRUE(file.write("new", 3).ok());
    ASSERT_TRUE(file.complete().ok());
    put("f", "theirs");
    const BesideResult result = file.putInPlace();
    if (mode == BesideMode::Create) {
      EXPECT_EQ(result.failure, BesideFailure::Exists);
      EXPECT_EQ(contents("f"), "theirs");
    } else {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(contents("f"), "new");
    }
    // The object is still alive here, so the temporary file must be gone once putInPlace()
    // returns, even when it refused, and not only after the destructor.
    EXPECT_EQ(names(), std::set<std::string>{"f"});
  }
}

TEST_F(FileBesideTest, NothingIsReplacedUntilPutInPlaceAndAnAbandonedFileLeavesNoTrace) {
  put("f", "old");
  {
    FileBeside file;
    ASSERT_TRUE(file.begin(path("f"), BesideMode::CreateOrReplace, Sync::Never).ok());
    ASSERT_TRUE(file.write("new", 3).ok());
    ASSERT_TRUE(file.complete().ok());
    EXPECT_EQ(contents("f"), "old") << "a completed file waits for its rename";
    // The two names are "f" and the completed file waiting beside it. The end of this block
    // destroys the object without putInPlace(), which must remove the second.
    EXPECT_EQ(names().size(), 2u);
  }
  EXPECT_EQ(contents("f"), "old");
  EXPECT_EQ(names(), std::set<std::string>{"f"});
}

// A file put in place can be taken back: the replaced one from the link kept
// aside, a new one removed; a link no longer needed goes with the object.
TEST_F(FileBesideTest, AFilePutInPlaceIsTakenBackFromTheLinkKeptAside) {
  for (const bool replacing : {true, false}) {
    SCOPED_TRACE(replacing ? "replacing" : "new");
    if (replacing)
      put("f", "old");
    const auto before = names();
    // The first pass takes the file back, so the second starts from the same state. The second
    // keeps the new content and leaves the loop.
    for (const bool takeBack : {true, false}) {
      FileBeside file;
      ASSERT_TRUE(file.begin(path("f"), BesideMode::CreateOrReplace, Sync::Never).ok());
      ASSERT_TRUE(file.write("new", 3).ok());
      ASSERT_TRUE(file.complete().ok());
      // This must come before putInPlace(), whose rename takes the name "f" away from the old
      // file. With nothing to replace it still succeeds, and keptAside() is empty.
      ASSERT_TRUE(file.keepReplacedAside().ok());
      EXPECT_EQ(file.keptAside().empty(), !replacing);
      ASSERT_TRUE(file.putInPlace().ok());
      EXPECT_EQ(contents("f"), "new");
      // Leaving the loop destroys the object, so the check of the names after it shows that the
      // link kept aside went too.
      if (!takeBack)
        break;
      ASSERT_TRUE(file.takeBack().ok());
      EXPECT_EQ(names(), before);
      EXPECT_EQ(contents("f"), replacing ? "old" : "");
    }
    EXPECT_EQ(names(), std::set<std::string>{"f"});
    EXPECT_EQ(contents("f"), "new");
    fs::remove(path("f"));
  }
}

TEST_F(FileBesideTest, TheWindowsModeHoldsTheFileAgainstOtherWriters) {
  put("f", "old");
  // A flock lock belongs to the open file, not to the process, so this second open conflicts with
  // a lock held by FileBeside in the same program. LOCK_NB makes it answer at once instead of
  // waiting.
  const auto tryLock = [&] {
    const int fd = ::open(path("f").c_str(), O_RDONLY | O_CLOEXEC);
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
  };
  {
    FileBeside file;
    ASSERT_TRUE(file.begin(path("f"), BesideMode::Replace, Sync::Never).ok());
    EXPECT_FALSE(tryLock()) << "held while the new content is written";
  }
  EXPECT_TRUE(tryLock()) << "let go when abandoned";

  // Held by another program: refused, nothing made.
  const int other = ::open(path("f").c_str(), O_RDONLY | O_CLOEXEC);
  // A shared lock is enough to stand in the way, because it conflicts with the exclusive one that
  // Replace mode needs. It lasts until the descriptor is closed, after the write was tried.
  ASSERT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
  const BesideResult result = writeFileBeside(path("f"), "new", BesideMode::Replace, Sync::Never);
  ::close(other);
  EXPECT_EQ(result.failure, BesideFailure::CannotOpenExisting);
  EXPECT_EQ(result.err, EWOULDBLOCK);
  EXPECT_EQ(contents("f"), "old");
  EXPECT_EQ(names(), std::set<std::string>{"f"});
}

TEST_F(FileBesideTest, AFolderThatTakesNoNewFileIsCannotCreateBeside) {
  const BesideResult missing =
      writeFileBeside(path("no/f"), "new", BesideMode::CreateOrReplace, Sync::Never);
  EXPECT_EQ(missing.failure, BesideFailure::CannotCreateBeside);
  EXPECT_EQ(missing.err, ENOENT);
  if (::geteuid() == 0)
    GTEST_SKIP() << "permissions do not stop this user (root)";
  fs::create_directory(path("closed"));
  // The file itself is writable, so the refusal can come only from its folder, whose 0555 bits
  // allow no new name. The folder gets 0755 back afterwards so that TearDown can empty it.
  put("closed/f", "old");
  ::chmod(path("closed").c_str(), 0555);
  const BesideResult closed =
      writeFileBeside(path("closed/f"), "new", BesideMode::CreateOrReplace, Sync::Never);
  ::chmod(path("closed").c_str(), 0755);
  EXPECT_EQ(closed.failure, BesideFailure::CannotCreateBeside);
  EXPECT_EQ(closed.err, EACCES);
  EXPECT_EQ(contents("closed/f"), "old");
}

TEST_F(FileBesideTest, TheWindowsReplacementGivesTheSystemsCodes) {
  fs::create_directory(path("folder"));
  fs::create_symlink(path("nowhere"), path("dangling"));
  fs::create_symlink("/dev/null", path("device"));
  put("held", "old");
  // This descriptor keeps its shared lock through the whole table and is closed only after the
  // last case, as the sharing violation depends on it.
  const int other = ::open(path("held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
  struct Case {
    const char* rule;
    std::string path;
    int code;
  } cases[] = {
      {"folderIsAccessDenied", path("folder"), kAccessDenied},
      {"danglingLinkIsNotARegularFile", path("dangling"), kNotRegularFile},
      {"deviceIsNotARegularFile", path("device"), kNotRegularFile},
      {"heldIsASharingViolation", path("held"), kSharingViolation},
      {"missingFolderIsPathNotFound", path("no/f"), kPathNotFound},
  };
  for (const auto& c : cases) {
    HostFile file;
    EXPECT_EQ(file.openReplace(c.path, Sync::Never), c.code) << c.rule;
    EXPECT_FALSE(file.isOpen()) << c.rule;
  }
  ::close(other);
  // No refused call may add or remove a name. The extra parentheses keep the commas of the list
  // from splitting the macro's arguments.
  EXPECT_EQ(names(), (std::set<std::string>{"folder", "dangling", "device", "held"}));
}

}  // namespace
}  // namespace kora::platform
