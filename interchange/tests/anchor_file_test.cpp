/*
 * Pins down the anchor text format through parseAnchorText and anchorFileText: which lines are
 * accepted, how refusals are worded, how many anchors fit, and that saved numbers survive a round
 * trip exactly. The second argument of the parser is the name its messages start with.
 */
#include "interchange/continuum/anchor_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "interchange/errors/errors.h"

namespace kora::interchange {
namespace {

TEST(AnchorText, ReadsEachFormWithCommentsBlanksAndAnyLineEnd) {
  const Anchors a = parseAnchorText(
      "# a recipe\r\n4000\r\n\n  4100.5\t2.5  # given\r4200 3 0.25\n\t\n5e3 -1 0\n+6000", "A");
  ASSERT_EQ(a.size(), 5u);
  // A wavelength alone asks for a measured height, which is NaN until then; a second number makes
  // the height a given one.
  EXPECT_TRUE(a[0].measured);
  EXPECT_EQ(a[0].line, 2);
  EXPECT_TRUE(std::isnan(a[0].height));
  EXPECT_EQ(a[1].wavelength, 4100.5);
  EXPECT_EQ(a[1].height, 2.5);
  EXPECT_FALSE(a[1].measured);
  EXPECT_TRUE(std::isnan(a[1].error));
  EXPECT_EQ(a[1].line, 4);
  EXPECT_EQ(a[2].error, 0.25);
  EXPECT_EQ(a[2].line, 5);
  EXPECT_EQ(a[3].wavelength, 5000);
  EXPECT_EQ(a[3].height, -1);
  EXPECT_EQ(a[3].line, 7);
  EXPECT_EQ(a[4].wavelength, 6000);
}

TEST(AnchorText, RefusesWhatIsNotAnAnchorNamingTheLine) {
  const struct {
    const char* text;
    const char* said;
  } cases[] = {
      {"4000 1 2 3", "line 1 \"4000 1 2 3\" is not an anchor"},
      {"4000\n4100 x", "line 2 \"4100 x\" is not an anchor"},
      {"4000,5", "line 1 \"4000,5\""},
      {"1e400", "line 1 \"1e400\""},
      {"nan", "line 1 \"nan\""},
      {"4000 inf", "line 1"},
      {"4000 1 -0.5", "line 1"},
      {"0", "line 1"},
      {"-4000", "line 1"},
      {"++4000", "line 1"},
      {"4000 1\x1b]0;x\x07", "line 1 \"4000 1\\x1B]0;x\\x07\""},
      {"", "holds no anchor"},
      {"# only\n\n", "holds no anchor"},
      {"4000\n4000", "line 2: the wavelength 4000 is not above 4000 on line 1"},
      {"4000\n3999", "line 2: the wavelength 3999 is not above 4000 on line 1"},
      {"8191\n8191.000000000001", "are one x = wavelength / 1000 as a double"},
  };
  for (const auto& c : cases) {
    try {
      parseAnchorText(c.text, "A");
      ADD_FAILURE() << c.text;
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
      // rfind from position 0 can match only at the start, so this checks the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("A: ", 0), 0u) << e.what();
    }
  }
  // The limit is 100000 anchors: one more is refused, and cutting the text before its last number
  // leaves exactly the limit.
  std::string many;
  for (int i = 1; i <= 100001; ++i)
    many += std::to_string(i) + "\n";
  EXPECT_THROW(parseAnchorText(many, "A"), ToolError);
  many.resize(many.rfind("100001"));
  EXPECT_EQ(parseAnchorText(many, "A").size(), 100000u);
}

TEST(AnchorText, SavedAnchorsReadBackAsTheSameNumbers) {
  // 1.0 / 3 and 0.1 / 7 have no short decimal form, so the exact comparisons below fail if digits
  // are lost in writing.
  Anchors a = {{4000.1, 1.0 / 3, 0.1 / 7, true, 1}, {5000, 2, Anchor::kNone, false, 2}};
  const Anchors back = parseAnchorText(anchorFileText(a, "in.fits", 7), "S");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].wavelength, 4000.1);
  EXPECT_EQ(back[0].height, 1.0 / 3);
  EXPECT_EQ(back[0].error, 0.1 / 7);
  // The saved line carries a height, so an anchor once measured comes back as given.
  EXPECT_FALSE(back[0].measured);
  EXPECT_TRUE(std::isnan(back[1].error));
}

}  // namespace
}  // namespace kora::interchange
