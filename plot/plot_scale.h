#pragma once
// The axis scale: wavelength ticks along the bottom, the flux axis, and the
// mappings between data values and plot pixels. Every formula is evaluated in
// the order written with extended-precision intermediates, rounded to double
// only where a field is stored.
#include <cstdint>

#include "spectrum/spectrum.h"

namespace kora::plot {

// Plot geometry in Image1 client pixels.
inline constexpr int kAxisLeft = 40;        // first tick column and frame's left edge
inline constexpr int kTickBudgetPx = 750;   // pixels the ticks may share
inline constexpr int kBaselineRow = 410;    // flux value 0
inline constexpr int kFullScaleRows = 400;  // full scale lies this far above the baseline
inline constexpr int kColumnCount = 1000;   // columns of the column map

struct PlotScale {
  double TickStep = 0;  // 10, 50, 100 or 200
  std::int32_t FirstTickIndex = 0;
  std::int32_t LastTickIndex = 0;
  double FirstTickWavelength = 0;
  double LastTickWavelength = 0;
  // First the data span (chooses the tick step), then, once the flux axis is
  // drawn, the axis span that every mapping uses.
  double WavelengthSpan = 0;
  std::int32_t TickSpacingPx = 0;
  std::int32_t FirstTickX = 0;
  std::int32_t LastTickX = 0;
  std::int32_t AxisWidthPx = 0;
  double FirstTickLabel = 0;
  double LastTickLabel = 0;
  double FullScale = 0;
};

// The layout needs at least one data point (PointCount >= 1).
// WavelengthSpan := data span; TickStep by the thresholds 100, 200, 600, 2000.
void ChooseTickStep(PlotScale& scale, const spectrum::SpectrumTable& table);
// FirstTickIndex, LastTickIndex (one beyond the last wavelength's tick), and
// their wavelengths.
void ComputeTickRange(PlotScale& scale, const spectrum::SpectrumTable& table);
// LastTickIndex - FirstTickIndex: the number of the last tick when k = 0 is
// the first; negative when the range is empty (descending wavelengths).
std::int32_t TickIntervals(const PlotScale& scale);
// TickSpacingPx := 750 div (LastTickIndex - FirstTickIndex); "Division by
// zero" when the two indexes are equal.
void ComputeTickSpacing(PlotScale& scale);
// Column of tick k (k = 0 is the first tick).
std::int32_t TickColumn(const PlotScale& scale, std::int32_t k);
// Label value of tick k: Round(FirstTickWavelength) + k * Round(TickStep).
std::int32_t TickLabel(const PlotScale& scale, std::int32_t k);
// AxisWidthPx := LastTickX - FirstTickX.
void ComputeAxisWidth(PlotScale& scale);
// WavelengthSpan := LastTickWavelength - FirstTickWavelength.
void ComputeAxisSpan(PlotScale& scale);

// Every whole-number result outside the 32-bit range fails with "Floating
// point overflow" rather than wrapping.
std::int32_t WavelengthToColumn(const PlotScale& scale, double wavelength);
std::int32_t FluxToRow(double normalisedFlux);
// Fails with the floating-point division failure when AxisWidthPx is 0.
double ColumnToWavelength(const PlotScale& scale, std::int32_t column);
double RowToValue(const PlotScale& scale, std::int32_t row);

}  // namespace kora::plot
