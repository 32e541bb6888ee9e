#pragma once
// The spectrum in memory, as every reader fills it and every writer takes it:
// the points as read (wavelengths in Angstrom), the points cleaned for the
// window (finite, ascending, one point a wavelength), what was read and what
// was dropped; and the options that say what to read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interchange/errors/errors.h"
#include "interchange/solution/wavelength_solution.h"

namespace kora::interchange {

// A column given by name (case-insensitive) or by 1-based number.
struct ColumnRef {
  std::string name;  // empty when given by number
  int number = 0;    // 0 when given by name
};

struct ImportOptions {
  std::optional<int> hdu;              // FITS HDU by number (0 primary)
  std::optional<std::string> hduName;  // or by EXTNAME (case-insensitive)
  int row = 1;                         // image row, 1-based (multispec: physical line)
  // --columns W,F[,E]: wavelength, flux and optional error column.
  std::optional<ColumnRef> waveColumn, fluxColumn, errorColumn;
  // --wave-unit: the unit when the file gives none, or one we do not know.
  std::optional<std::string> waveUnit;
  // --range W1:W2 in Angstrom, inclusive.
  std::optional<double> rangeLow, rangeHigh;
};

// Points as parallel columns; `error` and `pixel` are empty when absent.
struct SpectrumPoints {
  std::vector<double> wavelength;  // Angstrom
  std::vector<double> flux;        // as read
  // 1-sigma, same unit as flux; IVAR is taken as 1/sqrt(ivar), NaN where
  // ivar <= 0. A point is never dropped for its error.
  std::vector<double> error;
  std::vector<std::int64_t> pixel;  // image rows: the 1-based pixel of each point in its row
  std::size_t size() const { return wavelength.size(); }
};

// Why points left between `read` and `clean`.
struct DropCounts {
  // FITS: a NaN flux at a finite wavelength (BLANK pixel, IEEE NaN, null cell).
  std::int64_t blank = 0;
  // FITS: an infinite flux at a finite wavelength (an IEEE ±Inf pixel or cell).
  std::int64_t infinite = 0;
  // Any other NaN or infinite wavelength or flux (text: nan, inf, N/A, null,
  // --, an empty field, a number beyond a double).
  std::int64_t nonFinite = 0;
  std::int64_t outOfRange = 0;  // outside --range
  std::int64_t duplicate = 0;   // equal wavelength to an earlier kept point
  std::int64_t total() const { return blank + infinite + nonFinite + outOfRange + duplicate; }
};

struct ImportedSpectrum {
  std::string file;  // the input as named on the command line
  // What was read, for the summary: "HDU 1 (COADD), columns loglam,flux" or
  // "HDU 0, row 3, IRAF multispec spec3 Chebyshev".
  std::string description;
  // FITS: the HDU read (0 primary); -1 for text.
  int hdu = -1;
  // Image: the row read (1-based; for multispec the logical row of the
  // physical line asked for), the solution used. The solution's cards()
  // describe `read.pixel` 1..n of this row as a 1-D image.
  int row = 0;
  std::optional<WavelengthSolution> solution;
  // Table or text: the wavelength column's name (or "column N") and the unit
  // as the file gives it (empty when none), the flux and error columns' names.
  std::string waveColumn, waveUnit, fluxColumn, errorColumn;

  // Every point as read, in file order, wavelengths already in Angstrom; for
  // an image row, one entry a pixel (blank pixels as NaN flux).
  SpectrumPoints read;
  // The set for the window (and the full-resolution set for normalising):
  // finite, inside the range, strictly ascending, of equal wavelengths the
  // first in the file kept; `error` and `pixel` carried along when present.
  // Not binned: binPoints() is for the window's file only.
  SpectrumPoints clean;
  DropCounts dropped;
  bool reversed = false;  // the wavelengths all descended
  bool sorted = false;    // they were not ordered and were sorted (stable)
};

// The most points a spectrum may hold as read (before cleaning); a longer one
// is refused before its values are allocated. Far beyond any spectrograph.
inline constexpr std::int64_t kMaxSpectrumPoints = 20'000'000;

// The largest decompressed size of a gzip-compressed input.
inline constexpr std::size_t kMaxDecompressedBytes = std::size_t{256} << 20;
// The largest text spectrum (and compressed file) read.
inline constexpr std::size_t kMaxTextBytes = std::size_t{256} << 20;

}  // namespace kora::interchange
