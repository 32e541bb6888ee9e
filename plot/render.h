#pragma once
// The render pass: draws the spectrum over the background bitmap, fills the
// per-point pixel tables and the column map, and saves the plot snapshot.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/picture.h"
#include "plot/plot_scale.h"
#include "spectrum/spectrum.h"
#include "textio/text_file.h"

namespace kora::plot {

inline constexpr char kBackgroundImage[] = "C:\\KORA\\initialBMP.bmp";
inline constexpr char kPlotSnapshot[] = "C:\\KORA\\initialBMPX.bmp";

// Filled by every render; 1-based.
struct PlotTables {
  std::array<std::int32_t, spectrum::kMaxPoints + 1> XPix{};
  std::array<std::int32_t, spectrum::kMaxPoints + 1> YPix{};
  // The data line a press in column c refers to, c = 1..1000.
  std::array<std::int32_t, kColumnCount + 1> ColumnLine{};
};

// The state a render reads and writes.
struct RenderContext {
  spectrum::SpectrumTable& Spectrum;
  spectrum::CropRange& Crop;
  textio::TextFile& DataFile;
  PlotScale& Scale;
  PlotTables& Tables;
  platform::Picture& Image;  // the picture of Image1
};

// The most characters of a label drawn by each variant, for the wavelength
// and the flux labels alike.
inline constexpr std::size_t kAbsoluteLabelWidth = 20;
inline constexpr std::size_t kRelativeLabelWidth = 10;
inline constexpr int kFluxTickCount = 11;

// Fluxes divided by v, labels cut to 20 characters. v = 0 fails in the load
// with the floating-point division failure.
void AbsoluteScale(RenderContext& context, double v);
// Fluxes divided by MaxFlux, labels from v down to 0 cut to 10 characters.
void RelativeScale(RenderContext& context, double v);

// Both variants fail with "No data lines in <host path>" right after loading a
// spectrum file without data lines, before anything is drawn.

// The wavelength axis a render would give the spectrum in `table` (tick step
// and range, spacing, first and last tick columns, axis width and axis span),
// worked out without drawing; fails as the render fails before it draws. The
// flux axis is left at 0. Needs PointCount >= 1.
PlotScale LayoutAxis(const spectrum::SpectrumTable& table);

// The flux-axis label texts, top to bottom: v - i * s with the step s = v / 10
// stored as a double and each value stored as a double before it becomes its
// DisplayNumber; the bottom label is exactly 0. Each text is cut to `width`.
std::array<std::string, kFluxTickCount> FluxLabelTexts(double v, std::size_t width);

// ColumnLine from XPix[1..PointCount], over a map already reset to 1: a column
// gets the last point that falls in it, a gap between rising neighbours gets
// the earlier point, the columns right of the last point get PointCount.
// Points outside columns 1..1000 write nothing.
void FillColumnMap(PlotTables& tables, std::int32_t PointCount);

}  // namespace kora::plot
