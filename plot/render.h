#pragma once
// The render pass: draws the spectrum over the background bitmap, fills the
// per-point pixel tables and the column map, and saves the plot snapshot.
#include <array>
#include <cstdint>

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

// Fluxes divided by v, labels cut to 20 characters. v must not be 0.
void AbsoluteScale(RenderContext& context, double v);
// Fluxes divided by MaxFlux, labels from v down to 0 cut to 10 characters.
void RelativeScale(RenderContext& context, double v);

}  // namespace kora::plot
