/*
 * Checks the plain text helpers on short inputs, with emphasis on bytes outside printable ASCII,
 * on empty results and on tokens that are nearly numbers. The tables name the rule or the token
 * when a case fails, and no test depends on another.
 */
#include "textio/plain_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace kora::textio {
namespace {

TEST(PlainTextTest, ShownBytesKeepEveryValueOnOneReadableLine) {
  struct Case {
    const char* rule;
    // A std::string with a given length can hold the zero byte of "nulByte"; built from a bare
    // literal it would end there.
    std::string text;
    std::string shown;
  } cases[] = {
      {"printableAsciiAsItIs", "4861.33 Hb ~", "4861.33 Hb ~"},
      {"lineEndsAndTab", "a\r\n\tb", "a\\x0D\\x0A\\x09b"},
      {"nulByte", std::string("a\0b", 3), "a\\x00b"},
      {"deleteAndHighBytesUpperCaseHex", "\x7f\xc3\xa9\xff", "\\x7F\\xC3\\xA9\\xFF"},
      {"backslashEscapedSoTheFormReadsBack", "C:\\KORA", "C:\\x5CKORA"},
      {"empty", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shownBytes(c.text), c.shown) << c.rule;
  // Cut by the bytes of the text, before they are shown.
  EXPECT_EQ(shownCut("abc", 3), "abc");
  // Three bytes fit the limit of 3, although their shown form has six characters.
  EXPECT_EQ(shownCut("ab\x1b", 3), "ab\\x1B");
  EXPECT_EQ(shownCut("ab\x1b[2J", 3), "ab\\x1B\xE2\x80\xA6");
}

TEST(PlainTextTest, CaseAndBlanks) {
  EXPECT_EQ(upper("Loglam_1 \xe9"), "LOGLAM_1 \xe9") << "only ASCII letters change";
  EXPECT_EQ(lower("WAVE Ang\xc9"), "wave ang\xc9");
  struct Case {
    const char* rule;
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"spacesAndTabsAtBothEnds", " \t a b \t", "a b"},
      {"lineEndsAreNotBlanks", "\r a \n", "\r a \n"},
      {"allBlank", " \t ", ""},
      {"nothingToTrim", "x", "x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trimmed(c.text), c.trimmed) << c.rule;
  // The cast keeps bytes from 0x80 up from counting as negative, and so as blank, where char is
  // signed. Having no capture, the lambda converts to the function pointer that the second
  // overload takes.
  const auto controlOrBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  EXPECT_EQ(trimmed("\r\n 1.5\x1a ", controlOrBlank), "1.5");
  EXPECT_TRUE(isBlank(' ') && isBlank('\t'));
  EXPECT_FALSE(isBlank('\n') || isBlank('\0') || isBlank('x'));
}

TEST(ParseDecimal, FortranAndPlainExponentsAndWhatIsNoNumber) {
  const struct {
    const char* token;
    // An empty optional stands for a refused token, which keeps it apart from a token whose value
    // is 0, such as "1e-400".
    std::optional<double> value;
  } cases[] = {
      {"4000", 4000},        {"+1.5", 1.5},          {"-.5", -0.5},         {"5.", 5},
      {"1.5D3", 1500},       {"2d-1", 0.2},          {"1E+2", 100},         {"1e400", INFINITY},
      {"-1e400", -INFINITY}, {"1e-400", 0},          {"", std::nullopt},    {".", std::nullopt},
      {"1e", std::nullopt},  {"1.5x", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseDecimal(c.token), c.value) << c.token;
}

TEST(PlainTextTest, CaseInsensitiveEqualityAndChosenBlanks) {
  EXPECT_TRUE(equalsIgnoringCase("Null", "nULL"));
  EXPECT_FALSE(equalsIgnoringCase("nul", "null"));
  // With only the space as a blank, the tab at the end stops the trimming, so the space before it
  // stays too.
  EXPECT_EQ(trimmed(" \tflux \t", " "), "\tflux \t");
}

}  // namespace
}  // namespace kora::textio
