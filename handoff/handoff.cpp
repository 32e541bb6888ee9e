#include "handoff/handoff.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/failure.h"
#include "platform/fixed_folder.h"
#include "platform/host_file.h"
#include "textio/number_text.h"

namespace kora::handoff {

namespace fs = std::filesystem;
using platform::raiseFailure;
using textio::ioCheck;

namespace {

constexpr char kNoCropStart[] =
    "No crop start: press on the plot at the first line to keep, then mark it";
constexpr char kCropStartBeyondEnd[] =
    "The crop start lies beyond the last line of the spectrum: press on the plot at the first "
    "line to keep, then mark it";
constexpr char kNoLinesHeld[] = "The lines of the spectrum are no longer held: nothing to crop";

// The new content is written under this name beside the spectrum file, then
// renamed over it.
constexpr char kCropSuffix[] = ".crop";

[[noreturn]] void raiseFileError(int code) {
  raiseFailure(textio::ioMessage(code));
}

void checkCropRange(const spectrum::SpectrumTable& table, const spectrum::CropRange& crop) {
  if (crop.CropStartLine < 1)
    raiseFailure(kNoCropStart);
  if (static_cast<long long>(crop.CropStartLine) > static_cast<long long>(crop.CropEndLine) + 1)
    raiseFailure(kCropStartBeyondEnd);
  const bool writesLines = crop.CropStartLine <= crop.CropEndLine;
  if (writesLines && (crop.CropEndLine > spectrum::kMaxPoints || !table.LineBuffer))
    raiseFailure(kNoLinesHeld);
}

// Refuses the crop where opening the spectrum file for writing would: a
// read-only file, one held by another program. A missing file is no refusal:
// the crop creates it.
void checkWritable(const std::string& hostPath) {
  platform::HostFile probe;
  const int code = probe.openWriteExisting(hostPath);
  if (code != 0 && code != platform::kFileNotFound)
    raiseFileError(code);
}

// The crop range, CR LF after each line, into the file of `systemName`.
// `created` is set once the file is ours. A failure leaves the handle closed
// (quietly, by its destructor) before it leaves here.
void writeCropFile(const spectrum::SpectrumTable& table, const spectrum::CropRange& crop,
                   const std::string& systemName, bool& created) {
  textio::TextFile file;
  file.bind(systemName);
  file.openWrite();
  ioCheck();
  created = true;
  for (std::int32_t n = crop.CropStartLine; n <= crop.CropEndLine; ++n) {
    const spectrum::LineSlot& slot = table.Line(n);
    file.writeText({slot.text, std::min<std::size_t>(slot.length, spectrum::kLineLength)});
    file.writeLineEnd();
    ioCheck();
  }
  file.close();
  ioCheck();
}

// Gives `to` the permission bits of `from`, when `from` exists, so that the
// replaced file differs in content only.
void copyPermissions(const std::string& from, const std::string& to) {
  std::error_code ec;
  const fs::file_status status = fs::status(from, ec);
  if (ec || !fs::exists(status))
    return;
  fs::permissions(to, status.permissions(), fs::perm_options::replace, ec);
  if (ec)
    raiseFileError(platform::fileErrorCode(ec.value()));
}

void replaceFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec)
    raiseFileError(platform::fileErrorCode(ec.value()));
}

}  // namespace

void MarkCropStart(spectrum::CropRange& crop, const pointer::PointerState& pointer) {
  crop.CropStartLine = pointer.CursorLine;
}

void WriteCroppedSpectrum(const spectrum::SpectrumTable& table, const spectrum::CropRange& crop,
                          textio::TextFile& DataFile) {
  checkCropRange(table, crop);
  // A load that stopped between its open and its close leaves DataFile open,
  // holding the file against the write.
  if (DataFile.isOpen()) {
    DataFile.close();
    textio::clearIoResult();
  }
  const std::string target = platform::hostPath(DataFile.name());
  checkWritable(target);

  const std::string tempName = DataFile.name() + kCropSuffix;
  const std::string tempPath = platform::hostPath(tempName);
  bool created = false;
  try {
    writeCropFile(table, crop, tempName, created);
    copyPermissions(target, tempPath);
    replaceFile(tempPath, target);
  } catch (const platform::Failure&) {
    // Only a file this crop created is removed: a refused open may have met
    // another program's.
    if (created) {
      std::error_code ignored;
      fs::remove(tempPath, ignored);
    }
    throw;
  }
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
