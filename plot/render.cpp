#include "plot/render.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/failure.h"
#include "platform/fixed_folder.h"
#include "platform/real.h"
#include "textio/number_text.h"

namespace kora::plot {

using platform::Canvas;
using platform::Extended;

namespace {

// Plot geometry in Image1 client pixels, beyond the axis constants.
constexpr int kFrameTop = 10;
constexpr int kFrameRight = 800;      // first column right of the frame
constexpr int kFrameBottom = 411;     // first row below the frame
constexpr int kTickMarkEndRow = 421;  // the wavelength tick mark stops above this row
constexpr int kTickLabelRow = 430;
constexpr int kTickLabelIndent = 10;    // a wavelength label starts this far left of its tick
constexpr int kFluxTickEndColumn = 30;  // the flux tick mark stops right of this column
constexpr int kFluxTickPitch = 40;
constexpr int kFluxLabelColumn = 1;
constexpr int kFluxLabelRaise = 5;  // a flux label's top lies this far above its tick

std::string_view cut(std::string_view text, std::size_t width) {
  return text.substr(0, width);
}

void setColumn(PlotTables& tables, std::int64_t column, std::int32_t line) {
  if (column >= 1 && column <= kColumnCount)
    tables.ColumnLine[column] = line;
}

// Columns from..to, as far as they lie inside the map.
void fillColumns(PlotTables& tables, std::int64_t from, std::int64_t to, std::int32_t line) {
  from = std::max<std::int64_t>(from, 1);
  to = std::min<std::int64_t>(to, kColumnCount);
  for (std::int64_t c = from; c <= to; ++c)
    tables.ColumnLine[c] = line;
}

void drawTick(Canvas& canvas, PlotScale& scale, std::int32_t k, std::int32_t last,
              std::size_t width) {
  const std::int32_t column = TickColumn(scale, k);
  if (k == 0)
    scale.FirstTickX = column;
  if (k == last)
    scale.LastTickX = column;
  canvas.moveTo(column, kFrameBottom);
  canvas.lineTo(column, kTickMarkEndRow);
  const std::int32_t label = TickLabel(scale, k);
  if (k == 0)
    scale.FirstTickLabel = label;
  if (k == last)
    scale.LastTickLabel = label;
  canvas.textOut(column - kTickLabelIndent, kTickLabelRow, cut(textio::IntegerText(label), width));
}

// An empty tick range (descending wavelengths) draws nothing and leaves the
// tick columns and labels as they were.
void drawWavelengthAxis(Canvas& canvas, PlotScale& scale, std::size_t width) {
  const std::int32_t last = TickIntervals(scale);
  if (last < 0)
    return;
  drawTick(canvas, scale, 0, last, width);
  if (scale.TickSpacingPx == 0) {
    // Every tick stands on the first column. Over a wide range there can be
    // millions of them, so only the last is drawn over the first.
    if (last > 0)
      drawTick(canvas, scale, last, last, width);
    return;
  }
  for (std::int32_t k = 1; k <= last; ++k)
    drawTick(canvas, scale, k, last, width);
}

void drawFluxAxis(Canvas& canvas, double v, std::size_t width) {
  const auto labels = FluxLabelTexts(v, width);
  for (int i = 0; i < kFluxTickCount; ++i) {
    const int row = kFrameTop + kFluxTickPitch * i;
    canvas.moveTo(kAxisLeft, row);
    canvas.lineTo(kFluxTickEndColumn, row);
    canvas.textOut(kFluxLabelColumn, row - kFluxLabelRaise, labels[i]);
  }
}

// Works out, from the tick range alone, the axis that the drawing will give,
// so that everything of the layout that can fail fails before the picture is
// touched: a spectrum whose last wavelength lies below its first (no tick
// interval), or whose tick labels or point columns leave the 32-bit range, is
// refused with the picture and the snapshot as they were, rather than leaving
// a plot without an axis or a half-drawn one.
PlotScale checkLayout(const PlotScale& scale, const spectrum::SpectrumTable& table) {
  const std::int32_t intervals = TickIntervals(scale);
  if (intervals < 1)
    platform::raiseFailure("The wavelengths in " + platform::hostPath(spectrum::kSpectrumFile) +
                           " do not ascend: the last line's lies below the first line's");
  PlotScale axis = scale;
  ComputeTickSpacing(axis);
  axis.FirstTickX = TickColumn(axis, 0);
  axis.LastTickX = TickColumn(axis, intervals);
  ComputeAxisWidth(axis);
  ComputeAxisSpan(axis);
  // Labels grow with the tick number and columns with the wavelength, so the
  // ends bound them all.
  TickLabel(axis, 0);
  TickLabel(axis, intervals);
  const auto first = table.Wavelength.begin() + 1;
  const auto [lowest, highest] = std::minmax_element(first, first + table.PointCount);
  WavelengthToColumn(axis, *lowest);
  WavelengthToColumn(axis, *highest);
  return axis;
}

void renderPlot(RenderContext& context, double v, std::optional<double> divisor,
                std::size_t width) {
  spectrum::SpectrumTable& table = context.Spectrum;
  PlotScale& scale = context.Scale;
  PlotTables& tables = context.Tables;

  std::fill(tables.ColumnLine.begin() + 1, tables.ColumnLine.end(), 1);

  spectrum::LoadSpectrum(table, context.Crop, context.DataFile, divisor,
                         [&](int i) { tables.YPix[i] = FluxToRow(table.Flux[i]); });
  if (table.PointCount == 0)
    platform::raiseFailure("No data lines in " + platform::hostPath(spectrum::kSpectrumFile));

  ChooseTickStep(scale, table);
  ComputeTickRange(scale, table);
  checkLayout(scale, table);

  context.Image.loadFromFile(kBackgroundImage);
  Canvas& canvas = context.Image.canvas();
  canvas.rectangle(kAxisLeft, kFrameTop, kFrameRight, kFrameBottom);

  ComputeTickSpacing(scale);
  drawWavelengthAxis(canvas, scale, width);
  ComputeAxisWidth(scale);

  scale.FullScale = v;
  drawFluxAxis(canvas, v, width);
  ComputeAxisSpan(scale);

  const std::int32_t count = table.PointCount;
  for (std::int32_t i = 1; i <= count; ++i)
    tables.XPix[i] = WavelengthToColumn(scale, table.Wavelength[i]);

  canvas.moveTo(tables.XPix[1], tables.YPix[1]);
  if (count >= 2)
    canvas.polylineTo(&tables.XPix[2], &tables.YPix[2], static_cast<std::size_t>(count - 1));
  FillColumnMap(tables, count);

  context.Image.saveToFile(kPlotSnapshot);
}

}  // namespace

PlotScale LayoutAxis(const spectrum::SpectrumTable& table) {
  PlotScale scale;
  ChooseTickStep(scale, table);
  ComputeTickRange(scale, table);
  return checkLayout(scale, table);
}

void AbsoluteScale(RenderContext& context, double v) {
  renderPlot(context, v, v, kAbsoluteLabelWidth);
}

void RelativeScale(RenderContext& context, double v) {
  renderPlot(context, v, std::nullopt, kRelativeLabelWidth);
}

std::array<std::string, kFluxTickCount> FluxLabelTexts(double v, std::size_t width) {
  std::array<std::string, kFluxTickCount> texts;
  const double step = platform::store(platform::divide(v, 10));
  for (int i = 0; i < kFluxTickCount; ++i) {
    const double value = i == kFluxTickCount - 1
                             ? 0.0
                             : platform::store(Extended{v} - static_cast<Extended>(i) * step);
    texts[i] = cut(textio::DisplayNumber(value), width);
  }
  return texts;
}

void FillColumnMap(PlotTables& tables, std::int32_t PointCount) {
  if (PointCount < 1)
    return;
  const auto& x = tables.XPix;
  setColumn(tables, x[1], 1);
  for (std::int32_t i = 2; i <= PointCount; ++i) {
    setColumn(tables, x[i], i);
    fillColumns(tables, std::int64_t{x[i - 1]} + 1, std::int64_t{x[i]} - 1, i - 1);
  }
  fillColumns(tables, std::int64_t{x[PointCount]} + 1, kColumnCount, PointCount);
}

}  // namespace kora::plot
