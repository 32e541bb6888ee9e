/*
 * Pins the arithmetic that turns a spectrum's first and last wavelength into a drawn axis, and the
 * mappings between data values and pixels that rest on it. A helper runs the layout steps on one
 * PlotScale, each step reading fields that earlier ones stored, so their order matters. The tests
 * compare the resulting fields with worked-out numbers, then feed the finished scale to the
 * forward and inverse mappings. The last test expects a named failure wherever a result would be
 * infinite, undefined or too large for 32 bits.
 */
#include "plot/plot_scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "spectrum/tests/test_support.h"

namespace kora::plot {
namespace {

using testing::failureOf;

// The layout steps in the render's order, the tick loop reduced to the first
// and the last tick, over a table whose first and last wavelengths are given.
PlotScale layout(double first, double last, int pointCount = 2) {
  spectrum::SpectrumTable table;
  table.PointCount = pointCount;
  // With pointCount 1 both writes land in Wavelength[1], so the second argument wins; the
  // single-point case passes the same value twice.
  table.Wavelength[1] = first;
  table.Wavelength[pointCount] = last;
  PlotScale scale;
  ChooseTickStep(scale, table);
  ComputeTickRange(scale, table);
  ComputeTickSpacing(scale);
  const int lastTick = TickIntervals(scale);
  scale.FirstTickX = TickColumn(scale, 0);
  scale.LastTickX = TickColumn(scale, lastTick);
  scale.FirstTickLabel = TickLabel(scale, 0);
  scale.LastTickLabel = TickLabel(scale, lastTick);
  // Width and span come last because they describe the axis between the ticks placed above, not
  // the data.
  ComputeAxisWidth(scale);
  ComputeAxisSpan(scale);
  return scale;
}

struct LayoutCase {
  const char* name;
  double first, last;
  int pointCount;
  double tickStep;
  int firstTickIndex, lastTickIndex, tickSpacing, lastTickX, axisWidth;
  double axisSpan, firstLabel, lastLabel;
  std::vector<std::pair<double, int>> columns;  // wavelength -> column
};

TEST(PlotScaleTest, LayoutFromTheWavelengthRange) {
  // For 6563..6600 the step is 10 and the tick indexes are 656 and 661: 6600 is an exact multiple,
  // yet the last tick still goes one further. Five intervals share 750 pixels at 150 each.
  // Wavelength 6560.5 falls at 40 + 0.5 * 750 / 50 = 47.5 and 6561.5 at 62.5; both halves go to
  // the even column, 48 and 62. With seven intervals the spacing is 107, so the axis is 749 wide
  // and ends at column 789.
  const LayoutCase cases[] = {
      {"ticksEnclosingTheData",
       4012.3,
       4987.6,
       2,
       100,
       40,
       50,
       75,
       790,
       750,
       1000,
       4000,
       5000,
       {{4012.3, 49}, {4987.6, 781}, {4100, 115}, {5000, 790}}},
      {"lastTickBeyondExactMultiple",
       6563,
       6600,
       2,
       10,
       656,
       661,
       150,
       790,
       750,
       50,
       6560,
       6610,
       {{6560.5, 48}, {6561.5, 62}, {6600, 640}}},
      {"spanOf100IsStep10", 1000, 1100, 2, 10, 100, 111, 68, 788, 748, 110, 1000, 1110, {}},
      {"spanJustAbove100IsStep50", 1000, 1100.5, 2, 50, 20, 23, 250, 790, 750, 150, 1000, 1150, {}},
      {"spanOf200IsStep50", 1000, 1200, 2, 50, 20, 25, 150, 790, 750, 250, 1000, 1250, {}},
      {"spanOf600IsStep100", 1000, 1600, 2, 100, 10, 17, 107, 789, 749, 700, 1000, 1700, {}},
      {"spanOf2000IsStep200", 1000, 3000, 2, 200, 5, 16, 68, 788, 748, 2200, 1000, 3200, {}},
      {"remainderLeftAtTheRightEnd",
       5000,
       5650,
       2,
       100,
       50,
       57,
       107,
       789,
       749,
       700,
       5000,
       5700,
       {{5000, 40}, {5650, 736}}},
      {"singlePoint", 5433, 5433, 1, 10, 543, 544, 750, 790, 750, 10, 5430, 5440, {{5433, 265}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlotScale s = layout(c.first, c.last, c.pointCount);
    EXPECT_EQ(s.TickStep, c.tickStep);
    EXPECT_EQ(s.FirstTickIndex, c.firstTickIndex);
    EXPECT_EQ(s.LastTickIndex, c.lastTickIndex);
    EXPECT_EQ(s.FirstTickWavelength, c.firstLabel);
    EXPECT_EQ(s.LastTickWavelength, c.lastLabel);
    EXPECT_EQ(s.TickSpacingPx, c.tickSpacing);
    EXPECT_EQ(s.FirstTickX, kAxisLeft);
    EXPECT_EQ(s.LastTickX, c.lastTickX);
    EXPECT_EQ(s.AxisWidthPx, c.axisWidth);
    EXPECT_EQ(s.WavelengthSpan, c.axisSpan);
    EXPECT_EQ(s.FirstTickLabel, c.firstLabel);
    EXPECT_EQ(s.LastTickLabel, c.lastLabel);
    for (const auto& [wavelength, column] : c.columns)
      EXPECT_EQ(WavelengthToColumn(s, wavelength), column) << wavelength;
  }
}

TEST(PlotScaleTest, WavelengthSpanHoldsTheDataSpanUntilTheAxisSpan) {
  spectrum::SpectrumTable table;
  table.PointCount = 2;
  table.Wavelength[1] = 4012.3;
  table.Wavelength[2] = 4987.6;
  PlotScale scale;
  ChooseTickStep(scale, table);
  // ChooseTickStep leaves the data span of about 975.3 here; ComputeAxisSpan later replaces it
  // with the distance between the outer ticks, 1000.
  EXPECT_EQ(scale.WavelengthSpan, 4987.6 - 4012.3);
}

TEST(PlotScaleTest, InverseMappings) {
  PlotScale s = layout(4012.3, 4987.6);
  // The layout steps do not supply the flux full scale, which RowToValue multiplies by: row 210 is
  // 200 of 400 rows up, so 1.25.
  s.FullScale = 2.5;
  EXPECT_EQ(ColumnToWavelength(s, 40), 4000);
  EXPECT_EQ(ColumnToWavelength(s, 115), 4100);
  EXPECT_EQ(ColumnToWavelength(s, 49), 4012);
  EXPECT_EQ(RowToValue(s, 410), 0);
  EXPECT_EQ(RowToValue(s, 10), 2.5);
  EXPECT_EQ(RowToValue(s, 210), 1.25);
  EXPECT_EQ(FluxToRow(1), 10);
  EXPECT_EQ(FluxToRow(0), 410);
  EXPECT_EQ(FluxToRow(0.03125), 398);  // 397.5: halves go to the even row
  EXPECT_EQ(FluxToRow(0.09375), 372);  // 372.5
  EXPECT_EQ(FluxToRow(-0.5), 610);     // not clipped
}

TEST(PlotScaleTest, DescendingWavelengthsGiveAnEmptyTickRange) {
  // The first tick index is 500 and the last 401, giving -99 intervals. The layout steps accept
  // this, so a caller has to look at the sign itself.
  const PlotScale s = layout(5000, 4000);
  EXPECT_EQ(s.TickStep, 10);
  EXPECT_LT(TickIntervals(s), 0);
}

TEST(PlotScaleTest, FailuresInsteadOfWrappedOrInfiniteValues) {
  PlotScale wide = layout(4012.3, 4987.6);
  wide.AxisWidthPx = 0;
  PlotScale ascending = layout(4012.3, 4987.6);
  // A zero width fails in two ways: column 100 divides a nonzero distance by zero, while column 40
  // is the first tick and gives 0 / 0. For 5005 down to 4995 both tick indexes are 500, so the
  // spacing divides by zero intervals. At 200.0 * INT32_MAX the quotient still fits, but the tick
  // one past it does not. At 3e9 the indexes fit and only the label is too large.
  const struct {
    const char* name;
    std::function<void()> step;
    const char* message;
  } cases[] = {
      {"zeroAxisWidth", [&] { ColumnToWavelength(wide, 100); }, platform::kFloatDivideByZero},
      {"zeroAxisWidthAtFirstTick", [&] { ColumnToWavelength(wide, 40); }, platform::kFloatInvalid},
      {"equalTickIndexes", [] { layout(5005, 4995); }, platform::kIntDivideByZero},
      {"tickIndexBeyond32Bits", [] { layout(1e12, 1e12 + 1000); }, platform::kFloatOverflow},
      {"lastTickIndexBeyond32Bits", [] { layout(1000, 200.0 * INT32_MAX); },
       platform::kFloatOverflow},
      {"labelBeyond32Bits", [] { layout(3e9, 3e9 + 1000); }, platform::kFloatOverflow},
      {"columnBeyond32Bits", [&] { WavelengthToColumn(ascending, 1e10); },
       platform::kFloatOverflow},
      {"rowBeyond32Bits", [] { FluxToRow(1e8); }, platform::kFloatOverflow},
      {"dataSpanBeyondDoubles", [] { layout(-1.7e308, 1.7e308); }, platform::kFloatOverflow},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureOf(c.step), c.message) << c.name;
}

}  // namespace
}  // namespace kora::plot
