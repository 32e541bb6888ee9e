#include "interchange/window/window_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "interchange/errors/errors.h"
#include "interchange/ftxt/ftxt_writer.h"
#include "platform/failure.h"
#include "plot/plot_scale.h"
#include "plot/render.h"
#include "spectrum/spectrum.h"
#include "textio/text_file.h"

namespace kora::interchange {

namespace {

// The columns of the picture a press can give: its left and right edge bound
// every readout between them, the mapping being linear.
constexpr std::int32_t kLeftmostPressColumn = 0;
constexpr std::int32_t kRightmostPressColumn = 799;

// The window's spectrum state, fresh for one check (the tables are large).
struct WindowState {
  spectrum::SpectrumTable table;
  spectrum::CropRange crop;
  textio::TextFile file;
};

[[noreturn]] void refuse(const std::string& reason) {
  throw ToolError(ErrorKind::Content, reason);
}

std::string number(double value) {
  return shortestNumber(value);
}

// The load with the fluxes as they stand (a divisor of 1 changes none), for
// the words of a refusal; every later step is the window's own.
void loadAsWritten(WindowState& s, std::string_view text) {
  try {
    spectrum::LoadSpectrumText(s.table, s.crop, s.file, text, 1.0);
  } catch (const platform::Failure& failure) {
    refuse(std::string("the window cannot read it: ") + failure.what());
  }
  if (s.table.PointCount == 0)
    refuse("no points: the window has nothing to draw");
}

// The render's load at start: every flux divided by the largest, then given
// its row on the flux axis.
void loadScaled(WindowState& s, std::string_view text) {
  const auto first = s.table.Flux.begin() + 1;
  const auto [low, high] = std::minmax_element(first, first + s.table.PointCount);
  const double lowest = *low, highest = *high;
  try {
    spectrum::LoadSpectrumText(s.table, s.crop, s.file, text, std::nullopt,
                               [&](int i) { static_cast<void>(plot::FluxToRow(s.table.Flux[i])); });
    plot::FluxLabelTexts(s.table.MaxFlux, plot::kAbsoluteLabelWidth);
  } catch (const platform::Failure&) {
    if (s.table.MaxFlux == 0)
      refuse("the largest flux is 0: the window cannot scale it");
    refuse("fluxes from " + number(lowest) + " to " + number(highest) +
           ": scaled to the largest, they leave the window's flux axis");
  }
}

// The wavelength axis, then a press's readout (wavelength and flux value) at
// either edge of the picture.
void scaleAndPress(const spectrum::SpectrumTable& table) {
  const double firstWavelength = table.Wavelength[1];
  const double lastWavelength = table.Wavelength[table.PointCount];
  plot::PlotScale axis;
  try {
    axis = plot::LayoutAxis(table);
  } catch (const platform::Failure&) {
    const double farthest =
        std::abs(lastWavelength) >= std::abs(firstWavelength) ? lastWavelength : firstWavelength;
    refuse("wavelengths of " + number(farthest) + " Angstrom: " +
           (farthest > 0 ? "was CUNIT1 missing?" : "the window's axis cannot draw them"));
  }
  axis.FullScale = table.MaxFlux;
  try {
    for (const std::int32_t column : {kLeftmostPressColumn, kRightmostPressColumn})
      plot::ColumnToWavelength(axis, column);
    plot::RowToValue(axis, plot::kBaselineRow - plot::kFullScaleRows);
  } catch (const platform::Failure&) {
    refuse("the wavelengths span " + number(lastWavelength - firstWavelength) +
           " Angstrom, more than the window's axis can draw: cut with --range");
  }
}

}  // namespace

void checkWindowCanUse(std::string_view text) {
  auto state = std::make_unique<WindowState>();
  try {
    spectrum::ReserveLineBuffer(state->table);
  } catch (const platform::Failure&) {
    throw std::bad_alloc();
  }
  loadAsWritten(*state, text);
  loadScaled(*state, text);
  scaleAndPress(state->table);
}

}  // namespace kora::interchange
