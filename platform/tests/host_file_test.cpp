/*
 * Checks how HostFile opens, reads, writes and closes real files and which error codes come back.
 * A table first checks the mapping from errno to codes without touching a file; the other tests
 * use real files, with a fresh temporary folder set up for each. Contents, permissions and locks
 * are arranged with plain library and system calls beside HostFile, so its reports can be compared
 * with what is on disk. A successful open, write or close returns 0, while read returns the number
 * of bytes.
 */
#include "platform/host_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kora::platform {
namespace {

namespace fs = std::filesystem;

TEST(HostFileTest, MapsErrnoToTheSystemsCodes) {
  struct Case {
    const char* rule;
    int err;
    // ENOENT alone does not say whether the file or its folder is absent. This flag decides
    // between code 2 and code 3.
    bool folderMissing;
    int code;
  } cases[] = {
      {"missingFile", ENOENT, false, 2},
      {"missingFolder", ENOENT, true, 3},
      {"fileAsFolder", ENOTDIR, false, 3},
      {"processOutOfHandles", EMFILE, false, 4},
      {"systemOutOfHandles", ENFILE, false, 4},
      {"permission", EACCES, false, 5},
      {"notPermitted", EPERM, false, 5},
      {"readOnlyFileSystem", EROFS, false, 5},
      {"folderForAFile", EISDIR, false, 5},
      {"lockHeld", EWOULDBLOCK, false, 32},
      {"noSpace", ENOSPC, false, 101},
      {"quota", EDQUOT, false, 101},
      {"otherIsOffsetBy1000", EIO, false, 1000 + EIO},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fileErrorCode(c.err, c.folderMissing), c.code) << c.rule;
}

class HostFileOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the pattern must be a writable string, and dir_ is
    // taken from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "kora-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // A test may leave this folder without write permission, and its contents could then not be
    // removed. The error is ignored because other tests do not make the folder.
    fs::permissions(dir_ / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  void put(const char* name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string contents(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A second open file description holding `operation` on the file, as another
  // program would.
  int holdLock(const char* name, int operation) const {
    const int fd = ::open(path(name).c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // LOCK_NB makes a lock that cannot be had fail at once instead of hanging the test. The lock
    // lasts until the caller closes the returned descriptor.
    EXPECT_EQ(::flock(fd, operation | LOCK_NB), 0);
    return fd;
  }

  fs::path dir_;
};

TEST_F(HostFileOpenTest, WritesThenReadsTheSameBytes) {
  HostFile file;
  ASSERT_EQ(file.openWrite(path("f.txt")), 0);
  // The length is given because the data holds a NUL. Line ends and the byte 0x1A must pass
  // through without any text translation.
  ASSERT_EQ(file.write("ab\r\n\0\x1a", 6), 0);
  ASSERT_EQ(file.close(), 0);
  ASSERT_EQ(file.openRead(path("f.txt")), 0);
  char buffer[16];
  ASSERT_EQ(file.read(buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), std::string("ab\r\n\0\x1a", 6));
  EXPECT_EQ(file.read(buffer, sizeof buffer), 0);
  EXPECT_EQ(file.close(), 0);
  EXPECT_EQ(file.close(), 0) << "closing a closed file does nothing";
}

TEST_F(HostFileOpenTest, OpenForWritingEmptiesAnExistingFile) {
  put("f.txt", "old content");
  HostFile file;
  ASSERT_EQ(file.openWrite(path("f.txt")), 0);
  ASSERT_EQ(file.write("new", 3), 0);
  ASSERT_EQ(file.close(), 0);
  EXPECT_EQ(contents("f.txt"), "new");
}

TEST_F(HostFileOpenTest, RefusedOpensGiveTheSystemsCodes) {
  put("plain", "x");
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* rule;
    std::string path;
    int code;
  } cases[] = {
      {"missingFile", path("absent.txt"), kFileNotFound},
      {"missingFolder", path("absent/f.txt"), kPathNotFound},
      {"fileWhereAFolderShouldBe", path("plain/f.txt"), kPathNotFound},
      {"folderWhereAFileShouldBe", path("folder"), kAccessDenied},
  };
  for (const auto& c : cases) {
    HostFile file;
    EXPECT_EQ(file.openRead(c.path), c.code) << c.rule;
    EXPECT_FALSE(file.isOpen()) << c.rule;
    // Opening a missing file for writing would create it, so that case is tried for reading alone.
    if (c.code != kFileNotFound) {
      EXPECT_EQ(file.openWrite(c.path), c.code) << c.rule << " (writing)";
    }
    EXPECT_FALSE(file.isOpen()) << c.rule;
  }
}

TEST_F(HostFileOpenTest, ReadOnlyFolderAndFileDenyWriting) {
  fs::create_directory(dir_ / "locked");
  put("locked/ro.txt", "kept");
  fs::permissions(dir_ / "locked/ro.txt", fs::perms::owner_read);
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // Root may write in spite of the permissions, so the refusals below could not be provoked.
  if (::access(path("locked").c_str(), W_OK) == 0)
    GTEST_SKIP() << "permissions do not stop this user (root)";
  HostFile file;
  EXPECT_EQ(file.openWrite(path("locked/new.txt")), kAccessDenied);
  EXPECT_EQ(file.openWrite(path("locked/ro.txt")), kAccessDenied);
  EXPECT_EQ(contents("locked/ro.txt"), "kept");
}

TEST_F(HostFileOpenTest, AFileHeldForWritingCannotBeOpened) {
  put("f.txt", "kept");
  const int holder = holdLock("f.txt", LOCK_EX);
  HostFile file;
  EXPECT_EQ(file.openRead(path("f.txt")), kSharingViolation);
  // The lock has to be tested before the file is emptied; emptying it as part of the open would
  // destroy the content first.
  EXPECT_EQ(file.openWrite(path("f.txt")), kSharingViolation);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(contents("f.txt"), "kept") << "a refused open for writing empties nothing";
  ::close(holder);
  EXPECT_EQ(file.openWrite(path("f.txt")), 0);
}

TEST_F(HostFileOpenTest, AFileBeingReadCanBeReadButNotWritten) {
  put("f.txt", "kept");
  const int reader = holdLock("f.txt", LOCK_SH);
  HostFile second, writer;
  EXPECT_EQ(second.openRead(path("f.txt")), 0);
  EXPECT_EQ(writer.openWrite(path("f.txt")), kSharingViolation);
  EXPECT_EQ(contents("f.txt"), "kept");
  ::close(reader);
}

TEST_F(HostFileOpenTest, RunningOutOfDescriptorsIsTooManyOpenFiles) {
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  put("f.txt", "x");
  // The lowest free descriptor number is the count that leaves none free.
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit tight = saved;
  // The limit is one above the highest descriptor number allowed. If the lowest free number is 5,
  // a limit of 5 allows 0 to 4, and those are all in use.
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  HostFile file;
  const int code = file.openRead(path("f.txt"));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(code, kTooManyOpenFiles);
}

TEST_F(HostFileOpenTest, AWriteToAFullDeviceIsDiskFull) {
  HostFile file;
  // On Linux /dev/full can be opened, but writing to it fails with ENOSPC.
  ASSERT_EQ(file.openWrite("/dev/full"), 0);
  EXPECT_EQ(file.write("x", 1), kDiskFull);
  EXPECT_TRUE(file.isOpen());
}

}  // namespace
}  // namespace kora::platform
