#include "textio/plain_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kora::textio {
namespace {

TEST(ShownBytes, HostileBytesAndTheBackslashBecomeHexAndTheRestStays) {
  const struct {
    const char* name;
    std::string text, shown;
  } cases[] = {
      {"plainAscii", "F.txt ~!", "F.txt ~!"},
      {"controlBytes", std::string("a\0b\tc\r\n", 7), "a\\x00b\\x09c\\x0D\\x0A"},
      {"backslash", "C:\\KORA", "C:\\x5CKORA"},
      {"highBytesUpperCaseHex", "\xC3\xA9\x7F\xFF", "\\xC3\\xA9\\x7F\\xFF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shownBytes(c.text), c.shown) << c.name;
}

TEST(ParseDecimal, FortranAndPlainExponentsAndWhatIsNoNumber) {
  const struct {
    const char* token;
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

TEST(PlainText, CaseAndBlanks) {
  EXPECT_EQ(upper("Wave_1"), "WAVE_1");
  EXPECT_EQ(lower("AWAV-LOG"), "awav-log");
  EXPECT_TRUE(equalsIgnoringCase("Null", "nULL"));
  EXPECT_FALSE(equalsIgnoringCase("nul", "null"));
  EXPECT_EQ(trimmed(" \tflux \t"), "flux");
  EXPECT_EQ(trimmed(" \tflux \t", " "), "\tflux \t");
  EXPECT_EQ(trimmed("   "), "");
}

}  // namespace
}  // namespace kora::textio
