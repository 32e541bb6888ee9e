#pragma once
// The spectrum table and its load from the spectrum file. Plain C++: no form.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "textio/text_file.h"

namespace kora::spectrum {

inline constexpr int kMaxPoints = 10000;
inline constexpr int kLineLength = 80;
inline constexpr char kSpectrumFile[] = "C:\\KORA\\F.txt";

// One LineBuffer slot: a length byte and up to 80 characters (81 bytes).
struct LineSlot {
  std::uint8_t length;
  char text[kLineLength];
  std::string_view view() const { return {text, length}; }
};
// A slot is a short string as the text file reads lines into.
static_assert(sizeof(LineSlot) == 81 && offsetof(LineSlot, text) == 1);

// Frees a block that ReserveLineBuffer took.
struct LineBufferRelease {
  void operator()(LineSlot* slots) const;
};

// Entries are 1-based; entry 0 is never used. Entries above PointCount keep
// what an earlier load left there.
struct SpectrumTable {
  std::array<double, kMaxPoints + 1> Wavelength{};
  // After a load: the file's second number divided by the load's divisor.
  std::array<double, kMaxPoints + 1> Flux{};
  std::int32_t PointCount = 0;
  double MaxFlux = 0;  // the largest flux of the last load, before the division
  // The raw lines of the last load: reserved once at start-up, 10000 slots.
  std::unique_ptr<LineSlot[], LineBufferRelease> LineBuffer;
  // The file whose lines LineBuffer holds: that of the last load whose text
  // pass completed, as its open met it; empty while no load has, or while a
  // text pass that stopped part-way left lines of two loads. A crop writes
  // the lines back only over that same file.
  std::optional<platform::FileIdentity> LineSource;
  // LineCut[i]: line i was longer than 80 characters, so LineBuffer holds
  // only its first 80 and a crop would cut it.
  std::bitset<kMaxPoints + 1> LineCut;

  // The LineBuffer slot of data line i, 1-based like the other tables (the
  // block itself has no slot for an entry 0).
  LineSlot& Line(int i) { return LineBuffer[i - 1]; }
  const LineSlot& Line(int i) const { return LineBuffer[i - 1]; }
};

// The range of data lines that the crop writes back; every load resets it to
// the whole file.
struct CropRange {
  std::int32_t CropStartLine = 0;
  std::int32_t CropEndLine = 0;
};

// Reserves the LineBuffer block (810000 bytes), replacing any earlier one;
// "Out of memory" when it cannot.
void ReserveLineBuffer(SpectrumTable& table);
void ReleaseLineBuffer(SpectrumTable& table);

// Called right after Flux[i] has been divided, for i = 1..PointCount ascending.
using PerPointStep = std::function<void(int i)>;

// Loads the spectrum file through DataFile: number pass, crop range, text
// pass, MaxFlux (strictly greater wins), then divides every flux by `divisor`,
// or by the MaxFlux just found when `divisor` is empty (the MaxFlux rule).
// Every failure stops the load at its step and leaves the earlier steps'
// effects in place. More than 10000 data points fail before anything beyond
// entry 10000 is written; a LineBuffer that is not reserved fails before the
// file is opened. An empty file loads with PointCount 0.
void LoadSpectrum(SpectrumTable& table, CropRange& crop, textio::TextFile& DataFile,
                  std::optional<double> divisor, const PerPointStep& perPoint = {});

// The same load over `text` in place of the spectrum file's content, read as
// the file would be (every step, failure and table field alike; LineSource
// stays empty): what the window would make of a spectrum file before it is
// written.
void LoadSpectrumText(SpectrumTable& table, CropRange& crop, textio::TextFile& DataFile,
                      std::string_view text, std::optional<double> divisor,
                      const PerPointStep& perPoint = {});

// A test hook: when set, runs between the two passes of every load, so a test
// can change the file there.
extern std::function<void()> betweenPasses;

}  // namespace kora::spectrum
