#include "spectrum/spectrum.h"

#include <string>
#include <type_traits>

#include "platform/failure.h"
#include "platform/fixed_folder.h"
#include "platform/large_memory.h"
#include "platform/real.h"

namespace kora::spectrum {

std::function<void()> betweenPasses;

using platform::raiseFailure;
using textio::ioCheck;

namespace {
constexpr std::size_t kLineBufferSize = kMaxPoints * sizeof(LineSlot);
}  // namespace

void LineBufferRelease::operator()(LineSlot* slots) const {
  platform::releaseLarge(slots, kLineBufferSize);
}

void ReserveLineBuffer(SpectrumTable& table) {
  // Empty slots are all zero bytes, as the block comes from the system, so
  // nothing is written to it before a load fills its slots.
  static_assert(std::is_trivial_v<LineSlot>);
  table.LineBuffer.reset(static_cast<LineSlot*>(platform::reserveLarge(kLineBufferSize)));
  if (!table.LineBuffer)
    raiseFailure(platform::kOutOfMemory);
}

void ReleaseLineBuffer(SpectrumTable& table) {
  table.LineBuffer.reset();
}

namespace {

// Reads wavelength and flux of every data line until the end of the file:
// at each line the end test and its I/O check, the line's two numbers and
// the line's I/O check, the lines read in one run until the end, a failure or
// entry kMaxPoints. Stops before entry kMaxPoints + 1 would be written:
// reading only the first 10000 points would let a later crop drop the rest of
// the file.
void numberPass(SpectrumTable& table, textio::TextFile& DataFile) {
  table.PointCount = static_cast<std::int32_t>(
      DataFile.readRealPairLines(&table.Wavelength[1], &table.Flux[1], kMaxPoints));
  ioCheck();
  const bool atEnd = DataFile.eof();
  ioCheck();
  if (!atEnd)
    raiseFailure("More than 10000 data lines in " + platform::hostPath(kSpectrumFile));
}

// LineBuffer[i] := physical line i, its first 80 characters without the line
// end; a longer line is marked as cut. Each line is followed by its I/O check;
// the lines are read in runs that end at a cut line or a failure.
void textPass(SpectrumTable& table, textio::TextFile& DataFile) {
  table.LineSource.reset();
  for (int i = 1; i <= table.PointCount;) {
    bool cut;
    const auto lines = static_cast<int>(DataFile.readShortStringLines(
        reinterpret_cast<std::uint8_t*>(&table.Line(i)), sizeof(LineSlot), kLineLength,
        static_cast<std::size_t>(table.PointCount - i + 1), cut));
    for (int k = i; k < i + lines; ++k)
      table.LineCut[k] = false;
    i += lines;
    if (cut)
      table.LineCut[i - 1] = true;
    ioCheck();
  }
}

// The largest flux; a later equal flux does not replace an earlier one. With
// no point at all this is whatever Flux[1] holds.
double largestFlux(const SpectrumTable& table) {
  double m = table.Flux[1];
  for (int i = 2; i <= table.PointCount; ++i) {
    if (table.Flux[i] > m)
      m = table.Flux[i];
  }
  return m;
}

// The load from the numbers on, over the file that DataFile has just opened.
void loadOpened(SpectrumTable& table, CropRange& crop, textio::TextFile& DataFile,
                std::optional<double> divisor, const PerPointStep& perPoint) {
  ioCheck();
  numberPass(table, DataFile);
  // Both passes read the one file opened above, even when another has been
  // renamed over its name since (an editor's save, a crop): the lines must be
  // those of the numbers.
  if (betweenPasses)
    betweenPasses();
  DataFile.rewind();
  ioCheck();

  crop.CropStartLine = 1;
  crop.CropEndLine = table.PointCount;

  textPass(table, DataFile);
  const auto source = DataFile.identity();
  DataFile.close();
  ioCheck();
  table.LineSource = source;

  table.MaxFlux = largestFlux(table);

  // A zero divisor fails at point 1, before any flux changes.
  const double d = divisor.value_or(table.MaxFlux);
  for (int i = 1; i <= table.PointCount; ++i) {
    table.Flux[i] = platform::store(platform::divide(table.Flux[i], d));
    if (perPoint)
      perPoint(i);
  }
}

void requireLineBuffer(const SpectrumTable& table) {
  if (!table.LineBuffer)
    raiseFailure("LineBuffer is not reserved");
}

}  // namespace

void LoadSpectrum(SpectrumTable& table, CropRange& crop, textio::TextFile& DataFile,
                  std::optional<double> divisor, const PerPointStep& perPoint) {
  requireLineBuffer(table);
  DataFile.bind(kSpectrumFile);
  DataFile.openRead();
  loadOpened(table, crop, DataFile, divisor, perPoint);
}

void LoadSpectrumText(SpectrumTable& table, CropRange& crop, textio::TextFile& DataFile,
                      std::string_view text, std::optional<double> divisor,
                      const PerPointStep& perPoint) {
  requireLineBuffer(table);
  DataFile.bind(kSpectrumFile);
  DataFile.openReadBytes(text);
  loadOpened(table, crop, DataFile, divisor, perPoint);
}

}  // namespace kora::spectrum
