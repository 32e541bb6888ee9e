#pragma once
// The hand-off commands' work: crop, plot export, and the full scale of the
// rescale selection 2. Starting the companions and closing the window are the
// window's.
#include <cstdint>

#include "platform/picture.h"
#include "plot/plot_scale.h"
#include "pointer/pointer.h"
#include "spectrum/spectrum.h"
#include "textio/text_file.h"

namespace kora::handoff {

inline constexpr char kCropCompanion[] = "C:\\KORA\\BRENDIX.exe";
inline constexpr char kExportImage[] = "C:\\KORA\\xxxx.bmp";
inline constexpr char kPlotGeometryFile[] = "C:\\KORA\\CCCC.TXT";
inline constexpr char kExportCompanion[] = "C:\\KORA\\VOR.EXE xsx";

// CropStartLine := CursorLine.
void MarkCropStart(spectrum::CropRange& crop, const pointer::PointerState& pointer);

// Rewrites the file DataFile is bound to with LineBuffer slots
// CropStartLine..CropEndLine, CR LF each. The new content is written beside
// the file and replaces it only once complete and closed, so a failure leaves
// the old file whole; a link to the file is kept. Refused, the file
// untouched: a start outside 1..CropEndLine + 1, a kept line that LineBuffer
// holds cut to 80 characters, and a file that is no longer the one the lines
// were read from.
void WriteCroppedSpectrum(const spectrum::SpectrumTable& table, const spectrum::CropRange& crop,
                          textio::TextFile& DataFile);

// Saves the picture to the export image.
void SaveExportImage(const platform::Picture& picture);
// The eleven lines of the plot-geometry file.
void WritePlotGeometry(const plot::PlotScale& scale, std::int32_t ScaleMode);

// The full scale of selection 2: the flux-axis value of the last press when it
// is positive, else MaxFlux.
double Selection2FullScale(const pointer::PointerState& pointer, const plot::PlotScale& scale,
                           double MaxFlux);

}  // namespace kora::handoff
