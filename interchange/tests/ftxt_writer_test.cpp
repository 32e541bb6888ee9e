// The F.txt writer: numbers that read back exactly in the window's grammar,
// binning into equal runs, and files replaced only whole and only when asked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "interchange/ftxt/binning.h"
#include "interchange/ftxt/ftxt_writer.h"
#include "interchange/output/output_file.h"
#include "interchange/tests/fixtures.h"
#include "textio/number_text.h"

namespace kora::interchange::testing {
namespace {

// Checks the way from points to a finished text file: numbers to text, points to lines, many
// points to fewer, and text to disk. The number tests go through textio::parseRealToken and demand
// the identical double, while the file tests look at the folder itself to see what was replaced
// and what was left behind. The steps are tested separately, so none depends on another's result.
TEST(ShortestNumber, ReadsBackToTheSameDoubleInTheWindowsGrammar) {
  EXPECT_EQ(shortestNumber(4000), "4000");
  EXPECT_EQ(shortestNumber(5000.5), "5000.5");
  EXPECT_EQ(shortestNumber(0.1), "0.1");
  // Compared as text, because -0 == 0 as numbers and a lost sign would go unnoticed.
  EXPECT_EQ(shortestNumber(-0.0), "-0");
  EXPECT_EQ(shortestNumber(1e-300), "1e-300");
  const double edges[] = {std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::min(),
                          -1.7976931348623157e308,
                          3981.0717055349733,
                          1e22,
                          123456789012345678.0};
  for (double v : edges)
    EXPECT_EQ(textio::parseRealToken(shortestNumber(v)), v) << v;
  // The fixed seed gives the same 100000 patterns on every run, so a failure can be repeated.
  std::mt19937_64 random(12);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = random();
    double v;
    // Random bits, not random values, reach the whole range of exponents; memcpy is the
    // well-defined way to view them as a double.
    std::memcpy(&v, &bits, sizeof v);
    // Leaves out infinities, NaN and subnormal numbers; zero stays in.
    if (!std::isfinite(v) || (v != 0 && std::fabs(v) < std::numeric_limits<double>::min())) {
      continue;
    }
    const std::string text = shortestNumber(v);
    ASSERT_EQ(textio::parseRealToken(text), v) << text;
    // The longest case is a sign, 17 digits, a point, "e", the exponent's sign and three digits: 1
    // + 17 + 1 + 1 + 1 + 3 = 24.
    ASSERT_LE(text.size(), 24u);
  }
}

TEST(FormatFTxt, CrLfAfterEveryLineAndNothingElse) {
  SpectrumPoints p;
  p.wavelength = {4000, 4000.25};
  p.flux = {1.5, -2e-7};
  EXPECT_EQ(formatFTxt(p), "4000 1.5\r\n4000.25 -2e-07\r\n");
}

TEST(BinPoints, ExactlyNRunsDifferingByAtMostOneLongerFirst) {
  SpectrumPoints p;
  for (int i = 0; i < 10; ++i) {
    p.wavelength.push_back(4000 + i);
    p.flux.push_back(i);
    p.error.push_back(1);
  }
  // 10 into 4: runs of 3, 3, 2, 2.
  const auto b = binPoints(p, 4);
  // Each bin is the mean of its run: 4000 to 4002 give 4001, and the first run of two, 4006 and
  // 4007, gives 4006.5.
  EXPECT_EQ(b.wavelength, (std::vector<double>{4001, 4004, 4006.5, 4008.5}));
  EXPECT_EQ(b.flux, (std::vector<double>{1, 4, 6.5, 8.5}));
  // Errors add in quadrature and are divided by the count: sqrt(1 + 1 + 1) / 3, about 0.577.
  EXPECT_NEAR(b.error[0], std::sqrt(3.0) / 3, 1e-15);
  EXPECT_EQ(binPoints(p, 10).wavelength, p.wavelength);
  // Asking for more bins than there are points returns the points unchanged, with no empty bins.
  EXPECT_EQ(binPoints(p, 20).wavelength, p.wavelength);
  // 30001 into 10000: 1 run of 4 and 9999 of 3.
  SpectrumPoints big;
  for (int i = 0; i < 30001; ++i) {
    big.wavelength.push_back(i);
    big.flux.push_back(0);
  }
  const auto m = binPoints(big, 10000);
  ASSERT_EQ(m.size(), 10000u);
  // The long run 0 to 3 has mean 1.5, the next, 4 to 6, has 5, and the last, 29998 to 30000, has
  // 29999.
  EXPECT_EQ(m.wavelength[0], 1.5);
  EXPECT_EQ(m.wavelength[1], 5);
  EXPECT_EQ(m.wavelength.back(), 29999);
}

TEST(WriteFileAtomically, ReplacesOnlyWhenForcedAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.path("F.txt");
  writeFileAtomically(target, "4000 1\r\n", false);
  EXPECT_EQ(dir.read("F.txt"), "4000 1\r\n");
  EXPECT_NE(importErrorOf([&] {
              writeFileAtomically(target, "new", false);
            }).find("exists; give --force"),
            std::string::npos);
  EXPECT_EQ(dir.read("F.txt"), "4000 1\r\n");
  writeFileAtomically(target, "4001 2\r\n", true);
  EXPECT_EQ(dir.read("F.txt"), "4001 2\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_NE(info.st_mode & 0044, 0u);  // readable like any new file, not private
  // The target is the only entry, so neither the refused write nor the forced one left anything
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()), 1);
  EXPECT_NE(importErrorOf([&] {
              writeFileAtomically(dir.path("no/F.txt"), "x", true);
            }).find("cannot create a file beside it"),
            std::string::npos);
}

TEST(WriteFileAtomically, ALinkIsFollowedAndWhatIsNotARegularFileNeverReplaced) {
  TempDir dir;
  dir.write("real.txt", "old");
  fs::create_symlink(dir.path("real.txt"), dir.path("F.txt"));
  writeFileAtomically(dir.path("F.txt"), "new", true);
  // The link must survive and its target take the new text; renaming a new file over the link
  // would have replaced it and left real.txt old.
  EXPECT_TRUE(fs::is_symlink(dir.path("F.txt")));
  EXPECT_EQ(dir.read("real.txt"), "new");
  // A pipe (like a device such as /dev/null) stays what it is.
  ASSERT_EQ(::mkfifo(dir.path("pipe").c_str(), 0644), 0);
  EXPECT_NE(importErrorOf([&] {
              writeFileAtomically(dir.path("pipe"), "x", true);
            }).find("is not a regular file; refused"),
            std::string::npos);
  EXPECT_TRUE(fs::is_fifo(dir.path("pipe")));
  fs::create_directory(dir.path("folder"));
  EXPECT_NE(importErrorOf([&] {
              writeFileAtomically(dir.path("folder"), "x", true);
            }).find("is not a regular file"),
            std::string::npos);
  // The four are real.txt, the link, the pipe and the folder; a fifth would be a temporary file
  // left by a refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace kora::interchange::testing
