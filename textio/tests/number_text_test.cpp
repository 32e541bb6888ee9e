/*
 * Checks how numbers are read from tokens and written for files and for the screen. Tables pair
 * tokens or values with expected results, and their rule names identify a failing case. Parsing is
 * also compared with std::from_chars on random tokens, and the digit scan that takes eight bytes
 * at a time is compared with the bytewise one. The decimal separator is state shared by the whole
 * program: the DisplayNumber table expects a point, so the test that changes the separator puts it
 * back.
 */
#include "textio/number_text.h"

#include "textio/short_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace kora::textio {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
// The smallest subnormal double, about 4.94E-324; numeric_limits::min() would give the smallest
// normal one, near 2.2E-308.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// A value and its expected text in one of the forms.
struct FormCase {
  const char* rule;
  double value;
  const char* text;
};

// The cases sit at the edges of the conversion. 9007199254740993 is 2^53 + 1, halfway between two
// doubles, and goes to the even one, 2^53. 3e-324 lies above half of the smallest double, so it
// rounds up to it instead of to 0. In "leadingFractionZerosKeepInRange" the exponent 310 alone
// exceeds a double's range, but the 21 fraction digits bring the value down to 1e289, so range
// must be judged on the whole number.
TEST(ParseRealTokenTest, AcceptsTheGrammarAndConvertsExactly) {
  struct Case {
    const char* rule;
    const char* token;
    double value;
  } cases[] = {
      {"plainDecimal", "5000.5", 5000.5},
      {"exponent", "1.5E2", 150},
      {"lowerCaseExponentWithSign", "1.5e-3", 0.0015},
      {"signedExponent", "2E+3", 2000},
      {"leadingPointAfterSign", "-.5", -0.5},
      {"plusSign", "+7", 7},
      {"trailingPoint", "5.", 5},
      {"pointAloneIsZero", ".", 0},
      {"exponentWithoutMantissaIsZero", "E5", 0},
      {"signedEmptyMantissaIsZero", "+e5", 0},
      {"leadingZeros", "0000000000000000000000000000000000000000000000000000000000000001", 1},
      {"exponentWithLeadingZeros", "1e000000000000000000000000000000000000000000000000000000005",
       1e5},
      {"zeroWithHugeExponent", "0e99999999999999999999", 0},
      {"nearestDoubleTieToEven", "9007199254740993", 9007199254740992.0},
      {"hardRounding", "2.2250738585072011e-308", 2.2250738585072011e-308},
      {"largestDouble", "1.7976931348623157e308", kMax},
      {"smallestDouble", "4.9e-324", kTiny},
      {"belowSmallestRoundsUp", "3e-324", kTiny},
      {"belowSmallestIsZero", "1e-400", 0},
      {"farBelowSmallestIsZero", "1e-99999999999999999999", 0},
      {"leadingFractionZerosKeepInRange", "0.000000000000000000001e310", 1e289},
  };
  for (const auto& c : cases) {
    const auto value = parseRealToken(c.token);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(value.has_value()) << c.rule;
    // 0.0 and -0.0 compare equal here, so the sign of zero has a test of its own.
    EXPECT_EQ(*value, c.value) << c.rule;
  }
}

// std::from_chars as the oracle over many tokens that both accept, so that
// every way through the conversion is checked to round to the nearest double.
TEST(ParseRealTokenTest, AgreesWithTheStandardConversionBitForBit) {
  // The fixed seed makes a run repeatable, and the failing token is printed.
  std::mt19937 random(20240611);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution(low, high)(random); };
  for (int i = 0; i < 200000; ++i) {
    // No "+" is generated, because std::from_chars refuses a leading plus sign.
    std::string token = pick(0, 1) ? "-" : "";
    const int digits = pick(1, 25);
    // A place at or beyond `digits` is never reached by the loop, so some tokens have no point;
    // place 0 gives a leading point as in ".5".
    const int point = pick(0, digits + 3);
    for (int d = 0; d < digits; ++d) {
      if (d == point)
        token += '.';
      token += static_cast<char>('0' + pick(0, 9));
    }
    if (pick(0, 1)) {
      token += 'e';
      // With at most 25 digits and exponents from -40 to 40, the values stay well inside the range
      // of a double, so neither conversion may report an overflow.
      token += std::to_string(pick(-40, 40));
    }
    double expected = 0;
    std::from_chars(token.data(), token.data() + token.size(), expected);
    const auto value = parseRealToken(token);
    ASSERT_TRUE(value.has_value()) << token;
    // Comparing the bits also tells -0.0 from 0.0, which a comparison of doubles would not.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(expected))
        << token;
  }
}

// The digit runs taken eight bytes at a time (the text file's marked block)
// against one at a time: every run length across a word and beyond, followed
// by every byte value that is not a digit, and by more digits.
TEST(TakeDigitsTest, EightAtATimeAgreesWithOneAtATime) {
  for (int length = 0; length <= 20; ++length) {
    for (int next = 0; next < 256; ++next) {
      // The zero bytes after the text stop the marked scan, which does not test `end`, and leave
      // room for its eight-byte reads. The longest run is 21 digits, whose last read covers bytes
      // 16 to 23 of the 40.
      char bytes[40] = {};
      for (int k = 0; k < length; ++k)
        bytes[k] = static_cast<char>('0' + (k * 7 + 3) % 10);
      bytes[length] = static_cast<char>(next);
      // `end` lies after the `next` byte. When that byte is a digit, the bytewise scan stops at
      // `end` and the marked scan at the zero there, both at the same place.
      const char* const end = bytes + length + 1;
      // A start other than 0 shows that earlier digits are scaled up before the run is added, as
      // the fraction's scan needs after the integer's. Long runs wrap modulo 2^64 in both scans
      // alike.
      std::uint64_t one = 5;
      std::uint64_t eight = 5;
      const char* const stopOne = takeDigits<false>(bytes, end, one);
      const char* const stopEight = takeDigits<true>(bytes, end, eight);
      ASSERT_EQ(stopEight, stopOne) << length << " " << next;
      ASSERT_EQ(eight, one) << length << " " << next;
    }
  }
}

TEST(ParseRealTokenTest, KeepsTheSignOfZero) {
  EXPECT_TRUE(std::signbit(*parseRealToken("-0")));
  EXPECT_TRUE(std::signbit(*parseRealToken("-.")));
  EXPECT_TRUE(std::signbit(*parseRealToken("-1e-400")));
  EXPECT_FALSE(std::signbit(*parseRealToken("0")));
}

// The two overflow cases differ in cause: 1.7976931348623159e308 lies past the point where
// rounding still gives the largest double, while "leadingIntegerDigitsOverflow" has an exponent of
// only 300 that its integer digits carry out of range.
TEST(ParseRealTokenTest, RefusesMalformedAndOutOfRangeTokens) {
  struct Case {
    const char* rule;
    const char* token;
  } cases[] = {
      {"commaIsNoPoint", "1,5"},
      {"signAlone", "+"},
      {"minusAlone", "-"},
      {"exponentWithoutDigits", "1e"},
      {"exponentSignWithoutDigits", "1e+"},
      {"exponentLetterAlone", "E"},
      {"doubleSign", "--1"},
      {"trailingSign", "1-"},
      {"secondPoint", "1.2.3"},
      {"fractionalExponent", "1e5.5"},
      {"hexadecimal", "0x10"},
      {"namedInfinity", "inf"},
      {"namedNaN", "nan"},
      {"thousandsSeparator", "1'000"},
      {"beyondLargest", "1.7976931348623159e308"},
      {"farBeyondLargest", "1e400"},
      {"hugeExponent", "1e99999999999999999999"},
      {"negativeBeyondLargest", "-1e400"},
      {"leadingIntegerDigitsOverflow", "100000000000000000000e300"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(parseRealToken(c.token).has_value()) << c.rule;
}

// 1000000000000005 has 16 digits and is an exact double, so dropping its last digit is a true
// half: upward gives ...01, where rounding to even would give ...00. For 9.999999999999999 the
// carry runs through all the digits and raises the exponent to 1.
TEST(FileNumberTest, WritesTwentyThreeCharactersOfScientificNotation) {
  const FormCase cases[] = {
      {"zeroExponent", 1.5, " 1.50000000000000E+0000"},
      {"negativeSmall", -0.001, "-1.00000000000000E-0003"},
      {"zero", 0.0, " 0.00000000000000E+0000"},
      {"negativeZeroBySignBit", -0.0, "-0.00000000000000E+0000"},
      {"positiveExponent", 1234.5, " 1.23450000000000E+0003"},
      {"roundsToNearest", 2.0 / 3.0, " 6.66666666666667E-0001"},
      {"carryIntoNextExponent", 9.999999999999999, " 1.00000000000000E+0001"},
      {"exactHalfRoundsUpNotToEven", 1000000000000005.0, " 1.00000000000001E+0015"},
      {"negativeHalfRoundsAwayFromZero", -1000000000000005.0, "-1.00000000000001E+0015"},
      {"largest", kMax, " 1.79769313486232E+0308"},
      {"smallest", kTiny, " 4.94065645841247E-0324"},
      {"infinity", kInf, "                   +Inf"},
      {"negativeInfinity", -kInf, "                   -Inf"},
      {"notANumber", kNaN, "                    Nan"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileNumber(c.value), c.text) << c.rule;
}

TEST(IntegerTextTest, WritesDigitsWithMinusOnly) {
  EXPECT_EQ(IntegerText(0), "0");
  EXPECT_EQ(IntegerText(42), "42");
  EXPECT_EQ(IntegerText(-7), "-7");
  EXPECT_EQ(IntegerText(2147483647), "2147483647");
  // Written as a subtraction because 2147483648 does not fit a 32-bit int. This value has no
  // positive counterpart, so negating it as an int32 before writing the digits would overflow.
  EXPECT_EQ(IntegerText(-2147483647 - 1), "-2147483648");
}

// The notation is chosen after rounding: 999999999999999.5 is an exact half that rounds up to 1E15
// and so turns scientific, while 999999999999999 keeps its fifteen digits in plain form.
TEST(DisplayNumberTest, ShowsFifteenDigitsPlainOrScientific) {
  const FormCase cases[] = {
      {"trailingZerosDropped", 1.5, "1.5"},
      {"negativePlain", -0.001, "-0.001"},
      {"zero", 0.0, "0"},
      {"negativeZeroIsZero", -0.0, "0"},
      {"integerPaddedWithZeros", 100, "100"},
      {"roundedToFifteenDigits", 2.0 / 3.0, "0.666666666666667"},
      {"plainDownToExponentMinus3", 0.0001, "0.0001"},
      {"scientificBelow", 0.00001, "1E-5"},
      {"negativeScientific", -0.00000015, "-1.5E-7"},
      {"fifteenIntegerDigitsPlain", 123456789012345.0, "123456789012345"},
      {"sixteenIntegerDigitsScientific", 1e15, "1E15"},
      {"scientificRounded", 1234567890123456.0, "1.23456789012346E15"},
      {"halfRoundsUpToNextPower", 999999999999999.5, "1E15"},
      {"fifteenNinesStay", 999999999999999.0, "999999999999999"},
      {"exactHalfRoundsUpNotToEven", 1000000000000005.0, "1.00000000000001E15"},
      {"belowHalfRoundsDown", 1000000000000004.0, "1E15"},
      {"mixedPlain", 12.25, "12.25"},
      {"largeExponent", 1.5e300, "1.5E300"},
      {"smallest", kTiny, "4.94065645841247E-324"},
      {"infinity", kInf, "INF"},
      {"negativeInfinity", -kInf, "-INF"},
      {"notANumber", kNaN, "NAN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DisplayNumber(c.value), c.text) << c.rule;
}

TEST(DisplayNumberTest, UsesTheDecimalSeparatorOfTheLocale) {
  // Holds only while no earlier test has left another separator set.
  EXPECT_EQ(decimalSeparator(), '.');
  setDecimalSeparator(',');
  EXPECT_EQ(DisplayNumber(1.5), "1,5");
  EXPECT_EQ(DisplayNumber(-0.00000015), "-1,5E-7");
  EXPECT_EQ(DisplayNumber(0.0001), "0,0001");
  EXPECT_EQ(FileNumber(1.5), " 1.50000000000000E+0000") << "files always use a point";
  // The EXPECT checks above do not end the test when they fail, so the point is restored for later
  // tests either way.
  setDecimalSeparator('.');
}

}  // namespace
}  // namespace kora::textio
