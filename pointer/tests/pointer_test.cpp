// The press readout, the blue cross and the anchor capture.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "pointer/anchors.h"
#include "pointer/pointer.h"
#include "pointer/tests/picture_support.h"
#include "spectrum/tests/test_support.h"

namespace kora::pointer {
namespace {

using testing::failureOf;

// A nonzero distance divided by a zero axis width gives the first message; 0 / 0, at the first
// tick's column, gives the second.
constexpr char kByZero[] = "Floating point division by zero";
constexpr char kInvalid[] = "Invalid floating point operation";

// The axis of a render of 4012.3..4987.6: ticks 4000..5000 on columns 40..790.
plot::PlotScale axis() {
  // Filled by hand so that these tests need no render. One column is 1000 / 750 wavelength units,
  // that is 4/3, and one row is 2 / 400 = 0.005 flux units.
  plot::PlotScale scale;
  scale.FirstTickX = 40;
  scale.LastTickX = 790;
  scale.AxisWidthPx = 750;
  scale.FirstTickWavelength = 4000;
  scale.LastTickWavelength = 5000;
  scale.WavelengthSpan = 1000;
  scale.FullScale = 2;
  return scale;
}

// No render yet: the mappings divide by a zero axis width.
plot::PlotScale noAxis() {
  // FirstTickX stays at 40, so a press in column 40 still has distance zero, which selects the
  // other failure.
  plot::PlotScale scale = axis();
  scale.AxisWidthPx = 0;
  return scale;
}

// Column c maps to line 10000 + c, so every read shows which column it took.
plot::PlotTables columnMap() {
  plot::PlotTables tables;
  for (int c = 0; c <= plot::kColumnCount; ++c)
    tables.ColumnLine[c] = 10000 + c;
  return tables;
}

TEST(RecordPress, ClickScaleFromTheRowUnlessOnTheBaseline) {
  // The scale is 400 / (410 - y). Row 0 gives 400 / 410, and row 420 gives 400 / -10 = -40. Row
  // 410 would divide by zero, so RecordPress leaves the field alone and the earlier 0.5 must
  // survive.
  const struct {
    const char* name;
    int y;
    double clickScale;
  } cases[] = {
      {"baselineRowKeepsTheEarlierValue", 410, 0.5},
      {"topOfAxisGivesOne", 10, 1},
      {"topEdgeGives400Over410", 0, 400.0 / 410},
      {"belowBaselineIsNegative", 420, -40},
  };
  for (const auto& c : cases) {
    PointerState state;
    state.ClickScale = 0.5;
    RecordPress(state, 123, c.y);
    EXPECT_EQ(state.LastClickX, 123) << c.name;
    EXPECT_EQ(state.LastClickY, c.y) << c.name;
    EXPECT_DOUBLE_EQ(state.ClickScale, c.clickScale) << c.name;
  }
}

TEST(ReadCursor, WavelengthAndLineUnderThePress) {
  const plot::PlotTables tables = columnMap();
  // Only the map lookup is limited to columns 1..1000; the wavelength continues along the axis
  // line. Column 10 gives 4000 - 30 * 4/3 = 3960, and column 1005 gets its own wavelength but the
  // line of column 1000.
  const struct {
    const char* name;
    int x;
    double wavelength;
    int line;
  } cases[] = {
      {"firstTickColumnReadsItsWavelengthExactly", 40, 4000, 10040},
      {"lastTickColumnReadsItsWavelength", 790, 5000, 10790},
      {"leftOfTheFrameExtendsTheAxis", 10, 3960, 10010},
      {"columnZeroReadsColumnOne", 0, 4000 - 40 * 1000.0 / 750, 10001},
      {"negativeColumnReadsColumnOne", -5, 4000 - 45 * 1000.0 / 750, 10001},
      {"lastMappedColumn", 1000, 4000 + 960 * 1000.0 / 750, 11000},
      {"beyondTheMapReadsColumn1000", 1005, 4000 + 965 * 1000.0 / 750, 11000},
  };
  for (const auto& c : cases) {
    PointerState state;
    // The row has no influence on what ReadCursor stores.
    RecordPress(state, c.x, 200);
    ReadCursor(state, axis(), tables);
    EXPECT_DOUBLE_EQ(state.CursorWavelength, c.wavelength) << c.name;
    EXPECT_EQ(state.CursorLine, c.line) << c.name;
  }
}

TEST(ReadCursor, NoAxisFailsAndLeavesTheReadoutAsItWas) {
  for (const auto& [x, message] : {std::pair{100, kByZero}, std::pair{40, kInvalid}}) {
    PointerState state;
    // Recognisable old values: the wavelength is computed before the line is looked up, so a
    // failure there must leave both as they were.
    state.CursorWavelength = 4321;
    state.CursorLine = 7;
    RecordPress(state, x, 210);
    EXPECT_EQ(failureOf([&] { ReadCursor(state, noAxis(), columnMap()); }), message);
    EXPECT_EQ(state.LastClickX, x);
    // RecordPress does not use the axis, so the press itself is kept: 400 / (410 - 210) = 2.
    EXPECT_EQ(state.ClickScale, 2);
    EXPECT_EQ(state.CursorWavelength, 4321);
    EXPECT_EQ(state.CursorLine, 7);
  }
}

TEST(Readouts, CaptionThenNumber) {
  PointerState state;
  state.CursorWavelength = 4012.5;
  state.CursorLine = 17;
  EXPECT_EQ(WavelengthReadout(state), "WAVE LENGTH=4012.5");
  EXPECT_EQ(LineReadout(state), "NUMBER OF LINE IN FILE=17");
  // Negative zero must appear without its sign.
  state.CursorWavelength = -0.0;
  state.CursorLine = -3;
  EXPECT_EQ(WavelengthReadout(state), "WAVE LENGTH=0");
  EXPECT_EQ(LineReadout(state), "NUMBER OF LINE IN FILE=-3");
}

TEST(CaptureAnchor, PixelPairWavelengthOver1000AndValueOfTheRow) {
  // At column 0 and row 0 the wavelength is 4000 - 40 * 4/3 = 3946.67 and the value 410 / 400 * 2
  // = 2.05. Row 450 lies 40 rows below the baseline and gives -0.2. The wavelength text shows the
  // undivided value, while AnchorX holds a thousandth of it.
  const struct {
    const char* name;
    int x, y;
    double anchorX, anchorY;
    const char* wavelengthText;
    const char* valueText;
  } cases[] = {
      {"beforeAnyPressTakesColumnAndRowZero", 0, 0, (4000 - 40 * 1000.0 / 750) / 1000, 2.05,
       "3946.66666666667", "2.05"},
      {"baselineRowGivesZero", 115, 410, 4.1, 0, "4100", "0"},
      {"topRowGivesFullScale", 40, 10, 4, 2, "4000", "2"},
      {"belowBaselineGivesNegative", 790, 450, 5, -0.2, "5000", "-0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointerState pointer;
    pointer.LastClickX = c.x;
    pointer.LastClickY = c.y;
    // Not read: the wavelength is computed afresh from the current axis.
    pointer.CursorWavelength = 1234;
    AnchorSlot slot;
    const CaptureTexts texts = CaptureAnchor(slot, pointer, axis());
    EXPECT_EQ(slot.AnchorPixelX, c.x);
    EXPECT_EQ(slot.AnchorPixelY, c.y);
    EXPECT_DOUBLE_EQ(slot.AnchorX, c.anchorX);
    EXPECT_DOUBLE_EQ(slot.AnchorY, c.anchorY);
    EXPECT_EQ(texts.wavelength, c.wavelengthText);
    EXPECT_EQ(texts.value, c.valueText);
  }
}

TEST(CaptureAnchor, NoAxisTakesThePixelPairOnly) {
  PointerState pointer;
  pointer.LastClickX = 300;
  pointer.LastClickY = 200;
  // Nonzero starting values make it visible which fields the failing capture reached: the pixel
  // pair is stored before the wavelength is computed.
  AnchorSlot slot{1, 2, 3.5, 4.5};
  EXPECT_EQ(failureOf([&] { CaptureAnchor(slot, pointer, noAxis()); }), kByZero);
  EXPECT_EQ(slot.AnchorPixelX, 300);
  EXPECT_EQ(slot.AnchorPixelY, 200);
  EXPECT_EQ(slot.AnchorX, 3.5);
  EXPECT_EQ(slot.AnchorY, 4.5);
}

// The value of the row overflows at a full scale near the largest double:
// the abscissa, stored by the step before, already holds its new value.
TEST(CaptureAnchor, ValueOverflowComesAfterTheAbscissaIsStored) {
  PointerState pointer;
  pointer.LastClickX = 115;
  pointer.LastClickY = -90;  // 500 rows above the baseline: 1.25 full scales
  plot::PlotScale scale = axis();
  // 1.25 times this full scale is 2.125e308, above the largest double of about 1.8e308.
  scale.FullScale = 1.7e308;
  AnchorSlot slot{1, 2, 3.5, 4.5};
  EXPECT_EQ(failureOf([&] { CaptureAnchor(slot, pointer, scale); }), "Floating point overflow");
  EXPECT_EQ(slot.AnchorPixelX, 115);
  EXPECT_EQ(slot.AnchorX, 4.1);
  EXPECT_EQ(slot.AnchorY, 4.5);
}

using testing::Pixels;

// The arms of a cross at (x, y), each from the press point up to but not
// including its end 30 pixels away, inside a width x height picture.
Pixels crossPixels(int x, int y, int width, int height) {
  Pixels pixels;
  // Distance 30 is left out because lineTo does not paint its end point. The four arms share the
  // press point, which the set keeps once.
  for (int d = 0; d < 30; ++d) {
    for (auto [px, py] : {std::pair{x + d, y}, {x - d, y}, {x, y + d}, {x, y - d}}) {
      // Pixels outside the picture are dropped, matching the clipping of arms that cross an edge.
      if (px >= 0 && px < width && py >= 0 && py < height)
        pixels.insert({px, py});
    }
  }
  return pixels;
}

class DrawCrossTest : public ::testing::Test {
 protected:
  // Small enough for the corner cases to be clipped, yet a cross at (45, 35) fits whole, covering
  // columns 16..74 and rows 6..64.
  static constexpr int kWidth = 90;
  static constexpr int kHeight = 70;

  // The snapshot has to exist before it can be loaded, and its fixed path resolves into the
  // temporary folder. The red pixel is set only in memory and lies on none of the arms drawn
  // below, so only a reload can remove it.
  DrawCrossTest() {
    testing::writeWhiteBitmap(folder.path("initialBMPX.bmp"), kWidth, kHeight);
    picture.loadFromFile(plot::kPlotSnapshot);
    // An earlier cross or overlay, which the reload must wipe.
    picture.setPixel(80, 60, platform::clRed);
  }

  testing::TempFolder folder;
  platform::Picture picture;
};

TEST_F(DrawCrossTest, FourBlueArmsOnAFreshSnapshot) {
  const struct {
    const char* name;
    int x, y;
  } cases[] = {
      {"armsStopOnePixelShortOfTheirEnds", 45, 35},
      {"clippedAtTheTopLeftCorner", 10, 5},
      {"clippedAtTheBottomRightCorner", 85, 68},
  };
  // The same picture serves all three cases, so the exact comparison of blue pixels also fails if
  // the previous cross is still there.
  for (const auto& c : cases) {
    DrawCross(picture, c.x, c.y);
    EXPECT_EQ(testing::pixelsIn(picture, platform::clBlue), crossPixels(c.x, c.y, kWidth, kHeight))
        << c.name;
    EXPECT_EQ(testing::pixelsIn(picture, platform::clRed), Pixels{}) << c.name;
    EXPECT_EQ(picture.canvas().penColor(), platform::clBlue) << c.name;
  }
}

TEST_F(DrawCrossTest, MissingSnapshotKeepsThePicture) {
  DrawCross(picture, 45, 35);
  std::filesystem::remove(folder.path("initialBMPX.bmp"));
  // Loading comes before any drawing, so the failed call adds no arm at (20, 20) and the first
  // cross stays.
  EXPECT_EQ(failureOf([&] { DrawCross(picture, 20, 20); }),
            "Cannot open file " + folder.path("initialBMPX.bmp"));
  EXPECT_EQ(testing::pixelsIn(picture, platform::clBlue), crossPixels(45, 35, kWidth, kHeight));
}

}  // namespace
}  // namespace kora::pointer
