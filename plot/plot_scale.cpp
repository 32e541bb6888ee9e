#include "plot/plot_scale.h"

#include <cstdint>

#include "platform/failure.h"
#include "platform/real.h"

namespace kora::plot {

using platform::divide;
using platform::Extended;
using platform::Round;
using platform::store;
using platform::Trunc;

namespace {

// A 32-bit result computed in 64 bits, so that it fails instead of wrapping.
std::int32_t narrow(std::int64_t value) {
  if (value < INT32_MIN || value > INT32_MAX)
    platform::raiseFailure(platform::kFloatOverflow);
  return static_cast<std::int32_t>(value);
}

std::int32_t difference(std::int32_t a, std::int32_t b) {
  return narrow(std::int64_t{a} - b);
}

}  // namespace

void ChooseTickStep(PlotScale& scale, const spectrum::SpectrumTable& table) {
  scale.WavelengthSpan = store(Extended{table.Wavelength[table.PointCount]} - table.Wavelength[1]);
  const double span = scale.WavelengthSpan;
  // The thresholds are tested in this order, each later one overriding.
  double step = 50;
  if (!(span > 100))
    step = 10;
  if (span >= 200)
    step = 50;
  if (span >= 600)
    step = 100;
  if (span >= 2000)
    step = 200;
  scale.TickStep = step;
}

void ComputeTickRange(PlotScale& scale, const spectrum::SpectrumTable& table) {
  scale.FirstTickIndex = Trunc(divide(table.Wavelength[1], scale.TickStep));
  // One beyond the last wavelength's tick, also when it lies exactly on one.
  scale.LastTickIndex =
      platform::checkedAdd(Trunc(divide(table.Wavelength[table.PointCount], scale.TickStep)), 1);
  scale.FirstTickWavelength = store(static_cast<Extended>(scale.FirstTickIndex) * scale.TickStep);
  scale.LastTickWavelength = store(static_cast<Extended>(scale.LastTickIndex) * scale.TickStep);
}

std::int32_t TickIntervals(const PlotScale& scale) {
  return difference(scale.LastTickIndex, scale.FirstTickIndex);
}

void ComputeTickSpacing(PlotScale& scale) {
  scale.TickSpacingPx = platform::intDiv(kTickBudgetPx, TickIntervals(scale));
}

std::int32_t TickColumn(const PlotScale& scale, std::int32_t k) {
  return platform::checkedAdd(kAxisLeft, platform::checkedMul(k, scale.TickSpacingPx));
}

// The labels grow by a fixed step, so the sum taken at once leaves the 32-bit
// range exactly when adding the step tick by tick would.
std::int32_t TickLabel(const PlotScale& scale, std::int32_t k) {
  return narrow(std::int64_t{Round(scale.FirstTickWavelength)} +
                std::int64_t{k} * Round(scale.TickStep));
}

void ComputeAxisWidth(PlotScale& scale) {
  scale.AxisWidthPx = difference(scale.LastTickX, scale.FirstTickX);
}

void ComputeAxisSpan(PlotScale& scale) {
  scale.WavelengthSpan = store(Extended{scale.LastTickWavelength} - scale.FirstTickWavelength);
}

std::int32_t WavelengthToColumn(const PlotScale& scale, double wavelength) {
  const Extended offset = (Extended{wavelength} - scale.FirstTickWavelength) * scale.AxisWidthPx;
  return Round(divide(offset, scale.WavelengthSpan) + scale.FirstTickX);
}

std::int32_t FluxToRow(double normalisedFlux) {
  return Round(kBaselineRow - Extended{kFullScaleRows} * normalisedFlux);
}

double ColumnToWavelength(const PlotScale& scale, std::int32_t column) {
  const Extended offset = (static_cast<Extended>(column) - scale.FirstTickX) * scale.WavelengthSpan;
  return store(divide(offset, scale.AxisWidthPx) + scale.FirstTickWavelength);
}

double RowToValue(const PlotScale& scale, std::int32_t row) {
  return store(divide((Extended{kBaselineRow} - row) * scale.FullScale, kFullScaleRows));
}

}  // namespace kora::plot
