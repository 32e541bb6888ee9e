// The continuum at a wavelength, and the coefficient file read back.
#include "fit/continuum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fit/output.h"
#include "spectrum/tests/test_support.h"
#include "textio/number_text.h"

namespace kora::fit {
namespace {

using testing::failureOf;
using testing::TempFolder;

// One evaluation: `wavelength` is in the spectrum's unit, so the polynomial sees a thousandth of
// it.
struct Exact {
  const char* name;
  FitCoefficients fit;
  double wavelength;
  double expected;
};

class ContinuumExact : public ::testing::TestWithParam<Exact> {};

// The comparison has no tolerance, so expected values must be exactly what the Horner steps round
// to. For cubicAt5000, x = 5 and the steps run 1, 1*5-1 = 4, 4*5+1 = 21, 21*5-1 = 104.
TEST_P(ContinuumExact, BitForBit) {
  const Exact& c = GetParam();
  EXPECT_EQ(Continuum(c.fit, c.wavelength), c.expected);
}

// The fit's own worked results, evaluated at their anchors, give the anchor
// values back exactly; so do dyadic wavelengths.
INSTANTIATE_TEST_SUITE_P(
    Fit, ContinuumExact,
    ::testing::Values(Exact{"straightLineAt6000", {-4, 1, 0, 0}, 6000, 2},
                      Exact{"parabolaAt4000", {3, -2, 1, 0}, 4000, 11},
                      Exact{"parabolaAt6000", {3, -2, 1, 0}, 6000, 27},
                      Exact{"cubicAt5000", {-1, 1, -1, 1}, 5000, 104},
                      Exact{"cubicAt7000", {-1, 1, -1, 1}, 7000, 300},
                      Exact{"constantAnywhere", {0.3, 0, 0, 0}, 12345.678, 0.3},
                      Exact{"negativeZeroTermsAddNothing", {1, -0.0, 0, 0}, 4500, 1},
                      Exact{"dyadicWavelength", {0.5, 0.25, 2, 8}, 1500, 0.5 + 0.375 + 4.5 + 27}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Continuum, ExtendedPrecisionKeepsWhatDoubleLoses) {
  // x - 1 just above x = 1: the wavelength one step above 1000 gives
  // x = 1 + 2^-43 / 1000, which a double would round to 1 + 2^-52.
  const double wavelength = std::nextafter(1000.0, 2000.0);
  // Doubles between 512 and 1024 lie 2^-43 apart, so the neighbour above 1000 is 1000 + 2^-43 and
  // x - 1 is about 1.14e-16.
  const double exact = std::ldexp(1.0, -43) / 1000;
  const double c = Continuum({-1, 1, 0, 0}, wavelength);
  // The tolerance leaves room for the rounding of x itself: with a 64-bit significand that error
  // is at most 2^-64, about 5.4e-20, against an allowed 1.14e-19.
  EXPECT_NEAR(c, exact, exact * 1e-3);
  // Evaluated in double throughout, the result is 2^-52, 95 % too large.
  EXPECT_GT(std::abs(((wavelength / 1000) - 1) - exact), exact * 0.9);
}

TEST(Continuum, ResultBeyondTheDoubleRangeIsInfinite) {
  const double big = std::numeric_limits<double>::max();
  // Here x = 1000, so the cubic term is the largest double times 1e9.
  EXPECT_EQ(Continuum({0, 0, 0, big}, 1e6), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Continuum({0, 0, 0, -big}, 1e6), -std::numeric_limits<double>::infinity());
}

TEST(CoefficientFile, ReadsWhatTheFitWrites) {
  TempFolder folder;
  // Each value tests something different: 2/3 needs more digits than the file keeps, -0.0 has only
  // its sign to lose, 1.5e-300 needs a three-digit exponent, and -123456.789 is short enough to
  // survive unchanged.
  const FitCoefficients written{2.0 / 3, -0.0, 1.5e-300, -123456.789};
  // The captions are discarded; only the file matters here. The write goes to the fixed
  // kCoefficientFile path and is read back through `folder`, so the folder must be created first.
  OutputCoefficients(written, [](int, const std::string&) {});
  const FitCoefficients read = ReadCoefficientFile(folder.path("CZ.txt"));
  // The file holds 15 significant digits; reading is the number grammar's.
  const auto viaFile = [](double v) {
    const std::string text = textio::FileNumber(v);
    // Leading blanks are cut first, as ReadCoefficientFile trims a line before it parses the
    // token.
    return textio::parseRealToken(text.substr(text.find_first_not_of(' '))).value();
  };
  EXPECT_EQ(read.A, viaFile(written.A));
  // -0.0 == 0.0 holds, so an equality check would miss a lost sign.
  EXPECT_TRUE(std::signbit(read.B));
  EXPECT_EQ(read.C, viaFile(written.C));
  EXPECT_EQ(read.D, -123456.789);
}

TEST(CoefficientFile, LineEndsBlanksAndTheEnd) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // In the last case the escape ends at 0x1A because g is not a hex digit. Without the Ctrl-Z rule
  // the text after it would be rejected as a fifth line.
  const std::vector<Case> cases{
      {"lfOnly", "1\n2\n3\n4\n"},
      {"crOnlyNoFinalEnd", "1\r2\r3\r4"},
      {"blanksAndTabsAround", "  1.0\t\r\n\t2E0 \r\n+3\r\n4.\r\n"},
      {"emptyLinesAfterTheFourth", "1\r\n2\r\n3\r\n4\r\n\r\n  \r\n"},
      {"ctrlZEndsTheFile", "1\r\n2\r\n3\r\n4\r\n\x1agarbage\r\n"},
  };
  for (const Case& c : cases) {
    folder.write("CZ.txt", c.bytes);
    const FitCoefficients f = ReadCoefficientFile(folder.path("CZ.txt"));
    EXPECT_EQ(f.A, 1) << c.name;
    EXPECT_EQ(f.B, 2) << c.name;
    EXPECT_EQ(f.C, 3) << c.name;
    EXPECT_EQ(f.D, 4) << c.name;
  }
}

TEST(CoefficientFile, ErrorsNameTheFileAndTheLine) {
  TempFolder folder;
  const std::string path = folder.path("CZ.txt");
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases{
      {"empty", "", "line 1 (A) is missing: the file has 0 line(s)"},
      {"short", "1\r\n2\r\n3\r\n", "line 4 (D) is missing: the file has 3 line(s)"},
      {"emptyLine", "1\r\n\r\n3\r\n4\r\n", "line 2 (B) is empty"},
      {"commaDecimal", "1\r\n2\r\n1,5\r\n4\r\n", "line 3 (C): \"1,5\" is not one number"},
      {"twoNumbersOnALine", "1 2\r\n3\r\n4\r\n5\r\n", "line 1 (A): \"1 2\" is not one number"},
      {"beyondTheDoubleRange", "1\r\n1E400\r\n3\r\n4\r\n",
       "line 2 (B): \"1E400\" is not one number"},
      {"nan", "nan\r\n2\r\n3\r\n4\r\n", "line 1 (A): \"nan\" is not one number"},
      {"hostileBytesShownAsHex",
       "1\xe9"
       "2\x7f\\\r\n2\r\n3\r\n4\r\n",
       "line 1 (A): \"1\\xE92\\x7F\\x5C\" is not one number"},
      {"fifthNumber", "1\r\n2\r\n3\r\n4\r\n5\r\n", "line 5: more than four lines"},
      {"tooLarge", std::string(70000, ' '), "larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    folder.write("CZ.txt", c.bytes);
    const std::string message = failureOf([&] { ReadCoefficientFile(path); });
    // A substring search is used because several expected messages stop before the explanation
    // that follows them.
    EXPECT_NE(message.find("coefficient file " + path + ": " + c.message), std::string::npos)
        << c.name << ": " << message;
  }
  // A failed open has no line to name, so the whole message is the path and the I/O text.
  EXPECT_EQ(failureOf([&] { ReadCoefficientFile(folder.path("missing.txt")); }),
            "coefficient file " + folder.path("missing.txt") + ": File not found");
  EXPECT_EQ(failureOf([&] { ReadCoefficientFile(folder.path("")); }),
            "coefficient file " + folder.path("") + ": File access denied");
}

}  // namespace
}  // namespace kora::fit
