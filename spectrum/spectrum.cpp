#include "spectrum/spectrum.h"

#include <new>
#include <string>

#include "platform/failure.h"
#include "platform/fixed_folder.h"
#include "platform/real.h"

namespace kora::spectrum {

std::function<void()> betweenPasses;

using platform::raiseFailure;
using textio::ioCheck;

void ReserveLineBuffer(SpectrumTable& table) {
  table.LineBuffer.reset(new (std::nothrow) LineSlot[kMaxPoints]());  // empty slots
  if (!table.LineBuffer)
    raiseFailure(platform::kOutOfMemory);
}

void ReleaseLineBuffer(SpectrumTable& table) {
  table.LineBuffer.reset();
}

namespace {

// Reads wavelength and flux of every data line until the end of the file.
// Stops before entry kMaxPoints + 1 would be written: reading only the first
// 10000 points would let a later crop drop the rest of the file.
void numberPass(SpectrumTable& table, textio::TextFile& DataFile) {
  table.PointCount = 0;
  for (;;) {
    const bool atEnd = DataFile.eof();
    ioCheck();
    if (atEnd)
      return;
    const int i = table.PointCount + 1;
    if (i > kMaxPoints)
      raiseFailure("More than 10000 data lines in " + platform::hostPath(kSpectrumFile));
    DataFile.readRealPairThenSkipLine(table.Wavelength[i], table.Flux[i]);
    ioCheck();
    table.PointCount = i;
  }
}

// LineBuffer[i] := physical line i, its first 80 characters without the line
// end; a longer line is marked as cut.
void textPass(SpectrumTable& table, textio::TextFile& DataFile) {
  table.LineSource.reset();
  for (int i = 1; i <= table.PointCount; ++i) {
    LineSlot& slot = table.Line(i);
    bool cut;
    slot.length = static_cast<std::uint8_t>(DataFile.readLineThenSkip(slot.text, kLineLength, cut));
    table.LineCut[i] = cut;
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

}  // namespace

void LoadSpectrum(SpectrumTable& table, CropRange& crop, textio::TextFile& DataFile,
                  std::optional<double> divisor, const PerPointStep& perPoint) {
  if (!table.LineBuffer)
    raiseFailure("LineBuffer is not reserved");

  DataFile.bind(kSpectrumFile);
  DataFile.openRead();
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

}  // namespace kora::spectrum
