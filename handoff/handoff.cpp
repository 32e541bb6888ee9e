#include "handoff/handoff.h"

#include <algorithm>
#include <functional>
#include <string>

#include "platform/failure.h"
#include "platform/fixed_folder.h"
#include "textio/number_text.h"

namespace kora::handoff {

using platform::raiseFailure;
using textio::ioCheck;

namespace {

constexpr char kNoCropStart[] =
    "No crop start: press on the plot at the first line to keep, then mark it";
constexpr char kCropStartBeyondEnd[] =
    "The crop start lies beyond the last line of the spectrum: press on the plot at the first "
    "line to keep, then mark it";
constexpr char kNoLinesHeld[] = "The lines of the spectrum are no longer held: nothing to crop";

void checkCropRange(const spectrum::SpectrumTable& table, const spectrum::CropRange& crop) {
  if (crop.CropStartLine < 1)
    raiseFailure(kNoCropStart);
  if (static_cast<long long>(crop.CropStartLine) > static_cast<long long>(crop.CropEndLine) + 1)
    raiseFailure(kCropStartBeyondEnd);
  const bool writesLines = crop.CropStartLine <= crop.CropEndLine;
  if (writesLines && (crop.CropEndLine > spectrum::kMaxPoints || !table.LineBuffer))
    raiseFailure(kNoLinesHeld);
}

// A line that LineBuffer holds only in part would come back cut: a line of
// more than 80 characters, or a whole file whose lines end in a line feed
// alone, read as one line.
void checkNoLineCut(const spectrum::SpectrumTable& table, const spectrum::CropRange& crop,
                    const std::string& hostPath) {
  for (std::int32_t n = crop.CropStartLine; n <= crop.CropEndLine; ++n) {
    if (table.LineCut[n])
      raiseFailure("Line " + std::to_string(n) + " of " + hostPath +
                   " has more than the 80 characters a crop keeps (a line ends at a carriage "
                   "return): the file is left as it is");
  }
}

// The lines are written back only over the file they were read from: one
// changed or replaced since would lose what it holds now. A file removed since
// loses nothing and is made again.
void checkUnchanged(const spectrum::SpectrumTable& table, const textio::TextFile& file,
                    const std::string& hostPath) {
  const auto now = file.identity();
  if (now && now != table.LineSource)
    raiseFailure(hostPath +
                 " has changed on disk since kora read it: start kora again to load the file "
                 "as it is now; the file is left as it is");
}

}  // namespace

void MarkCropStart(spectrum::CropRange& crop, const pointer::PointerState& pointer) {
  crop.CropStartLine = pointer.CursorLine;
}

void WriteCroppedSpectrum(const spectrum::SpectrumTable& table, const spectrum::CropRange& crop,
                          textio::TextFile& DataFile) {
  checkCropRange(table, crop);
  const std::string target = platform::hostPath(DataFile.name());
  checkNoLineCut(table, crop, target);
  // A load that stopped between its open and its close leaves DataFile open,
  // holding the file against the write.
  if (DataFile.isOpen()) {
    DataFile.close();
    textio::clearIoResult();
  }
  // A handle of its own: the new content replaces the file only once it is
  // complete and closed; a failure drops it (the handle's destructor), the
  // file as it was.
  textio::TextFile file;
  file.bind(DataFile.name());
  file.openReplace();
  ioCheck();
  checkUnchanged(table, file, target);
  for (std::int32_t n = crop.CropStartLine; n <= crop.CropEndLine; ++n) {
    const spectrum::LineSlot& slot = table.Line(n);
    file.writeText({slot.text, std::min<std::size_t>(slot.length, spectrum::kLineLength)});
    file.writeLineEnd();
    ioCheck();
  }
  file.close();
  ioCheck();
}

void SaveExportImage(const platform::Picture& picture) {
  picture.saveToFile(kExportImage);
}

void WritePlotGeometry(const plot::PlotScale& scale, std::int32_t ScaleMode) {
  // A handle of its own; a failure leaves it closed quietly by its destructor.
  textio::TextFile file;
  // Two reference points per axis of the export image, values before pixels:
  // the first and last x tick, then the baseline (0 at row 410) and the top of
  // the flux axis (FullScale at row 10).
  const std::function<void()> lines[] = {
      [&] { file.writeChar('2'); },
      [&] { file.writeText(kExportImage); },
      [&] { file.writeReal(scale.FirstTickLabel); },
      [&] { file.writeReal(scale.LastTickLabel); },
      [&] { file.writeChar('0'); },
      [&] { file.writeReal(scale.FullScale); },
      [&] { file.writeInteger(scale.FirstTickX); },
      [&] { file.writeInteger(scale.LastTickX); },
      [&] { file.writeText("410"); },
      [&] { file.writeText("10"); },
      [&] { file.writeInteger(ScaleMode); },
  };
  textio::writeTextLines(file, kPlotGeometryFile, std::size(lines),
                         [&](std::size_t i) { lines[i](); });
}

double Selection2FullScale(const pointer::PointerState& pointer, const plot::PlotScale& scale,
                           double MaxFlux) {
  // ClickScale 0: no press yet, or only presses on the baseline.
  if (pointer.ClickScale == 0)
    return MaxFlux;
  const double pressed = plot::RowToValue(scale, pointer.LastClickY);
  return pressed > 0 ? pressed : MaxFlux;
}

}  // namespace kora::handoff
