// Writing over an existing file: once closed it holds exactly the bytes
// written, however long it was before, also when a write fails part way.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/host_file.h"

namespace kora::platform {
namespace {

namespace fs = std::filesystem;

class HostFileRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kora-rewrite-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "f.txt").string(); }
  void put(const std::string& bytes) const { std::ofstream(path(), std::ios::binary) << bytes; }
  std::string contents() const {
    std::ifstream in(path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(HostFileRewriteTest, AClosedFileHoldsExactlyWhatWasWritten) {
  struct Case {
    const char* rule;
    const char* before;  // nullptr: no file
    std::string written;
  } cases[] = {
      {"newFile", nullptr, "abc"},
      {"shorterOverLonger", "an older and longer content", "new"},
      {"longerOverShorter", "ab", std::string(100000, 'n')},
      {"sameLength", "12345", "abcde"},
      {"nothingWrittenEmpties", "old", ""},
      {"emptyFileStaysEmpty", "", ""},
  };
  for (const auto& c : cases) {
    fs::remove(path());
    if (c.before != nullptr)
      put(c.before);
    HostFile file;
    ASSERT_EQ(file.openWrite(path()), 0) << c.rule;
    // Written in two parts, as a buffered text file passes its bytes on.
    const std::size_t half = c.written.size() / 2;
    ASSERT_EQ(file.write(c.written.data(), half), 0) << c.rule;
    ASSERT_EQ(file.write(c.written.data() + half, c.written.size() - half), 0) << c.rule;
    ASSERT_EQ(file.close(), 0) << c.rule;
    EXPECT_EQ(contents(), c.written) << c.rule;
  }
}

TEST_F(HostFileRewriteTest, AFailedWriteLeavesWhatWasWrittenBeforeIt) {
  put(std::string(64, 'o'));
  // A file size limit makes the write stop part way, as a full disk would.
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 10;
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  HostFile file;
  const int openCode = file.openWrite(path());
  const int writeCode = file.write(std::string(20, 'n').data(), 20);
  const int closeCode = file.close();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(openCode, 0);
  EXPECT_EQ(writeCode, 1000 + EFBIG);
  EXPECT_EQ(closeCode, 0);
  EXPECT_EQ(contents(), std::string(10, 'n'));
}

}  // namespace
}  // namespace kora::platform
