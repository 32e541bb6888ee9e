// Any bytes as the spectrum file, through the start-up sequence: the load
// under the MaxFlux rule, then the render at full scale MaxFlux (its own load,
// the axis scale, the drawing over the background bitmap, the column map and
// the snapshot), then the mapping a press would make at each edge of the map.
// A failure of the system is an expected outcome; a crash, an overrun, a
// hang, or a column map that names a line outside the spectrum is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/failure.h"
#include "platform/picture.h"
#include "plot/plot_scale.h"
#include "plot/render.h"
#include "spectrum/spectrum.h"
#include "textio/text_file.h"

namespace {

namespace fs = std::filesystem;
using namespace kora;

using fuzz::require;

fs::path folder;

// The module's state, fresh for every input so that a finding reproduces
// from its input alone.
struct State {
  spectrum::SpectrumTable Spectrum;
  spectrum::CropRange Crop;
  textio::TextFile DataFile;
  plot::PlotScale Scale;
  plot::PlotTables Tables;
  platform::Picture Image;
};

void pressAtTheEdges(const plot::PlotScale& scale) {
  for (int column : {0, 1, plot::kColumnCount}) {
    try {
      plot::ColumnToWavelength(scale, column);
    } catch (const platform::Failure&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::headlessQt();
  folder = fuzz::makeFixedFolder("render");
  fs::copy_file(KORA_BACKGROUND_BMP, folder / "initialBMP.bmp",
                fs::copy_options::overwrite_existing);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ofstream(folder / "F.txt", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  auto state = std::make_unique<State>();
  bool rendered = false;
  try {
    spectrum::ReserveLineBuffer(state->Spectrum);
    spectrum::LoadSpectrum(state->Spectrum, state->Crop, state->DataFile, std::nullopt);
    plot::RenderContext context{state->Spectrum, state->Crop,   state->DataFile,
                                state->Scale,    state->Tables, state->Image};
    plot::AbsoluteScale(context, state->Spectrum.MaxFlux);
    rendered = true;
  } catch (const platform::Failure&) {
  }
  textio::clearIoResult();

  const std::int32_t count = state->Spectrum.PointCount;
  require(count >= 0 && count <= spectrum::kMaxPoints);
  if (rendered) {
    require(count >= 1 && state->Image.width() > 0);
    for (int c = 1; c <= plot::kColumnCount; ++c)
      require(state->Tables.ColumnLine[c] >= 1 && state->Tables.ColumnLine[c] <= count);
  }
  pressAtTheEdges(state->Scale);
  return 0;
}
